// The crawl's network and login settings in Debian's Chromium with the real core behind the
// headless host and the real web service, against real peers: tinyproxy for the proxy test and
// its health history, the scripted renderer for the PAC test and the browser-session capture.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { createConnection, createServer as createTcpServer } from "node:net";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { bin, freshDir, repo, start, startSignedInWorkspace, stop, waitFor, browserTestSkip, listenOnLoopback } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const tinyproxyPath = (() => {
  try {
    return execFileSync("sh", ["-c", "command -v tinyproxy"]).toString().trim();
  } catch {
    return "";
  }
})();
const skip = browserTestSkip({
  also: [
    ["the scripted renderer", existsSync(bin.scriptedRenderer)],
    ["tinyproxy", tinyproxyPath !== ""],
  ],
});
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;

let site;
let siteUrl;
let renderer;
let rendererUrl;
let workspace;
let page;
let projectId;
const proxies = [];
// The renderer address the interface asked for, per command; the route below then points the
// core at the scripted renderer instead of the default local service.
const askedRenderer = [];

const core = (name, args) => workspace.invoke(name, args);

// Distinct free loopback ports: every probe stays open until all have their port.
async function freePorts(count) {
  const probes = await Promise.all(
    Array.from({ length: count }, () =>
      new Promise((resolve, reject) => {
        const probe = createTcpServer();
        probe.once("error", reject);
        probe.listen(0, "127.0.0.1", () => resolve(probe));
      }),
    ),
  );
  const ports = probes.map((probe) => probe.address().port);
  await Promise.all(probes.map((probe) => new Promise((resolve) => probe.close(resolve))));
  return ports;
}

const accepts = (port) =>
  new Promise((resolve) => {
    const socket = createConnection({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });

async function startTinyproxy(port) {
  const dir = freshDir("larkspan-tinyproxy-");
  const config = join(dir, "tinyproxy.conf");
  writeFileSync(config, `Port ${port}\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n`);
  const proxy = start(tinyproxyPath, { args: ["-d", "-c", config] });
  proxies.push(proxy);
  await waitFor("tinyproxy", () => accepts(port), 20000, 100);
  return proxy;
}

const rendererRequests = async (path) =>
  (await fetch(rendererUrl.replace(/\/render$/, "/requests")).then((r) => r.json())).filter((r) => r.path === path);

before(async () => {
  if (skip) return;
  site = createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end("<!doctype html><title>Home</title><h1>Home</h1>");
  });
  siteUrl = await listenOnLoopback(site);
  renderer = start(bin.scriptedRenderer, {
    args: [
      "--pac", "DIRECT",
      "--final-url", `${siteUrl}dashboard`,
      "--cookie", "sid=abc123@127.0.0.1",
      "--cookie", "consent=yes@.127.0.0.1",
      "--cookie", "tracker=1@ads.example",
    ],
  });
  rendererUrl = (await waitFor("the scripted renderer", () => renderer.output.stdout.match(/scripted-renderer url=(\S+)/)))[1];
  // The host's session bus leads nowhere, so no keyring of the machine is reached and saving a
  // profile securely answers with the keyring to start (the keyring itself is tested in
  // tests/host/keyring_host_test.cpp).
  workspace = await startSignedInWorkspace({
    requireFrom: require,
    hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true", DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/larkspan-bus" },
  });
  ({ page } = workspace);
  projectId = await core("load_selected_project", {});
  for (const command of ["resolve_proxy_pac", "capture_browser_session"]) {
    await page.route(`${workspace.base}/invoke/${command}`, (route) => {
      const args = JSON.parse(route.request().postData());
      askedRenderer.push([command, args.rendererUrl]);
      return route.continue({ postData: JSON.stringify({ ...args, rendererUrl }) });
    });
  }
  await page.locator(".nav").getByRole("button", { name: "Site Crawl" }).click();
  const startUrl = page.getByLabel("Start URL");
  await waitFor("the project's address", async () => (await startUrl.inputValue()) === "https://fixture.example");
  await startUrl.fill(siteUrl);
  await page.getByRole("button", { name: "Advanced crawl configuration" }).click();
});

after(async () => {
  await workspace?.close();
  for (const proxy of proxies) await stop(proxy);
  if (renderer) await stop(renderer);
  site?.close();
});

