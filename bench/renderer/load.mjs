// Load on the renderer service: 50 renders sent at once against a loopback page, measured
// against the same renders sent one by one in the same run. Reports how many completed or got
// 503, the peak resident memory of the service with its browser processes, /health answers
// during the load, and the machine's load. Run: node bench/renderer/load.mjs [count]
import { readFileSync, readdirSync } from 'node:fs';
import os from 'node:os';
import { startService, startSite } from '../../tests/services/renderer/support.mjs';

const COUNT = Number(process.argv[2] ?? 50);
const SEQUENTIAL = 8;

const PAGE = `<!doctype html><html lang="en"><head><title>Load</title></head><body><main id="app"></main>
<script>
  const app = document.getElementById('app');
  for (let i = 0; i < 400; i++) { const p = document.createElement('p'); p.textContent = 'Row ' + i; app.append(p); }
  setTimeout(() => app.append(document.createElement('img')), 50);
</script></body></html>`;

// The memory of the service's process and every process under it (the browser and its
// helpers): proportional set sizes, so that pages the browser's processes share count once;
// the plain resident sizes, which count them in every process, are given beside.
function treeMemory(rootPid) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const inTree = new Set([rootPid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, ppid] of parents) if (!inTree.has(pid) && inTree.has(ppid)) { inTree.add(pid); grew = true; }
  }
  let pss = 0, rss = 0;
  for (const pid of inTree) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      pss += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0) * 1024;
      rss += Number(/^Rss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0) * 1024;
    } catch { /* gone */ }
  }
  return { pss, rss };
}

const site = await startSite({ '/page': PAGE });
const service = await startService();
const render = () => service.post('/render', { url: `${site.base}/page`, timeout: 30 });

try {
  await render();  // the browser is warm for both runs

  let started = Date.now();
  for (let i = 0; i < SEQUENTIAL; i++) {
    const answer = await render();
    if (answer.status !== 200) throw new Error(`sequential render: ${answer.status} ${answer.text}`);
  }
  const sequentialPerSecond = SEQUENTIAL / ((Date.now() - started) / 1000);

  let peak = 0, peakRss = 0;
  const sample = () => {
    const m = treeMemory(service.child.pid);
    peak = Math.max(peak, m.pss);
    peakRss = Math.max(peakRss, m.rss);
  };
  const sampler = setInterval(sample, 200);
  const health = { ok: 0, other: 0, slowestMs: 0 };
  let loading = true;
  const healthLoop = (async () => {
    while (loading) {
      const t = Date.now();
      try {
        const status = await service.health();
        if (status === 200) health.ok += 1; else health.other += 1;
      } catch { health.other += 1; }
      health.slowestMs = Math.max(health.slowestMs, Date.now() - t);
      await new Promise((r) => setTimeout(r, 250));
    }
  })();

  started = Date.now();
  const answers = await Promise.all(Array.from({ length: COUNT }, render));
  const seconds = (Date.now() - started) / 1000;
  loading = false;
  await healthLoop;
  clearInterval(sampler);
  sample();

  const counts = {};
  for (const a of answers) counts[a.status] = (counts[a.status] ?? 0) + 1;
  const completed = counts[200] ?? 0;
  const loadPerSecond = completed / seconds;
  console.log(`renders at once: ${COUNT}; answers by status: ${JSON.stringify(counts)}; wall ${seconds.toFixed(1)} s`);
  console.log(`throughput: ${loadPerSecond.toFixed(2)} renders/s at once vs ${sequentialPerSecond.toFixed(2)} one by one (ratio ${(loadPerSecond / sequentialPerSecond).toFixed(2)})`);
  console.log(`peak memory of the service and its browser: ${(peak / 1024 / 1024).toFixed(0)} MB proportional (limit 1536 MB), ${(peakRss / 1024 / 1024).toFixed(0)} MB summed resident`);
  console.log(`/health during the load: ${health.ok} answered 200, ${health.other} other; slowest ${health.slowestMs} ms`);
  console.log(`machine: ${os.cpus().length} cores, load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  const bad = answers.filter((a) => a.status !== 200 && a.status !== 503);
  if (bad.length || peak > 1536 * 1024 * 1024 || health.other > 0) {
    console.log('FAILED: ' + (bad.length ? `${bad.length} answers neither 200 nor 503` : peak > 1536 * 1024 * 1024 ? 'memory over 1.5 GB' : '/health failed'));
    process.exitCode = 1;
  }
} finally {
  await service.stop();
  await site.stop();
}
