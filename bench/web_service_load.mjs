// Load on the local web service: CLIENTS concurrent clients for SECONDS against /projects and
// /notifications (one signed-in account with a project and 50 notifications), then the same
// against /health as the peer that touches no storage. Reports requests, errors, p50/p99 of
// each, the ratio of the two p99s and the machine's load.
//
//   node bench/web_service_load.mjs [build/ci/services/web/larkspan-web] [SECONDS] [CLIENTS]
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { loadavg, cpus } from "node:os";
import http from "node:http";

const binary = process.argv[2] ?? "build/ci/services/web/larkspan-web";
const seconds = Number(process.argv[3] ?? 30);
const clients = Number(process.argv[4] ?? 200);

const port = await new Promise((resolve) => {
  const s = createServer().listen(0, "127.0.0.1", () => {
    const p = s.address().port;
    s.close(() => resolve(p));
  });
});
const service = spawn(binary, ["--test", "--port", String(port)], { stdio: ["ignore", "pipe", "ignore"] });
await new Promise((resolve) => service.stdout.on("data", (d) => String(d).includes("listening") && resolve()));

const agent = new http.Agent({ keepAlive: true, maxSockets: clients });
function request(method, path, body, token) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : JSON.stringify(body);
    const req = http.request(
      { host: "127.0.0.1", port, method, path: `/api/larkspan${path}`, agent,
        headers: { ...(data ? { "Content-Type": "application/json" } : {}),
                   ...(token ? { Authorization: `Bearer ${token}` } : {}) } },
      (res) => {
        let text = "";
        res.on("data", (c) => (text += c));
        res.on("end", () => resolve({ status: res.statusCode, text }));
      });
    req.on("error", reject);
    if (data) req.write(data);
    req.end();
  });
}

const email = "load@example.com";
const made = JSON.parse((await request("POST", "/test/accounts", { email })).text);
let token = JSON.parse((await request("POST", "/auth/login", { email, password: made.temporaryPassword })).text).token;
await request("PUT", "/auth/password", { currentPassword: made.temporaryPassword, newPassword: "load test password" }, token);
await request("POST", "/projects", { name: "Load", domain: "https://load.example" }, token);
await request("POST", "/test/notifications", { email, count: 50 });

async function run(paths, withToken) {
  const latencies = [];
  let errors = 0;
  const end = Date.now() + seconds * 1000;
  await Promise.all(Array.from({ length: clients }, async (_, i) => {
    for (let n = i; Date.now() < end; n++) {
      const start = process.hrtime.bigint();
      try {
        const r = await request("GET", paths[n % paths.length], undefined, withToken ? token : undefined);
        if (r.status !== 200) errors++;
      } catch {
        errors++;
      }
      latencies.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
  }));
  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))] ?? 0;
  return { requests: latencies.length, errors, p50: at(0.5), p99: at(0.99) };
}

const load = loadavg()[0];
const data = await run(["/projects", "/notifications"], true);
const peer = await run(["/health"], false);
service.kill("SIGTERM");
agent.destroy();
const fmt = (r) => `${r.requests} requests, ${r.errors} errors, p50 ${r.p50.toFixed(2)} ms, p99 ${r.p99.toFixed(2)} ms`;
console.log(`clients ${clients}, ${seconds} s each; load average ${load.toFixed(2)} on ${cpus().length} cores`);
console.log(`/projects + /notifications: ${fmt(data)}`);
console.log(`/health (peer):             ${fmt(peer)}`);
console.log(`p99 ratio storage/peer: ${(data.p99 / Math.max(peer.p99, 0.001)).toFixed(2)}`);
const ok = data.errors === 0 && data.p99 < 50;
console.log(ok ? "PASS: no error, p99 under 50 ms" : "FAIL: errors or p99 at or over 50 ms");
process.exit(ok ? 0 : 1);
