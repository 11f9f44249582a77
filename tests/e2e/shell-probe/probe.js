// Drives the window shell's own operations with stand-in commands, opener and restart, and
// hands what it saw to the "report" command.
const bridge = window.__LARKSPAN_BRIDGE__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function outcome(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (reason) {
    return { ok: false, message: reason };
  }
}

async function main() {
  const r = {};
  const got = [];
  const handler = bridge.transformCallback((m) => got.push(m));
  const other = bridge.transformCallback((m) => got.push({ wrong: m }));
  const listen = await bridge.invoke("plugin:event|listen", {
    event: "crawl-job-finished", target: { kind: "Any" }, handler,
  });
  await bridge.invoke("plugin:event|listen", { event: "something-else", target: { kind: "Any" }, handler: other });
  await bridge.invoke("emit_finished", { jobId: "crawl-1", projectId: "p1", success: true, urlCount: 3, crawlId: 7, error: null });
  for (let i = 0; i < 100 && got.length === 0; i++) await sleep(20);
  r.firstEvents = got.slice();
  await bridge.invoke("plugin:event|unlisten", { event: "crawl-job-finished", eventId: listen });
  await bridge.invoke("emit_finished", { jobId: "crawl-2" });
  await sleep(300);
  r.afterUnlisten = got.length;

  r.openHttps = await outcome(bridge.invoke("plugin:opener|open_url", { url: "https://example.com/docs?a=1" }));
  r.openMailto = await outcome(bridge.invoke("plugin:opener|open_url", { url: "mailto:a@example.com" }));
  r.openWith = await outcome(bridge.invoke("plugin:opener|open_url", { url: "https://example.com/", with: "firefox" }));
  r.openPath = await outcome(bridge.invoke("plugin:opener|open_path", { path: "/tmp/export.csv" }));
  r.badListen = await outcome(bridge.invoke("plugin:event|listen", { event: "" }));
  r.notBuilt = await outcome(bridge.invoke("plugin:updater|check", { timeout: 10000 }));
  r.later = await outcome(bridge.invoke("answer_later", { n: 1 }));
  r.failure = await outcome(bridge.invoke("fail_with", { message: 'quote " and \\ and\nline' }));
  r.restart = await outcome(bridge.invoke("plugin:process|restart", {}));
  await bridge.invoke("report", r);
}

main().catch((e) => bridge.invoke("report", { error: String(e) }));
