// A project on a loopback site, crawled without ALLOW_PRIVATE_OUTBOUND: the crawl is refused
// until the options allow the site, then crawls it; a link and a redirect to the same host at
// another port are never fetched, and a crawl started there is refused with the option named.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { join } from "node:path";
import { repo, startSignedInWorkspace, waitFor, browserTestSkip, listenOnLoopback } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const QUESTION = "This site is on your own machine or network. Allow crawling it?";
const REFUSAL = "To crawl a site on your own machine or network, allow it in the crawl options.";

let site;
let siteUrl;
let other;
let otherUrl;
const otherRequests = [];
let workspace;
let page;

before(async () => {
  if (skip) return;
  other = createServer((req, res) => {
    otherRequests.push(req.url);
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end("<title>other</title>");
  });
  otherUrl = await listenOnLoopback(other);
  site = createServer((req, res) => {
    if (req.url === "/moved") {
      res.writeHead(302, { Location: `${otherUrl}z` });
      res.end();
      return;
    }
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end(`<title>${req.url}</title><a href="/a">a</a> <a href="${otherUrl}y">other</a> <a href="/moved">moved</a>`);
  });
  siteUrl = await listenOnLoopback(site);
  // The override is cleared, should the calling environment set it: the permission alone lets
  // the crawl through.
  workspace = await startSignedInWorkspace({
    requireFrom: require,
    hostEnv: { ALLOW_PRIVATE_OUTBOUND: "" },
    projectName: "Local",
    projectUrl: siteUrl,
  });
  ({ page } = workspace);
});

after(async () => {
  await workspace?.close();
  site?.close();
  other?.close();
});

test("a local site is crawled once allowed; other private destinations stay refused", { skip }, async () => {
  await page.locator(".nav").getByRole("button", { name: "Site Crawl" }).click();
  await page.getByRole("heading", { name: "Site Crawl" }).waitFor();
  const startUrl = page.getByLabel("Start URL");
  const origin = siteUrl.replace(/\/$/, "");
  await waitFor("the project's address", async () => (await startUrl.inputValue()) === origin);
  const startButton = page.getByRole("button", { name: "Start crawl" });
  const error = page.locator(".crawl-view").getByText(REFUSAL);

  // Not yet allowed: refused, and the message says where to allow it.
  await startButton.click();
  await error.waitFor();

  await page.getByRole("button", { name: "Advanced crawl configuration" }).click();
  const question = page.getByRole("checkbox", { name: QUESTION });
  assert.equal(await question.isChecked(), false);
  await question.check();
  await startButton.click();
  const projectId = await workspace.invoke("load_selected_project", {});
  await waitFor("the crawl to finish", async () => {
    const job = await workspace.invoke("get_crawl_job", { projectId });
    return job?.state === "completed" || job?.state === "stopped" ? job : null;
  }, 60000);
  await page.locator(".crawl-results tbody tr", { hasText: `${siteUrl}a` }).first().waitFor({ timeout: 60000 });
  assert.deepEqual(otherRequests, []);
  assert.equal(await error.count(), 0);

  // The permission was for that host and port only.
  await startUrl.fill(otherUrl);
  assert.equal(await question.isChecked(), false);
  await startButton.click();
  await error.waitFor();
  assert.deepEqual(otherRequests, []);
});