test("the proxy test lists each proxy's reachability, and the health history scores 9 of 10 as good", { skip }, async () => {
  const [open, closed] = await freePorts(2);
  const label = `http://127.0.0.1:${open}`;
  // The history as the core records it: one attempt while nothing listens, then eight through
  // tinyproxy; the interface's own test below is the tenth.
  const [refused] = await core("diagnose_proxy_pool", { projectId, proxyUrls: label, targetUrl: siteUrl });
  assert.equal(refused.reachable, false);
  await startTinyproxy(open);
  for (let i = 0; i < 8; i += 1) {
    const [answer] = await core("diagnose_proxy_pool", { projectId, proxyUrls: label, targetUrl: siteUrl });
    assert.equal(answer.reachable, true, answer.error);
  }

  await page.getByLabel("HTTP(S) / SOCKS5 proxy URLs (rotated per request)").fill(`${label}\nhttp://alice:s3cret@127.0.0.1:${closed}`);
  await page.getByRole("button", { name: "Test proxy pool" }).click();
  const results = page.locator(".proxy-diagnostics");
  await results.locator(".proxy-failed").waitFor();
  assert.match(await results.locator(".proxy-ok").innerText(), new RegExp(`^${label} HTTP 200 · \\d+ ms$`));
  assert.equal(await results.locator(".proxy-failed").innerText(), `http://127.0.0.1:${closed} could not connect to the proxy`);
  assert.doesNotMatch(await results.innerText(), /alice|s3cret/);

  const rows = page.locator(".proxy-health-history .proxy-health-row");
  await waitFor("the health list", async () => (await rows.count()) === 2);
  const good = rows.nth(0);
  assert.equal(await good.locator("span").innerText(), label);
  assert.equal(await good.locator("strong").innerText(), "90%");
  assert.equal(await good.locator("strong").getAttribute("class"), "health-good");
  assert.match(await good.locator("small").innerText(), /^9\/10 successful · \d+ ms avg$/);
  assert.equal(await good.getAttribute("title"), "Last HTTP status: 200");
  const bad = rows.nth(1);
  assert.equal(await bad.locator("strong").innerText(), "0%");
  assert.equal(await bad.locator("strong").getAttribute("class"), "health-bad");
  assert.equal(await bad.getAttribute("title"), "could not connect to the proxy");
});

test("a DIRECT-only PAC answer, a profile refused by the missing secret store, and a captured session", { skip }, async () => {
  const script = 'function FindProxyForURL(url, host) { return "DIRECT"; }';
  await page.getByLabel("Proxy Auto-Config (PAC) script").fill(script);
  await page.getByRole("button", { name: "Test PAC for crawl URL" }).click();
  const pac = page.locator(".pac-preview [role=status]");
  await pac.waitFor();
  assert.equal(await pac.locator("strong").innerText(), "DIRECT");
  assert.equal(await pac.locator("span").innerText(), "No proxy → DIRECT fallback");
  assert.deepEqual(
    (await rendererRequests("/resolve-pac")).map((r) => JSON.parse(r.body)),
    [{ script, url: siteUrl }],
  );

  const loginUrl = `${siteUrl}login`;
  await page.getByLabel("Form login URL").fill(loginUrl);
  await page.getByLabel("Form login fields").fill("email=ann@acme.example\npassword=pw");
  await page.getByLabel("New profile name").fill("Staging");
  await page.getByRole("button", { name: "Save securely" }).click();
  await page
    .getByText(
      "Secure authentication profiles need the desktop keyring, and no Secret Service is running: start GNOME Keyring or KWallet, then try again",
    )
    .waitFor();
  assert.deepEqual(await core("list_auth_profiles", { projectId }), []);

  await page.getByLabel("Multi-step browser login actions").fill(
    "fill | input[name=email] | ann@acme.example\n\nclick | button[type=submit]\nwaitFor | .dashboard",
  );
  await page.getByRole("button", { name: "Run browser login & capture cookies" }).click();
  const captured = page.locator(".browser-session-capture [role=status]");
  await captured.waitFor();
  assert.deepEqual((await captured.innerText()).trim().split("\n"), [
    `2 cookies captured · ${siteUrl}dashboard`,
    "Final authenticated browser state",
  ]);
  assert.equal(await page.getByLabel("Cookie header").inputValue(), "sid=abc123; consent=yes");
  assert.equal(await page.getByLabel("Form login fields").inputValue(), "");
  assert.equal(await page.getByLabel("Form login URL").inputValue(), loginUrl);
  const [sent] = await rendererRequests("/capture-session");
  assert.deepEqual(JSON.parse(sent.body), {
    actions: [
      { type: "fill", selector: "input[name=email]", value: "ann@acme.example" },
      { type: "click", selector: "button[type=submit]" },
      { type: "waitFor", selector: ".dashboard" },
    ],
    url: loginUrl,
  });
  // The interface leaves the renderer to the core's default, as the form sends it.
  assert.deepEqual(askedRenderer, [
    ["resolve_proxy_pac", null],
    ["capture_browser_session", null],
  ]);
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    // Tall enough for the whole panel, so the stitched picture has no top bar across it.
    await page.setViewportSize({ width: 1360, height: 2400 });
    await page.locator(".network-settings").screenshot({ path: join(SHOTS, "ui-network-settings.png") });
    await page.setViewportSize({ width: 1360, height: 900 });
  }
});
