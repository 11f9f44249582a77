// scripts/setup's stamp: a second run with nothing changed skips the package queries; a change
// of dpkg's status file (what every install or removal does) or of setup itself brings every
// query back, and a package found missing then is installed or setup fails, leaving no stamp.
// Setup runs on a copy of what it reads (its scripts, the lock files, the npm packages' own
// stamps), with dpkg-query, apt-get and sudo replaced on PATH by recorders, so nothing on the
// machine is installed or changed.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { appendFileSync, chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const skip = !existsSync("/usr/bin/dpkg-query") || !existsSync(join(repo, "ui", "node_modules", ".larkspan-lock.sha256"))
  ? "needs a Debian machine where scripts/setup has run"
  : false;

let root;
let stubs;
let status;
let log;

function copy(path) {
  mkdirSync(dirname(join(root, path)), { recursive: true });
  copyFileSync(join(repo, path), join(root, path));
}

function stub(name, body) {
  const file = join(stubs, name);
  writeFileSync(file, `#!/usr/bin/env bash\n${body}\n`);
  chmodSync(file, 0o755);
}

before(() => {
  if (skip) return;
  root = mkdtempSync(join(tmpdir(), "larkspan-setup-stamp-"));
  for (const path of [
    "scripts/setup",
    "scripts/node-env.sh",
    "tools/node/package.json",
    "tools/node/package-lock.json",
    "ui/package-lock.json",
    "ui/node_modules/.larkspan-lock.sha256",
    "services/renderer/package-lock.json",
    "services/renderer/node_modules/.larkspan-lock.sha256",
  ])
    copy(path);
  // A project-local Node in use stays the one setup finds.
  if (existsSync(join(repo, ".tools", "node", "in-use"))) {
    mkdirSync(join(root, ".tools"), { recursive: true });
    symlinkSync(join(repo, ".tools", "node"), join(root, ".tools", "node"));
  }
  stubs = mkdtempSync(join(tmpdir(), "larkspan-setup-stubs-"));
  log = join(stubs, "calls.log");
  writeFileSync(log, "");
  // dpkg-query -W -f='${Status}' PACKAGE: installed unless named in MISSING.
  stub("dpkg-query", `echo "dpkg-query $3" >>"${log}"\ncase " $MISSING " in *" $3 "*) exit 1 ;; esac\nprintf 'install ok installed'`);
  // The index update passes; an install fails, as without a network.
  stub("apt-get", `echo "apt-get $*" >>"${log}"\n[ "$1" = update ] && exit 0\nexit 1`);
  stub("sudo", `echo "sudo $*" >>"${log}"\nexec "$@"`);
  status = join(stubs, "status");
  writeFileSync(status, "Package: a\nStatus: install ok installed\n");
});

function setup(missing = "") {
  writeFileSync(log, "");
  const run = spawnSync(join(root, "scripts", "setup"), [], {
    env: { ...process.env, PATH: `${stubs}:${process.env.PATH}`, LARKSPAN_DPKG_STATUS: status, MISSING: missing },
    encoding: "utf8",
    timeout: 120000,
  });
  const calls = readFileSync(log, "utf8").split("\n").filter(Boolean);
  return { code: run.status, stderr: run.stderr, queries: calls.filter((c) => c.startsWith("dpkg-query")).length, calls };
}

const stampExists = () => existsSync(join(root, ".tools", "setup.stamp"));

test("the stamp skips the package queries only while nothing that decides them changed", { skip }, () => {
  const first = setup();
  assert.equal(first.code, 0, first.stderr);
  assert.ok(first.queries > 40, `${first.queries} queries`);
  assert.ok(stampExists());

  const warm = setup();
  assert.equal(warm.code, 0, warm.stderr);
  assert.equal(warm.queries, 0);

  // A package removed since: dpkg rewrote its status file, so every package is asked again,
  // the missing one is installed (here the recorder fails), and setup stops without a stamp.
  appendFileSync(status, "Package: b\nStatus: deinstall ok config-files\n");
  const removed = setup("nginx-light");
  assert.notEqual(removed.code, 0);
  assert.ok(removed.queries > 40, `${removed.queries} queries`);
  assert.ok(removed.calls.some((c) => c.startsWith("apt-get install") || c.startsWith("apt-get -y") && c.includes("nginx-light")), removed.calls.join("\n"));
  assert.match(removed.stderr, /apt-get could not install nginx-light/);
  assert.equal(stampExists(), false);

  // Without a stamp every query runs again, even with nothing changed since.
  const again = setup();
  assert.equal(again.code, 0, again.stderr);
  assert.ok(again.queries > 40);
  assert.equal(setup().queries, 0);

  // A changed package list (setup itself) asks again too.
  appendFileSync(join(root, "scripts", "setup"), "\n# changed\n");
  assert.ok(setup().queries > 40);
});
