import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { HelpCenterView } from "../../../src/views/help-center/HelpCenterView";
import { mailTargetOf, searchTopics, sentLine, topicQuestions, type HelpDocument } from "../../../src/views/help-center/helpCenter";
import { setTransport } from "../../../src/core/transport";
import { fakeService } from "../../fakeService";

const doc: HelpDocument = {
  version: "1",
  title: "Help Center",
  subtitle: "Answers",
  brand: "Larkspan help",
  searchPlaceholder: "Search help topics",
  noResultsText: "Nothing matches.",
  topics: [
    {
      id: "crawl",
      icon: "globe",
      accent: "cyan",
      title: "Crawling",
      description: "Start a crawl",
      articleTitle: "Crawling a site",
      articleBody: ["Open Site Crawl.", "Choose the limits.", "Start it."],
    },
    {
      id: "issues",
      icon: "rocket",
      accent: "plum",
      title: "Issues",
      description: "What the audit found",
      articleTitle: "Working through issues",
      articleBody: ["Fix titles."],
      faq: [{ question: "Why still shown?", answer: "Crawl again." }],
    },
  ],
  featured: { articleId: "issues", eyebrow: "Featured", title: "Fix issues", summary: "How", ctaLabel: "Read the guide" },
  quickTips: { title: "Quick tips", items: ["Tip one"], ctaLabel: "Open tips" },
  support: { title: "Still need help?", description: "Write to us", ctaLabel: "Contact support", email: "help@example.com" },
};

let cache: { content: unknown; isFresh: boolean } | null;
let saved: unknown[];

