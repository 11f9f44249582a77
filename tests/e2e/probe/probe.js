// Runs inside the real window with the application's shell, policy and permissions, and stores
// what it saw through a real command so the test can read it from the database afterwards.
const bridge = window.__LARKSPAN_BRIDGE__;
const results = {};

async function outcome(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (reason) {
    return { ok: false, message: reason, type: typeof reason };
  }
}

function violation(action) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 3000);
    document.addEventListener("securitypolicyviolation", (e) => {
      clearTimeout(timer);
      resolve({ directive: e.violatedDirective, blocked: e.blockedURI });
    }, { once: true });
    action();
  });
}

async function main() {
  results.bridge = typeof bridge === "object" && bridge !== null;
  // The real save dialog: the test closes it, which cancels it.
  results.saveExport = await outcome(bridge.invoke("save_export_file", { fileName: "probe report.csv", content: "a,b" }));
  results.inlineInPage = window.__inlineRan === true;
  const s = document.createElement("script");
  s.textContent = "window.__addedInlineRan = true;";
  const inlineViolation = violation(() => document.head.appendChild(s));
  results.inlineViolation = await inlineViolation;
  results.addedInline = window.__addedInlineRan === true;

  results.loadSelected = await outcome(bridge.invoke("load_selected_project", {}));
  results.unknown = await outcome(bridge.invoke("no_such_command", {}));
  results.setTitle = await outcome(bridge.invoke("plugin:window|set_title", { value: "x" }));
  results.fsRead = await outcome(bridge.invoke("plugin:fs|read_file", { path: "/etc/passwd" }));
  results.openHttp = await outcome(bridge.invoke("plugin:opener|open_url", { url: "http://example.com/" }));
  results.openFile = await outcome(bridge.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }));
  const listen = await outcome(bridge.invoke("plugin:event|listen", {
    event: "crawl-job-finished", target: { kind: "Any" }, handler: bridge.transformCallback(() => {}),
  }));
  results.listen = listen;
  results.unlisten = await outcome(bridge.invoke("plugin:event|unlisten", {
    event: "crawl-job-finished", eventId: listen.value,
  }));

  results.fetchViolation = await violation(() => {
    fetch("http://127.0.0.1:9/outside").catch(() => undefined);
  });

  // connect-src does not list the page's own origin: the page cannot fetch its own files.
  const selfFetch = violation(() => fetch("/probe.js").catch(() => undefined));
  results.selfFetchViolation = await selfFetch;

  // Images from data: and blob: URLs display, and a data: font is not stopped by the policy
  // (its bytes are no font, so only the absence of a violation tells).
  const pixel = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  const loads = (src) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth === 1);
    img.onerror = () => resolve(false);
    img.src = src;
  });
  const bytes = Uint8Array.from(atob(pixel), (c) => c.charCodeAt(0));
  results.dataImage = await loads(`data:image/png;base64,${pixel}`);
  results.blobImage = await loads(URL.createObjectURL(new Blob([bytes], { type: "image/png" })));
  results.dataFontViolation = await violation(() => {
    new FontFace("probe-font", "url(data:font/ttf;base64,AAEAAAA=)").load().catch(() => undefined);
  });

  // A frame's own document (the report viewer's srcdoc frame) is shown: its navigation to
  // about:srcdoc is no navigation away. The frame runs no script either way; allow-same-origin
  // only lets this page read what it shows.
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-same-origin");
  frame.srcdoc = "<!doctype html><title>r</title><style>p{color:#17221d}</style><p>report text</p>";
  const framed = new Promise((resolve) => frame.addEventListener("load", resolve));
  document.body.append(frame);
  await Promise.race([framed, new Promise((r) => setTimeout(r, 10000))]);
  results.srcdocText = frame.contentDocument?.body?.textContent ?? null;
  frame.remove();

  // Navigation away from the application's own origin is refused: the page stays.
  const before = location.href;
  window.location.href = "https://example.com/";
  await new Promise((r) => setTimeout(r, 500));
  results.stayed = location.href === before;

  // Last, a path the application does not have: it must answer this same page, under the
  // same policy, where the second run below finishes the record.
  await bridge.invoke("save_selected_project", { projectId: JSON.stringify(results) });
  window.location.href = "/some/view/path?x=1";
}

async function deepPath() {
  const stored = JSON.parse(await bridge.invoke("load_selected_project", {}));
  stored.deepPath = { path: location.pathname, bridge: typeof bridge === "object", inlineRan: window.__inlineRan === true };
  stored.done = true;
  await bridge.invoke("save_selected_project", { projectId: JSON.stringify(stored) });
  document.getElementById("root").textContent = "probe done";
}

(location.pathname === "/some/view/path" ? deepPath() : main()).catch(async (e) => {
  results.failure = String(e);
  await bridge?.invoke("save_selected_project", { projectId: JSON.stringify(results) });
});
