// Load on the local web service: CLIENTS concurrent keep-alive clients for SECONDS against
// /projects and /notifications (one signed-in account with a project and 50 notifications),
// then the same against /health as the peer that touches no storage. Reports requests, errors,
// p50/p99 of each, the ratio of the two p99s, the CPU the service and the client used, and the
// machine's load before and after each phase. With --slow-provider a third phase runs the
// storage load again while two other accounts keep 8 requests open each to an AI server that
// answers only after 8 s (under the client's 10 s time-out) and a third account makes AI calls
// of its own, and reports the ratio of that p99 to the quiet run's and how the third account's
// calls ended.
//
//   node bench/web_service_load.mjs [BINARY] [SECONDS] [CLIENTS] [--memory] [--workers N] [--slow-provider]
//
// The service runs in test mode on a database file in a temporary folder (WAL, readers in
// parallel, as it runs for the interface); --memory measures the in-memory test database, which
// has a single connection. The clients are spread over worker threads so that one event loop
// is not the ceiling; the client's CPU is reported so that this can be checked.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import http from "node:http";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";

const kTimeoutMs = 10_000;

function request(agent, port, method, path, body, token) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : JSON.stringify(body);
    const req = http.request(
      { host: "127.0.0.1", port, method, path: `/api/larkspan${path}`, agent, timeout: kTimeoutMs,
        headers: { ...(data ? { "Content-Type": "application/json" } : {}),
                   ...(token ? { Authorization: `Bearer ${token}` } : {}) } },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString() }));
        res.on("error", reject);
      });
    req.on("timeout", () => req.destroy(new Error("timed out")));
    req.on("error", reject);
    if (data) req.write(data);
    req.end();
  });
}

// One worker: `clients` loops, each sending its next request when the last one is answered,
// until `end` (a Date.now() value). Answers a sorted Float64Array of latencies in ms.
async function drive({ port, paths, token, clients, end, first }) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: clients });
  let latencies = new Float64Array(1 << 16);
  let count = 0;
  let errors = 0;
  const messages = new Set();
  await Promise.all(Array.from({ length: clients }, async (_, i) => {
    for (let n = first + i; Date.now() < end; n++) {
      const start = process.hrtime.bigint();
      try {
        const r = await request(agent, port, "GET", paths[n % paths.length], undefined, token);
        if (r.status !== 200) {
          errors++;
          messages.add(`HTTP ${r.status}`);
        }
      } catch (e) {
        errors++;
        messages.add(String(e.message ?? e));
      }
      if (count === latencies.length) {
        const bigger = new Float64Array(latencies.length * 2);
        bigger.set(latencies);
        latencies = bigger;
      }
      latencies[count++] = Number(process.hrtime.bigint() - start) / 1e6;
    }
  }));
  agent.destroy();
  return { latencies: latencies.slice(0, count), errors, messages: [...messages].slice(0, 5) };
}

if (!isMainThread) {
  parentPort.postMessage(await drive(workerData));
  process.exit(0);
}

const args = process.argv.slice(2);
const flag = (name) => {
  const at = args.indexOf(name);
  if (at < 0) return undefined;
  const [, value] = args.splice(at, 2);
  return value;
};
const memory = args.includes("--memory");
if (memory) args.splice(args.indexOf("--memory"), 1);
const slowProvider = args.includes("--slow-provider");
if (slowProvider) args.splice(args.indexOf("--slow-provider"), 1);
const workers = Math.max(1, Number(flag("--workers") ?? Math.min(4, Math.max(1, cpus().length >> 1))));
const binary = args[0] ?? "build/ci/services/web/larkspan-web";
const seconds = Number(args[1] ?? 30);
const clients = Number(args[2] ?? 200);

const port = await new Promise((resolve) => {
  const s = createServer().listen(0, "127.0.0.1", () => {
    const p = s.address().port;
    s.close(() => resolve(p));
  });
});
const dataDir = memory ? undefined : mkdtempSync(join(tmpdir(), "larkspan-web-load-"));
const service = spawn(binary, ["--test", "--port", String(port), ...(dataDir ? ["--data-dir", dataDir] : [])],
                      { stdio: ["ignore", "pipe", process.env.BENCH_SERVICE_LOG ? "inherit" : "ignore"] });
await new Promise((resolve, reject) => {
  service.stdout.on("data", (d) => String(d).includes("listening") && resolve());
  service.on("exit", (code) => reject(new Error(`the service ended with ${code}`)));
});

