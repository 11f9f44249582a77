/*
 * Supplies the help text as one JSON document compiled into the program, so answering it needs no
 * file access, parsing or allocation. The single function returns a view of constant storage, and
 * callers share the same bytes. Nothing here checks the JSON, so an editing slip shows up only
 * when a reader parses it.
 */
#include "services/web/help_document.h"

namespace lk::web {

// The view stays valid for the life of the program because the text has static storage. Its size
// counts UTF-8 bytes, not characters: the ellipsis in the search placeholder takes three.
std::string_view help_document_json() {
    // Inside the raw literal quotes need no C++ escaping, and a backslash reaches the reader
    // unchanged, so a quote within a help sentence needs the JSON escape. Line breaks are allowed
    // between JSON tokens but not within a JSON string, which is why long paragraphs stay on one
    // line. The text must not contain the literal's closing sequence. The `articleId` under
    // `featured` repeats the `id` of a topic, so renaming that topic means changing both. Some
    // topics have no `faq`, so a reader has to treat that key as optional.
    static constexpr std::string_view kDocument = R"json({
"version": "2026.12",
"title": "Help Center",
"subtitle": "Answers for signing in, projects and site crawls.",
"brand": "Larkspan",
"searchPlaceholder": "Search help topics…",
"noResultsText": "No help topic matches your search.",
"topics": [
 {"id": "getting-started", "icon": "rocket", "accent": "green", "title": "Getting started",
  "description": "Create or sign in to your account and create the first project.",
  "articleTitle": "Your first minutes with Larkspan",
  "articleBody": [
   "On a new installation the sign-in screen asks you to create your account: your name, your e-mail address and a password of at least 12 characters with upper and lower case letters and a number. A scripted set-up can name the first account instead (--first-account EMAIL); the service then prints a temporary password once in the terminal, and Larkspan asks for a new password before anything else.",
   "Create a project with its website root, for example https://example.com. Everything you crawl and analyse belongs to the selected project, which the top bar shows."],
  "faq": [
   {"question": "I lost the temporary password.", "answer": "Stop the service and start it with --create-user and your e-mail address to make another account, or ask the person who runs the service."},
   {"question": "Why must I change the password?", "answer": "A temporary password has been shown on a screen; only a password you chose yourself protects the account."}]},
 {"id": "projects", "icon": "folder", "accent": "blue", "title": "Projects",
  "description": "Add, edit, select and delete the sites you work on.",
  "articleTitle": "Working with projects",
  "articleBody": [
   "A project is one website: its name, its root address, its language and market. Projects are kept by the web service for your account; crawls are kept on this computer.",
   "Deleting a project removes it from the service and its local settings from this computer. Crawls already saved stay in the local database until you delete them."]},
 {"id": "site-crawl", "icon": "radar", "accent": "amber", "title": "Site Crawl",
  "description": "Start a crawl, follow its progress and read the results.",
  "articleTitle": "Crawling a site",
  "articleBody": [
   "Open Site Crawl, check the options (address limit, depth, rendering, robots.txt) and start. Progress shows the addresses found, crawled and waiting; a crawl can be paused, resumed or stopped.",
   "Results open in tabs by kind (internal pages, images, redirects, errors, ...). Select a row to inspect the page, its headers, links and issues."],
  "faq": [
   {"question": "Why are some pages missing?", "answer": "Pages blocked by robots.txt, beyond the depth or address limit, or outside the start host are not crawled unless the options allow them."}]},
 {"id": "account", "icon": "user", "accent": "violet", "title": "Account and sessions",
  "description": "Profile, password, signed-in devices and account deletion.",
  "articleTitle": "Keeping your account safe",
  "articleBody": [
   "The Account view lists every signed-in session with its device and address. Sign out a session you do not recognise, or sign out everywhere.",
   "Changing the password signs out every other session. Deleting the account removes its projects, settings and notifications from the service."]}
],
"featured": {"articleId": "getting-started", "eyebrow": "Start here", "title": "Your first minutes with Larkspan",
 "summary": "Sign in, choose your own password and create the first project.", "ctaLabel": "Read the guide"},
"quickTips": {"title": "Quick tips",
 "items": ["Use the project selector in the top bar to switch sites.",
  "The bell in the top bar lists messages from the service.",
  "Crawls are saved locally and stay available offline."],
 "ctaLabel": "Open Site Crawl"},
"support": {"title": "Still need help?", "description": "Send a message to the person who runs this service.",
 "ctaLabel": "Contact support", "email": "support@larkspan.localhost"}
})json";
    // Returns only a pointer and a length; the document itself is not copied.
    return kDocument;
}

}  // namespace lk::web