beforeEach(() => {
  localStorage.setItem("quillfen-token", "t");
  cache = null;
  saved = [];
  setTransport({
    invoke: (command, args) => {
      if (command === "get_web_service_origin") return Promise.resolve("http://127.0.0.1:18080");
      if (command === "load_help_center_cache") return Promise.resolve(cache && { ...cache, fetchedAt: "", expiresAt: "" });
      if (command === "save_help_center_cache") {
        saved.push(args);
        return Promise.resolve(null);
      }
      return Promise.reject(`Command ${command} not found`);
    },
    listen: () => Promise.resolve(() => undefined),
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  setTransport(undefined);
  localStorage.clear();
});

const down = () => fakeService({ "GET /help-center": () => ({ status: 503, body: { error: { message: "Service down" } } }) });

describe("Help Center loading", () => {
  it("opens from a fresh cache without asking the service", async () => {
    cache = { content: doc, isFresh: true };
    const service = down();
    render(<HelpCenterView />);
    expect(await screen.findByRole("heading", { name: "Help Center" })).toBeTruthy();
    expect(service.sent).toEqual([]);
  });

  it("works offline from a stale copy", async () => {
    cache = { content: doc, isFresh: false };
    vi.stubGlobal("fetch", vi.fn(() => Promise.reject(new TypeError("offline"))));
    render(<HelpCenterView />);
    expect(await screen.findByRole("heading", { name: "Help Center" })).toBeTruthy();
    expect(screen.queryByText("Help Center is unavailable")).toBeNull();
  });

  it("stores a complete answer and refuses to keep an incomplete one", async () => {
    fakeService({ "GET /help-center": () => ({ status: 200, body: doc }) });
    const first = render(<HelpCenterView />);
    await screen.findByRole("heading", { name: "Help Center" });
    expect(saved).toEqual([{ cacheKey: "help-center:v1", content: doc }]);
    first.unmount();

    saved = [];
    fakeService({ "GET /help-center": () => ({ status: 200, body: { ...doc, support: { ...doc.support, email: "" } } }) });
    render(<HelpCenterView />);
    expect(await screen.findByText("The Help Center response is incomplete.")).toBeTruthy();
    expect(saved).toEqual([]);
  });

  it("without any copy shows the failure, and Try again loads", async () => {
    down();
    render(<HelpCenterView />);
    expect(await screen.findByText("Help Center is unavailable")).toBeTruthy();
    fakeService({ "GET /help-center": () => ({ status: 200, body: doc }) });
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByRole("heading", { name: "Help Center" })).toBeTruthy();
  });
});

describe("Help Center home and topics", () => {
  beforeEach(() => {
    cache = { content: doc, isFresh: true };
  });

  it("searches, clears, and opens the featured topic with its questions", async () => {
    render(<HelpCenterView />);
    const field = await screen.findByRole("searchbox", { name: "Search help topics" });
    fireEvent.change(field, { target: { value: "  LIMITS " } });
    expect(screen.getByRole("button", { name: /Crawling/ })).toBeTruthy();
    expect(screen.queryByRole("button", { name: /^Issues/ })).toBeNull();
    fireEvent.change(field, { target: { value: "zebra" } });
    expect(screen.getByText("Nothing matches.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    expect(screen.getByRole("button", { name: /Crawling/ })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Read the guide" }));
    expect(screen.getByRole("heading", { level: 1, name: "Working through issues" })).toBeTruthy();
    expect(screen.getByText("Why still shown?")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("navigation", { name: "Help topics" })).getByRole("button", { name: /Crawling/ }));
    const faq = within(screen.getByRole("region", { name: "FAQ" }));
    expect(faq.getAllByRole("heading", { level: 4 }).map((h) => h.textContent)).toEqual([
      "What should I know about Crawling?",
      "What is the next step?",
      "What is the next step?",
    ]);
    fireEvent.click(screen.getByRole("button", { name: /Back to Help Center/ }));
    expect(screen.getByRole("heading", { name: "Help Center" })).toBeTruthy();
  });

  it("links a topic to the views it is about, through the window's navigation", async () => {
    const navigate = vi.fn();
    const topic = { ...doc.topics[0]!, views: ["Monitoring", "No such view", "Automation", "Monitoring"] };
    cache = { content: { ...doc, topics: [topic, doc.topics[1]!] }, isFresh: true };
    render(<HelpCenterView navigate={navigate} />);
    fireEvent.click(await screen.findByRole("button", { name: /Crawling/ }));
    const links = within(screen.getByRole("navigation", { name: "Views of this topic" }));
    // Names the window does not have, and repeats, draw nothing.
    expect(links.getAllByRole("button").map((b) => b.textContent)).toEqual(["Open Monitoring", "Open Automation"]);
    fireEvent.click(links.getByRole("button", { name: "Open Automation" }));
    expect(navigate).toHaveBeenCalledWith("Automation");
    // A topic without views has no such links.
    fireEvent.click(within(screen.getByRole("navigation", { name: "Help topics" })).getByRole("button", { name: /Issues/ }));
    expect(screen.queryByRole("navigation", { name: "Views of this topic" })).toBeNull();
  });

  it("checks the contact form, sends the trimmed message and reports a failure", async () => {
    const service = fakeService({
      "POST /support/contact": () => ({ status: 201, body: { id: 1, status: "received" } }),
      "GET /integrations": () => ({ status: 200, body: { providers: [{ provider: "smtp", state: "not_configured", settings: {} }] } }),
    });
    render(<HelpCenterView />);
    fireEvent.click(await screen.findByRole("button", { name: "Contact support" }));
    const dialog = within(screen.getByRole("dialog", { name: "Contact support" }));
    // No mail settings: the form says the message stays here, and promises no reply.
    await dialog.findByText(/^Mail is not set up on this installation, so nobody is e-mailed/);
    expect(dialog.queryByText(/help@example.com/)).toBeNull();
    const subject = dialog.getByPlaceholderText("What do you need help with?");
    const message = dialog.getByPlaceholderText("Describe the issue, what you expected, and what happened.");
    const send = dialog.getByRole("button", { name: "Send message" });

    fireEvent.change(subject, { target: { value: " Hi " } });
    expect(subject.getAttribute("aria-invalid")).toBe("true");
    fireEvent.click(send);
    expect(dialog.getByRole("status").textContent).toBe("Subject must have at least 3 characters.");
    fireEvent.change(subject, { target: { value: " Crawl stops " } });
    fireEvent.change(message, { target: { value: " 123456789 " } });
    fireEvent.click(send);
    expect(dialog.getByRole("status").textContent).toBe("Message must have at least 10 characters. Current length: 9.");
    expect(service.calls("POST /support/contact")).toEqual([]);

    fireEvent.change(message, { target: { value: "It stops at 500 pages. " } });
    fireEvent.click(send);
    await waitFor(() => expect(dialog.getByRole("status").textContent).toBe("Message saved by the web service on this computer. Nobody was e-mailed."));
    expect(service.calls("POST /support/contact")[0]?.body).toEqual({ subject: "Crawl stops", message: "It stops at 500 pages." });
    expect((subject as HTMLInputElement).value).toBe("");

    fakeService({ "POST /support/contact": () => ({ status: 400, body: { error: { message: "`subject` is too long" } } }) });
    fireEvent.change(subject, { target: { value: "Another" } });
    fireEvent.change(message, { target: { value: "Another message" } });
    fireEvent.click(send);
    await waitFor(() => expect(dialog.getByRole("status").textContent).toContain("subject"));
    fireEvent.click(dialog.getByRole("button", { name: "Close support form" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("where a support message goes", () => {
  const smtp = (state: string, settings: Record<string, string>) => ({ providers: [{ provider: "smtp", state, settings }] });
  it.each([
    ["the support address named", smtp("connected", { sender: "lark@a.test", supportAddress: "help@a.test" }), { kind: "mail", address: "help@a.test" }],
    ["the sender when none is named", smtp("configured", { sender: "lark@a.test" }), { kind: "mail", address: "lark@a.test" }],
    ["nowhere without mail settings", smtp("not_configured", {}), { kind: "stored" }],
    ["unknown for an unreadable answer", { nope: 1 }, { kind: "unknown" }],
  ])("is %s", (_, answer, expected) => {
    expect(mailTargetOf(answer)).toEqual(expected);
  });

  it("says a message was mailed only when the service says so", () => {
    const mail = { kind: "mail", address: "help@a.test" } as const;
    expect(sentLine({ id: 1, mailedTo: "help@a.test" }, mail)).toBe("Message stored and on its way to help@a.test through your mail settings.");
    expect(sentLine({ id: 1 }, mail)).toMatch(/^Message saved on this computer, but the mail server did not take it/);
    expect(sentLine({ id: 1 }, { kind: "stored" })).toBe("Message saved by the web service on this computer. Nobody was e-mailed.");
  });
});

describe("Help Center helpers", () => {
  it("matches the article text and keeps a non-empty FAQ as given", () => {
    expect(searchTopics(doc.topics, "fix TITLES").map((t) => t.id)).toEqual(["issues"]);
    expect(searchTopics(doc.topics, "   ").length).toBe(2);
    expect(topicQuestions(doc.topics[1]!)).toEqual(doc.topics[1]!.faq);
  });
});