const setupAgent = new http.Agent({ keepAlive: true });
const call = (method, path, body, token) => request(setupAgent, port, method, path, body, token);
const email = "load@example.com";
const made = JSON.parse((await call("POST", "/test/accounts", { email })).text);
const token = JSON.parse((await call("POST", "/auth/login", { email, password: made.temporaryPassword })).text).token;
await call("PUT", "/auth/password", { currentPassword: made.temporaryPassword, newPassword: "Load test password 1" }, token);
await call("POST", "/projects", { name: "Load", domain: "https://load.example" }, token);
await call("POST", "/test/notifications", { email, count: 50 });
setupAgent.destroy();

// CPU seconds the service has used so far (user + system), from /proc.
function serviceCpu() {
  try {
    const fields = readFileSync(`/proc/${service.pid}/stat`, "utf8").split(") ")[1].split(" ");
    return (Number(fields[11]) + Number(fields[12])) / 100;
  } catch {
    return NaN;
  }
}

async function phase(paths, withToken) {
  const loadBefore = loadavg()[0];
  const cpuBefore = process.cpuUsage();
  const serviceBefore = serviceCpu();
  const end = Date.now() + seconds * 1000;
  const share = (w) => Math.floor(clients / workers) + (w < clients % workers ? 1 : 0);
  let first = 0;
  const runs = [];
  for (let w = 0; w < workers; w++) {
    const data = { port, paths, token: withToken ? token : undefined, clients: share(w), end, first };
    first += share(w);
    runs.push(new Promise((resolve, reject) => {
      const worker = new Worker(new URL(import.meta.url), { workerData: data });
      worker.once("message", resolve);
      worker.once("error", reject);
    }));
  }
  const results = await Promise.all(runs);
  const cpu = process.cpuUsage(cpuBefore);
  const serviceUsed = serviceCpu() - serviceBefore;
  const all = new Float64Array(results.reduce((n, r) => n + r.latencies.length, 0));
  let at = 0;
  for (const r of results) {
    all.set(r.latencies, at);
    at += r.latencies.length;
  }
  all.sort();
  const q = (p) => (all.length ? all[Math.min(all.length - 1, Math.floor(p * all.length))] : 0);
  return {
    requests: all.length,
    errors: results.reduce((n, r) => n + r.errors, 0),
    messages: [...new Set(results.flatMap((r) => r.messages))],
    p50: q(0.5),
    p99: q(0.99),
    clientCpu: (cpu.user + cpu.system) / 1e6 / seconds,
    serviceCpu: serviceUsed / seconds,
    serviceMsPerRequest: (serviceUsed * 1000) / Math.max(all.length, 1),
    loadBefore,
    loadAfter: loadavg()[0],
  };
}

const data = await phase(["/projects", "/notifications"], true);
const peer = await phase(["/health"], false);

