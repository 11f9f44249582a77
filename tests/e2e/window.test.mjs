// The real application window under X (scripts/test runs this under Xvfb): start-up, the
// window, the bridge's rules inside the real web view, and the fatal start-up paths.
import { test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { bin, buildDir, freshDir, hasDisplay, sleep, sql, start, stop, TITLE, waitFor, windows, webBinary as WEB } from "./support.mjs";
import { execFileSync } from "node:child_process";

const skip = hasDisplay() ? false : "needs an X display and the built application";
const SETUP_FAILED = "Failed to setup app: error encountered during setup hook: ";
// Tests that need no web service point the page at a port where none answers, so a Larkspan
// running on this machine is neither asked nor changes what the page shows.
const NO_SERVICE = { LARKSPAN_WEB_SERVICE: "http://127.0.0.1:9" };
const SEED = join(buildDir, "tests", "e2e", "larkspan_seed_crawl");

test("first start creates the database in WAL mode and shows the window", { skip }, async () => {
  const data = freshDir();
  const app = start(bin.app, { env: { XDG_DATA_HOME: data, ...NO_SERVICE } });
  try {
    const win = await waitFor("the window", () => windows().find((w) => w.title === TITLE));
    assert.equal(win.width, 1440);
    assert.equal(win.height, 920);
    assert.equal(win.minWidth, 1240);
    assert.equal(win.minHeight, 900);
    const db = join(data, "com.velmora.larkspan", "quillfen.sqlite3");
    await waitFor("the database", () => existsSync(db));
    const mode = await waitFor("the schema", () => {
      try {
        return sql(db, "PRAGMA journal_mode")?.[0];
      } catch {
        return null;
      }
    });
    assert.equal(mode, "wal");
    if (process.env.LARKSPAN_SCREENSHOT) {
      await sleep(3000);
      const shot = join(data, "window.png");
      execFileSync(bin.snapshot, [shot]);
      copyFileSync(shot, process.env.LARKSPAN_SCREENSHOT);
    }
    assert.equal(app.exitCode, null, app.output.stderr);
  } finally {
    await stop(app);
  }
});

test("a close request ends the application normally", { skip }, async () => {
  const data = freshDir();
  const app = start(bin.app, { env: { XDG_DATA_HOME: data, ...NO_SERVICE } });
  await waitFor("the window", () => windows().some((w) => w.title === TITLE));
  await waitFor("the database", () => existsSync(join(data, "com.velmora.larkspan", "quillfen.sqlite3")));
  execFileSync(bin.snapshot, ["--close", TITLE]);
  const end = await Promise.race([app.done, sleep(60000).then(() => null)]);
  if (!end) await stop(app);
  assert.ok(end, "the application did not exit after the close request");
  assert.equal(end.code, 0, end.stderr);
});

test("Ctrl+Q quits the application, also with the focus in a text field", { skip }, async () => {
  const data = freshDir();
  const app = start(bin.app, { env: { XDG_DATA_HOME: data, HOME: freshDir(), ...NO_SERVICE } });
  await waitFor("the window", () => windows().some((w) => w.title === TITLE));
  await waitFor("the database", () => existsSync(join(data, "com.velmora.larkspan", "quillfen.sqlite3")));
  // The sign-in page's e-mail field has the focus: a page-side handler alone would not be
  // enough if the field kept the key.
  await sleep(2000);
  // A plain q is typing, not quitting.
  execFileSync(bin.snapshot, ["--key", TITLE, "q"]);
  await sleep(1500);
  assert.equal(app.exitCode, null, "a plain q ended the application");
  execFileSync(bin.snapshot, ["--key", TITLE, "ctrl+q"]);
  const end = await Promise.race([app.done, sleep(60000).then(() => null)]);
  if (!end) await stop(app);
  assert.ok(end, "the application did not exit after Ctrl+Q");
  assert.equal(end.code, 0, end.stderr);
});

test("inside the real window: commands, permissions and the page policy", { skip }, async () => {
  const data = freshDir();
  const home = freshDir();
  // No session bus: the save dialog is GTK's own chooser, shown by the window's main thread;
  // settings it would store stay in memory.
  const probe = start(bin.probe, {
    env: { XDG_DATA_HOME: data, HOME: home, DBUS_SESSION_BUS_ADDRESS: "", XDG_RUNTIME_DIR: "", GSETTINGS_BACKEND: "memory" },
  });
  const db = join(data, "com.velmora.larkspan", "quillfen.sqlite3");
  let results;
  try {
    // The probe opens the save dialog first (GTK titles it after the program); closing it, as
    // a window manager would, cancels it.
    const dialog = "larkspan_window_probe";
    await waitFor("the save dialog", () => windows().some((w) => w.title === dialog), 60000);
    execFileSync(bin.snapshot, ["--close", dialog]);
    const stored = await waitFor("the probe's results", () => {
      try {
        const value = sql(db, "SELECT value FROM app_state WHERE key='selected_project'")?.[0];
        return value && JSON.parse(value).done ? value : null;
      } catch {
        return null;
      }
    }, 60000);
    results = JSON.parse(stored);
  } finally {
    await stop(probe);
  }
  assert.equal(results.failure, undefined, JSON.stringify(results));
  assert.equal(results.bridge, true);
  // The cancelled save dialog answers null and writes nothing.
  assert.deepEqual(results.saveExport, { ok: true, value: null });
  assert.equal(existsSync(join(home, "Downloads")), false);
  // An empty database has no selected project.
  assert.deepEqual(results.loadSelected, { ok: true, value: "" });
  assert.deepEqual(results.unknown, { ok: false, message: "Command no_such_command not found", type: "string" });
  assert.deepEqual(results.setTitle, {
    ok: false, message: "Command plugin:window|set_title not allowed by ACL", type: "string",
  });
  assert.equal(results.fsRead.message, "Command plugin:fs|read_file not allowed by ACL");
  assert.deepEqual(results.openHttp, { ok: false, message: "Not allowed to open url http://example.com/", type: "string" });
  assert.equal(results.openFile.ok, false);
  assert.equal(results.listen.ok, true);
  assert.equal(typeof results.listen.value, "number");
  assert.deepEqual(results.unlisten, { ok: true, value: null });
  // Inline scripts never run, whether in the page's HTML or added later.
  assert.equal(results.inlineInPage, false);
  assert.equal(results.addedInline, false);
  assert.match(results.inlineViolation?.directive ?? "", /^script-src/);
  // A fetch outside connect-src is stopped by the policy, not by the network.
  assert.equal(results.fetchViolation?.directive, "connect-src");
  assert.match(results.fetchViolation.blocked, /^http:\/\/127\.0\.0\.1:9/);
  assert.equal(results.selfFetchViolation?.directive, "connect-src");
  assert.equal(results.dataImage, true);
  assert.equal(results.blobImage, true);
  assert.equal(results.dataFontViolation, null);
  // An unknown path answers the page itself, under the same policy, with the bridge in place.
  assert.deepEqual(results.deepPath, { path: "/some/view/path", bridge: true, inlineRan: false });
  assert.equal(results.stayed, true);
  assert.equal(results.srcdocText, "report text");
});

test("a database file that is not a database ends the start with the setup message", { skip }, async () => {
  const data = freshDir();
  mkdirSync(join(data, "com.velmora.larkspan"));
  writeFileSync(join(data, "com.velmora.larkspan", "quillfen.sqlite3"), "this is not a database, just text\n".repeat(200));
  const end = await start(bin.app, { env: { XDG_DATA_HOME: data } }).done;
  assert.equal(end.code, 1);
  assert.ok(end.stderr.startsWith(SETUP_FAILED), end.stderr);
  assert.match(end.stderr, /not a database/);
});

test("a data directory that cannot be created ends the start with the file-system error", { skip }, async () => {
  const data = freshDir();
  const blocker = join(data, "file");
  writeFileSync(blocker, "a file where a folder should be");
  const end = await start(bin.app, { env: { XDG_DATA_HOME: blocker } }).done;
  assert.equal(end.code, 1);
  assert.ok(end.stderr.startsWith(SETUP_FAILED), end.stderr);
  assert.match(end.stderr, /Not a directory/i);
  assert.equal(existsSync(join(blocker, "com.velmora.larkspan")), false);
});

test("without a display the start says so and fails", { skip: existsSync(bin.app) ? false : "not built" }, async () => {
  const env = { XDG_DATA_HOME: freshDir(), DISPLAY: "", WAYLAND_DISPLAY: "" };
  const end = await start(bin.app, { env }).done;
  assert.equal(end.code, 1);
  assert.match(end.stderr, /^error while running Larkspan: no display/);
});

// The page's policy follows the web service setting, so a setting naming anything but this
// machine's own http service would open the page to the web: the start refuses it.
test("a web service setting that is not this machine's http service stops the start", {
  skip: existsSync(bin.app) ? false : "not built",
}, async () => {
  for (const value of ["https://127.0.0.1:18080", "http://127.0.0.1:18080 https://evil.example"]) {
    const end = await start(bin.app, { env: { XDG_DATA_HOME: freshDir(), LARKSPAN_WEB_SERVICE: value } }).done;
    assert.equal(end.code, 1);
    assert.equal(end.stderr, "error while running Larkspan: LARKSPAN_WEB_SERVICE must be a loopback http origin " +
      `such as http://127.0.0.1:18080 or http://localhost:PORT, not "${value}"\n`);
  }
});

test("the window shell's own operations: events, opener rules, late and failed replies", { skip }, async () => {
  const probe = start(bin.shellProbe, { env: { XDG_DATA_HOME: freshDir() } });
  const end = await Promise.race([probe.done, sleep(40000).then(() => null)]);
  if (!end) await stop(probe);
  assert.ok(end, "the shell probe did not report");
  assert.equal(end.code, 0, end.stderr);
  const { page, opened, restarts } = JSON.parse(end.stdout.trim().split("\n").pop());
  assert.equal(page.error, undefined, page.error);
  // The event reaches its listener only, with its payload, and stops after unlisten.
  assert.equal(page.firstEvents.length, 1);
  assert.equal(page.firstEvents[0].event, "crawl-job-finished");
  assert.deepEqual(page.firstEvents[0].payload, {
    jobId: "crawl-1", projectId: "p1", success: true, urlCount: 3, crawlId: 7, error: null,
  });
  assert.equal(page.afterUnlisten, 1);
  assert.deepEqual(page.openHttps, { ok: true, value: null });
  assert.deepEqual(page.openMailto, { ok: false, message: "Not allowed to open url mailto:a@example.com" });
  assert.deepEqual(page.openWith, { ok: false, message: "Opening with a chosen program is not supported" });
  assert.deepEqual(page.openPath, { ok: true, value: null });
  assert.equal(page.badListen.ok, false);
  assert.deepEqual(page.notBuilt, { ok: false, message: "Command plugin:updater|check not found" });
  assert.deepEqual(page.later, { ok: true, value: { late: true } });
  assert.deepEqual(page.failure, { ok: false, message: 'quote " and \\ and\nline' });
  assert.deepEqual(page.restart, { ok: true, value: null });
  // Only the https URL and the path reached the opener; restart was asked once.
  assert.deepEqual(opened, ["url https://example.com/docs?a=1", "path /tmp/export.csv"]);
  assert.equal(restarts, 1);
});


// A web service of the test's own on a free port, with an account whose password is settled and
// the given projects, made through the service so that the window's own sign-in is the step
// under test. `env` hands the service's origin to the application (the page asks the core for it,
// and the window's connect-src allows it).
async function preparedService(projects) {
  const web = start(WEB, { args: ["--test", "--port", "0"] });
  const api = (await waitFor("the web service", () => web.output.stdout.match(/listening on (http:\/\/\S+)/)))[1];
  const call = async (path, body, token, method = "POST") => {
    const r = await fetch(api + path, {
      method,
      headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: r.status, body: await r.json().catch(() => null) };
  };
  const email = "window@example.com";
  const password = "Window-Password-2026";
  const made = await call("/test/accounts", { email });
  assert.equal(made.status, 201);
  let session = await call("/auth/login", { email, password: made.body.temporaryPassword });
  assert.equal(session.status, 200);
  const changed = await call("/auth/password", { currentPassword: made.body.temporaryPassword, newPassword: password }, session.body.token, "PUT");
  assert.ok(changed.status < 300, JSON.stringify(changed));
  session = await call("/auth/login", { email, password });
  const token = session.body.token;
  for (const [name, domain] of projects) {
    const created = await call("/projects", { name, domain, language: "English", market: "Global" }, token);
    assert.ok(created.status < 300, JSON.stringify(created));
  }
  const ids = (await call("/projects", undefined, token, "GET")).body.map((p) => String(p.id));
  const sessions = async () => (await call("/auth/sessions", undefined, token, "GET")).body?.length ?? 0;
  return { web, email, password, ids, sessions, env: { LARKSPAN_WEB_SERVICE: new URL(api).origin } };
}

// Selects `projectId` in the core of the data folder `data` and stores a crawl of it, before the
// window starts. With no provider set up, that is a first run already behind the account: the
// first-run wizard stays away.
async function selectAndSeed(data, env, projectId) {
  const host = start(bin.host, { env: { XDG_DATA_HOME: data, ...env } });
  const line = await waitFor("the host", () => host.output.stdout.match(/larkspan-host port=(\d+) token=(\S+)/));
  const saved = await fetch(`http://127.0.0.1:${line[1]}/invoke/save_selected_project`, {
    method: "POST",
    headers: { Authorization: `Bearer ${line[2]}`, "Content-Type": "application/json" },
    body: JSON.stringify({ projectId }),
  }).then((r) => r.json());
  assert.equal(saved.ok, true, JSON.stringify(saved));
  await stop(host);
  execFileSync(SEED, ["--project", projectId, "--rows", "30", "--seed", "3"], {
    env: { ...process.env, XDG_DATA_HOME: data }, stdio: ["ignore", "ignore", "inherit"],
  });
}

// The page has painted something more than a blank surface and has stopped changing.
async function settledShot(file, what, changed = () => true) {
  let last = -1;
  return waitFor(what, () => {
    execFileSync(bin.snapshot, [file, TITLE]);
    const size = statSync(file).size;
    const settled = size > 20000 && size === last && changed(size);
    last = size;
    return settled;
  }, 30000, 700);
}

const keys = (text) => execFileSync(bin.snapshot, ["--type", TITLE, text]);
const key = (name) => execFileSync(bin.snapshot, ["--key", TITLE, name]);

test("the real window signs in against the local service and shows the workspace", {
  skip: skip || (existsSync(WEB) && existsSync(SEED) && existsSync(bin.host) ? false : "needs the web service, the seeding tool and the host"),
}, async () => {
  const { web, email, password, ids, sessions, env } = await preparedService([
    ["Acme Shop", "https://acme.example"], ["Birch Books", "https://birch.example"],
  ]);
  const data = freshDir();
  let app;
  try {
    await selectAndSeed(data, env, ids[0]);
    const before = await sessions();
    app = start(bin.app, { env: { XDG_DATA_HOME: data, HOME: freshDir(), ...env } });
    await waitFor("the window", () => windows().some((w) => w.title === TITLE));
    const shot = join(data, "shot.png");
    await settledShot(shot, "the sign-in page");
    if (process.env.LARKSPAN_SCREENSHOTS) copyFileSync(shot, join(process.env.LARKSPAN_SCREENSHOTS, "ui-sign-in.png"));
    signIn(email, password);
    // The page's sign-in reached the service through the window's policy; then the sign-in
    // page gives way to the workspace.
    await waitFor("the window's session", async () => (await sessions()) === before + 1);
    // The workspace's first view (the Overview) may compress to about the size of the sign-in
    // page, so the workspace is told by the sidebar's green logo, where the sign-in page has its
    // dark background.
    await settledShot(shot, "the workspace", () => colour(...SIDEBAR_LOGO)[1] > 150);
    // The sidebar's "Projects" entry (the sidebar has a fixed layout): the list of the account's
    // projects, read from the service with the window's session.
    const overviewSize = statSync(shot).size;
    execFileSync(bin.snapshot, ["--click", TITLE, "86", "624"]);
    await settledShot(shot, "the projects", (size) => Math.abs(size - overviewSize) > 2000);
    if (process.env.LARKSPAN_SCREENSHOTS) copyFileSync(shot, join(process.env.LARKSPAN_SCREENSHOTS, "ui-workspace-projects.png"));
    assert.equal(app.exitCode, null, app.output.stderr);
  } finally {
    if (app) await stop(app);
    await stop(web);
  }
});

// Signs in from the sign-in page as a person would: the e-mail field has the focus, and the
// "Forgot password?" button sits between it and the password.
function signIn(email, password) {
  keys(email);
  key("Tab");
  key("Tab");
  keys(password);
  key("Return");
}

// The colours at points of the window, all read at one moment by one call of the snapshot tool.
const colours = (points) =>
  execFileSync(bin.snapshot, ["--pixel", TITLE, ...points.flat().map(String)])
    .toString()
    .trim()
    .split("\n")
    .map((line) => line.split(" ").map(Number));
const colour = (x, y) => colours([[x, y]])[0];
const brightness = ([r, g, b]) => r + g + b;
// Points of the window's fixed layout: the sidebar's "Site Crawl" entry, the first row of the
// results table, and an empty stretch of the sidebar that only the inspector's backdrop covers.
const SITE_CRAWL = ["92", "171"];
const SIDEBAR_LOGO = [35, 40];
const FIRST_ROW = ["945", "752"];
const QUIET_POINT = [120, 740];

test("in the real window, Escape closes the crawl inspector", {
  skip: skip || (existsSync(WEB) && existsSync(SEED) && existsSync(bin.host) ? false : "needs the web service, the seeding tool and the host"),
}, async () => {
  const { web, email, password, ids, sessions, env } = await preparedService([["Acme Shop", "https://acme.example"]]);
  const data = freshDir();
  let app;
  try {
    // The selected project and a stored crawl of it are in place before the window starts: the
    // inspector is under test here, the crawl itself in the browser tests.
    await selectAndSeed(data, env, ids[0]);

    const before = await sessions();
    app = start(bin.app, { env: { XDG_DATA_HOME: data, HOME: freshDir(), ...env } });
    await waitFor("the window", () => windows().some((w) => w.title === TITLE));
    const shot = join(data, "shot.png");
    await settledShot(shot, "the sign-in page");
    signIn(email, password);
    await waitFor("the window's session", async () => (await sessions()) === before + 1);
    const signInSize = statSync(shot).size;
    await settledShot(shot, "the workspace", (size) => Math.abs(size - signInSize) > 2000);
    // The sidebar's "Site Crawl" entry, then the stored crawl's first row.
    const workspaceSize = statSync(shot).size;
    execFileSync(bin.snapshot, ["--click", TITLE, ...SITE_CRAWL]);
    await settledShot(shot, "the stored crawl", (size) => Math.abs(size - workspaceSize) > 2000);
    // The inspector's backdrop dims the whole window, the sidebar too.
    const plain = colour(...QUIET_POINT);
    execFileSync(bin.snapshot, ["--click", TITLE, ...FIRST_ROW]);
    await waitFor("the inspector", () => brightness(colour(...QUIET_POINT)) < brightness(plain) * 0.8, 30000, 300);
    key("Escape");
    await waitFor("the inspector to close", () => colour(...QUIET_POINT).every((c, i) => Math.abs(c - plain[i]) <= 6), 15000, 300);
    assert.equal(app.exitCode, null, app.output.stderr);
  } finally {
    if (app) await stop(app);
    await stop(web);
  }
});

// Points of the 1440 x 920 window for the Reports view: its sidebar entry, the generate button,
// a single report's "Open" button, and a column through the first letters of the report's text
// inside the viewer's frame.
const REPORTS = ["120", "662"];
const OVERVIEW = ["120", "133"];
const GENERATE = ["1329", "120"];
const OPEN_REPORT = ["1267", "385"];
const REPORT_TEXT = { xs: [196, 199, 202], from: 140, to: 520, step: 3 };

// Whether the report's text is drawn: dark pixels on the frame's white page (mostly white, some
// dark). A frame that never showed its document stays plain white there; the application's own
// pages are dark.
function reportTextShown() {
  const points = [];
  for (let y = REPORT_TEXT.from; y <= REPORT_TEXT.to; y += REPORT_TEXT.step) {
    for (const x of REPORT_TEXT.xs) points.push([x, y]);
  }
  const shown = colours(points).map(([r, g, b]) => r + g + b);
  const dark = shown.filter((sum) => sum < 250).length;
  const white = shown.filter((sum) => sum > 720).length;
  return white * 2 > shown.length && dark >= 4;
}

test("in the real window, the report viewer shows the report", {
  skip: skip || (existsSync(WEB) && existsSync(SEED) && existsSync(bin.host) ? false : "needs the web service, the seeding tool and the host"),
  timeout: 240000,
}, async () => {
  const { web, email, password, ids, sessions, env } = await preparedService([["Acme Shop", "https://acme.example"]]);
  const data = freshDir();
  let app;
  try {
    await selectAndSeed(data, env, ids[0]);
    const before = await sessions();
    app = start(bin.app, { env: { XDG_DATA_HOME: data, HOME: freshDir(), ...env } });
    await waitFor("the window", () => windows().some((w) => w.title === TITLE));
    const shot = join(data, "shot.png");
    await settledShot(shot, "the sign-in page");
    signIn(email, password);
    await waitFor("the window's session", async () => (await sessions()) === before + 1);
    await settledShot(shot, "the workspace", () => colour(...SIDEBAR_LOGO)[1] > 150);
    const workspaceSize = statSync(shot).size;
    execFileSync(bin.snapshot, ["--click", TITLE, ...REPORTS]);
    await settledShot(shot, "the reports", (size) => Math.abs(size - workspaceSize) > 2000);
    const emptySize = statSync(shot).size;
    execFileSync(bin.snapshot, ["--click", TITLE, ...GENERATE]);
    await settledShot(shot, "the generated report", (size) => Math.abs(size - emptySize) > 2000);
    // Away and back: the list without the generation's message line, the report its only row.
    execFileSync(bin.snapshot, ["--click", TITLE, ...OVERVIEW]);
    await settledShot(shot, "the overview", () => colour(...SIDEBAR_LOGO)[1] > 150);
    const overviewSize = statSync(shot).size;
    execFileSync(bin.snapshot, ["--click", TITLE, ...REPORTS]);
    await settledShot(shot, "the report list", (size) => Math.abs(size - overviewSize) > 2000);
    assert.equal(reportTextShown(), false);
    execFileSync(bin.snapshot, ["--click", TITLE, ...OPEN_REPORT]);
    await waitFor("the report's text in the viewer", () => reportTextShown(), 60000, 500);
    await settledShot(shot, "the viewer");
    if (process.env.LARKSPAN_SCREENSHOTS) copyFileSync(shot, join(process.env.LARKSPAN_SCREENSHOTS, "ui-reports-window.png"));
    assert.equal(app.exitCode, null, app.output.stderr);
  } finally {
    if (app) await stop(app);
    await stop(web);
  }
});
