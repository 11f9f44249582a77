// Self-update of a user-local install in the real window: a release server on loopback, a key
// pair made for the run with Debian's minisign, an install of this build in a temporary folder.
// A newer release is found, downloaded, verified, made current, and the new version starts;
// a bad signature, a cut-off download and a server slower than the check's 10 s leave the
// installed version as it was, and the application's log says why.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { bin, freshDir, hasDisplay, listenOnLoopback, sql, start, stop, waitFor } from "./support.mjs";

const minisign = (() => {
  try {
    return execFileSync("sh", ["-c", "command -v minisign"]).toString().trim();
  } catch {
    return "";
  }
})();
const skip = !hasDisplay() || !existsSync(bin.updateProbe) ? "needs an X display and the built update probe"
  : !minisign ? "needs Debian's minisign (scripts/setup installs it)" : false;

function write(file, text, mode = 0o644) {
  mkdirSync(join(file, ".."), { recursive: true });
  writeFileSync(file, text);
  chmodSync(file, mode);
}

// The install (0.1.0, this build), the key pair and the signed package of 0.2.0, whose program
// only records that it started.
function prepare() {
  const base = freshDir("larkspan-update-");
  const root = join(base, "install");
  const v1 = join(root, "versions", "0.1.0");
  write(join(v1, "bin", "larkspan"), '#!/bin/sh\nexec "$(dirname "$(readlink -f "$0")")/../lib/larkspan/larkspan" "$@"\n', 0o755);
  mkdirSync(join(v1, "lib", "larkspan"), { recursive: true });
  copyFileSync(bin.updateProbe, join(v1, "lib", "larkspan", "larkspan"));
  chmodSync(join(v1, "lib", "larkspan", "larkspan"), 0o755);
  write(join(v1, ".larkspan-user-install"), "");
  symlinkSync("versions/0.1.0", join(root, "current"));

  const started = join(base, "started");
  const tree = join(base, "pkg", "larkspan-0.2.0");
  write(join(tree, "bin", "larkspan"), `#!/bin/sh\necho "0.2.0 $*" >"${started}"\n`, 0o755);
  write(join(tree, ".larkspan-user-install"), "");
  const archive = join(base, "larkspan-0.2.0-linux-x86_64.tar.gz");
  execFileSync("tar", ["-czf", archive, "-C", join(base, "pkg"), "larkspan-0.2.0"]);

  const key = join(base, "test.key");
  const pub = join(base, "test.pub");
  execFileSync(minisign, ["-G", "-W", "-p", pub, "-s", key], { stdio: "ignore" });
  execFileSync(minisign, ["-S", "-s", key, "-m", archive, "-t", "larkspan 0.2.0 test package"], { stdio: "ignore" });
  return { base, root, started, archive, pub, key };
}

// The release server: latest.json and the package, answered as `mode` says.
async function releaseServer(fixture, mode) {
  const bytes = readFileSync(fixture.archive);
  let signed = readFileSync(`${fixture.archive}.minisig`);
  if (mode === "bad signature") {
    const other = join(fixture.base, "other.tar.gz");
    writeFileSync(other, Buffer.concat([bytes, Buffer.from("x")]));
    execFileSync(minisign, ["-S", "-s", fixture.key, "-m", other], { stdio: "ignore" });
    signed = readFileSync(`${other}.minisig`);
  }
  const timers = [];
  const server = createServer((req, res) => {
    if (req.url === "/api/larkspan/releases/latest.json") {
      const answer = () => {
        res.setHeader("Content-Type", "application/json");
        res.end(JSON.stringify({
          version: "0.2.0", notes: "Test release", pub_date: "2026-12-16T00:00:00Z",
          platforms: { "linux-x86_64": { url: `${url}/api/larkspan/releases/package.tar.gz`, signature: signed.toString("base64") } },
        }));
      };
      if (mode === "slow server") timers.push(setTimeout(answer, 12_000));
      else answer();
    } else if (req.url === "/api/larkspan/releases/package.tar.gz") {
      res.setHeader("Content-Length", String(bytes.length));
      if (mode === "truncated download") {
        res.write(bytes.subarray(0, bytes.length >> 1));
        setTimeout(() => res.socket.destroy(), 100);
      } else {
        res.end(bytes);
      }
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  const url = (await listenOnLoopback(server)).replace(/\/$/, "");
  return { url, close: () => { timers.forEach(clearTimeout); server.closeAllConnections(); server.close(); } };
}

async function runInstalled(fixture, server) {
  const data = join(fixture.base, "data");
  const app = start(join(fixture.root, "current", "bin", "larkspan"), {
    env: {
      XDG_DATA_HOME: data,
      HOME: fixture.base,
      LARKSPAN_WEB_SERVICE: "http://127.0.0.1:9",
      LARKSPAN_UPDATE_ENDPOINT: `${server.url}/api/larkspan/releases/latest.json`,
      LARKSPAN_UPDATE_PUBLIC_KEY: readFileSync(fixture.pub).toString("base64"),
    },
  });
  const db = join(data, "com.velmora.larkspan", "quillfen.sqlite3");
  const results = await waitFor("the probe's results", () => {
    try {
      const value = sql(db, "SELECT value FROM app_state WHERE key='selected_project'")?.[0];
      return value && JSON.parse(value).done ? JSON.parse(value) : null;
    } catch {
      return null;
    }
  }, 60000);
  return { app, results, log: join(data, "com.velmora.larkspan", "larkspan.log") };
}

test("a newer release is downloaded, verified, made current and started", { skip, timeout: 180_000 }, async () => {
  const fixture = prepare();
  const server = await releaseServer(fixture, "good");
  try {
    const { app, results } = await runInstalled(fixture, server);
    assert.equal(results.update.version, "0.2.0");
    assert.equal(results.update.currentVersion, "0.1.0");
    assert.equal(results.installed, true, JSON.stringify(results));
    const size = readFileSync(fixture.archive).length;
    assert.deepEqual(results.events[0], { event: "Started", data: { contentLength: size } });
    assert.deepEqual(results.events.at(-1), { event: "Finished", data: {} });
    const received = results.events.filter((e) => e.event === "Progress").reduce((n, e) => n + e.data.chunkLength, 0);
    assert.equal(received, size);
    // The restart starts the version now current: the new one.
    await waitFor("the new version to start", () => existsSync(fixture.started), 60000);
    assert.match(readFileSync(fixture.started, "utf8"), /^0\.2\.0/);
    assert.equal(readlinkSync(join(fixture.root, "current")), "versions/0.2.0");
    await stop(app);
  } finally {
    server.close();
  }
});

for (const mode of ["bad signature", "truncated download", "slow server"]) {
  test(`a ${mode} leaves the installed version untouched and logs why`, { skip, timeout: 180_000 }, async () => {
    const fixture = prepare();
    const server = await releaseServer(fixture, mode);
    try {
      const { app, results, log } = await runInstalled(fixture, server);
      await stop(app);
      const failure = mode === "slow server" ? results.checkFailure : results.installFailure;
      assert.ok(failure, JSON.stringify(results));
      assert.equal(results.installed, undefined);
      assert.equal(readlinkSync(join(fixture.root, "current")), "versions/0.1.0");
      assert.deepEqual(readdirSync(join(fixture.root, "versions")), ["0.1.0"]);
      assert.equal(existsSync(fixture.started), false);
      const logged = readFileSync(log, "utf8");
      const reason = { "bad signature": /The signature does not match the file/, "truncated download": /package\.tar\.gz: /, "slow server": /update check failed: .*latest\.json: / }[mode];
      assert.match(logged, reason);
    } finally {
      server.close();
    }
  });
}