// Two other accounts whose AI servers (loopback stand-ins) answer after 8 s; each keeps 8
// generation requests open (the service runs 4 at a time for an account and refuses the rest),
// so together they take every shared provider call. Meanwhile a third account asks its own
// AI server, which answers at once, one call at a time: none of its calls may be refused.
let slow;
if (slowProvider) {
  const held = new Set();
  const aiServer = async (delayMs) => {
    const server = http.createServer((req, res) => {
      held.add(res);
      const timer = setTimeout(() => {
        held.delete(res);
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ model: "stand-in", choices: [{ message: { role: "assistant", content: "late" }, finish_reason: "stop" }] }));
      }, delayMs);
      res.on("close", () => clearTimeout(timer));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    return server;
  };
  const agent = new http.Agent({ keepAlive: true });
  const signedIn = async (email, ai) => {
    const made = JSON.parse((await request(agent, port, "POST", "/test/accounts", { email })).text);
    const token = JSON.parse((await request(agent, port, "POST", "/auth/login", { email, password: made.temporaryPassword })).text).token;
    await request(agent, port, "PUT", "/auth/password", { currentPassword: made.temporaryPassword, newPassword: "Slow test password 1" }, token);
    await request(agent, port, "PUT", "/integrations/ai",
                  { baseUrl: `http://127.0.0.1:${ai.address().port}/v1`, model: "stand-in", timeoutSeconds: 60 }, token);
    return token;
  };
  const slowAi = await aiServer(8_000);
  const fastAi = await aiServer(0);
  const slowTokens = [await signedIn("slow-a@example.com", slowAi), await signedIn("slow-b@example.com", slowAi)];
  const thirdToken = await signedIn("third@example.com", fastAi);
  let stop = false;
  let refused = 0;
  let calls = 0;
  const failures = new Set();
  const statuses = {};
  const loops = slowTokens.flatMap((token) => Array.from({ length: 8 }, async () => {
    while (!stop) {
      try {
        const r = await request(undefined, port, "POST", "/ai/generate", { task: "t" }, token);
        calls++;
        statuses[r.status] = (statuses[r.status] ?? 0) + 1;
        if (r.status !== 200 && r.status !== 429) failures.add(`HTTP ${r.status}: ${r.text.slice(0, 200)}`);
        if (r.status === 429) {
          refused++;
          await new Promise((resolve) => setTimeout(resolve, 500));
        }
      } catch (e) {
        failures.add(String(e.message ?? e));
        await new Promise((resolve) => setTimeout(resolve, 500));
      }
    }
  }));
  const third = { calls: 0, statuses: {}, slowestMs: 0 };
  const thirdLoop = (async () => {
    // The slow accounts' calls are under way first.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    while (!stop) {
      const started = performance.now();
      try {
        const r = await request(agent, port, "POST", "/ai/generate", { task: "t" }, thirdToken);
        third.calls++;
        third.statuses[r.status] = (third.statuses[r.status] ?? 0) + 1;
        third.slowestMs = Math.max(third.slowestMs, performance.now() - started);
      } catch (e) {
        third.statuses[String(e.message ?? e)] = (third.statuses[String(e.message ?? e)] ?? 0) + 1;
      }
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  })();
  // The slow calls are under way before the load starts.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  slow = await phase(["/projects", "/notifications"], true);
  stop = true;
  for (const res of held) res.destroy();
  await Promise.race([Promise.all([...loops, thirdLoop]), new Promise((resolve) => setTimeout(resolve, 25_000))]);
  agent.destroy();
  slowAi.close();
  fastAi.close();
  slow.slowCalls = calls;
  slow.slowRefused = refused;
  slow.slowFailures = [...failures];
  slow.slowStatuses = statuses;
  slow.third = third;
}
service.kill("SIGTERM");
await new Promise((resolve) => service.once("exit", resolve));
if (dataDir) rmSync(dataDir, { recursive: true, force: true });

const pct = (x) => `${Math.round(x * 100)} %`;
const fmt = (r) =>
  `${r.requests} requests (${Math.round(r.requests / seconds)}/s), ${r.errors} errors, ` +
  `p50 ${r.p50.toFixed(2)} ms, p99 ${r.p99.toFixed(2)} ms; service CPU ${pct(r.serviceCpu)} ` +
  `(${r.serviceMsPerRequest.toFixed(3)} ms a request), client CPU ${pct(r.clientCpu)}; ` +
  `load ${r.loadBefore.toFixed(2)} -> ${r.loadAfter.toFixed(2)}` +
  (r.messages.length ? `; errors: ${r.messages.join(", ")}` : "");
console.log(`clients ${clients} over ${workers} worker threads, ${seconds} s each, ` +
            `${memory ? "in-memory" : "file"} database, ${cpus().length} cores`);
console.log(`/projects + /notifications: ${fmt(data)}`);
console.log(`/health (peer):             ${fmt(peer)}`);
console.log(`p99 ratio storage/peer: ${(data.p99 / Math.max(peer.p99, 0.001)).toFixed(2)}`);
if (slow) {
  const counts = (statuses) => Object.entries(statuses).map(([k, v]) => `${v} × ${k}`).join(", ");
  console.log(`same, two accounts' AI slow: ${fmt(slow)}; their calls answered ${slow.slowCalls} ` +
              `(${counts(slow.slowStatuses)}), ${slow.slowRefused} refused at their bounds` +
              (slow.slowFailures.length ? `; their failures: ${slow.slowFailures.join(", ")}` : ""));
  console.log(`a third account's AI calls meanwhile: ${slow.third.calls} (${counts(slow.third.statuses)}), ` +
              `slowest ${slow.third.slowestMs.toFixed(1)} ms`);
  console.log(`p99 ratio slow-provider/quiet: ${(slow.p99 / Math.max(data.p99, 0.001)).toFixed(2)}`);
}
const thirdOk = !slow || (slow.third.calls > 0 && slow.third.statuses[200] === slow.third.calls);
const ok = data.errors === 0 && data.p99 < 50 && (!slow || slow.errors === 0) && thirdOk;
console.log(ok ? "PASS: no error, p99 under 50 ms" + (slow ? ", every call of the third account answered" : "")
                : "FAIL: errors, p99 at or over 50 ms, or a refused call of the third account");
process.exit(ok ? 0 : 1);
