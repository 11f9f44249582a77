// Starts the renderer service as its own process on a free loopback port, and a loopback
// site of fixture pages for it to load.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../../..');
const serviceMain = path.join(root, 'services/renderer/src/main.mjs');

export async function startService(env = {}) {
  const child = spawn(process.execPath, [serviceMain], {
    env: { ...process.env, RENDERER_PORT: '0', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { output += chunk; });
  const port = await new Promise((resolve, reject) => {
    // A loaded machine can take long to start node and the service; one that never answers is
    // killed, or it would keep this test file's process (and the whole run) alive.
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`service did not start within 60 s:\n${output}`));
    }, 60_000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const match = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(output);
      if (match) { clearTimeout(timer); resolve(Number(match[1])); }
    });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`service exited ${code}:\n${output}`)); });
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    port,
    base,
    child,
    log: () => output,
    async post(endpoint, body, headers = {}) {
      const response = await fetch(base + endpoint, {
        method: 'POST',
        headers: { 'content-type': 'application/json', ...headers },
        body: typeof body === 'string' ? body : JSON.stringify(body),
        signal: AbortSignal.timeout(120_000),
      });
      const text = await response.text();
      let json = null;
      try { json = JSON.parse(text); } catch { /* a plain-text reason */ }
      return { status: response.status, text, json, type: response.headers.get('content-type') };
    },
    async health() {
      const response = await fetch(base + '/health', { signal: AbortSignal.timeout(20_000) });
      return response.status;
    },
    async stop() {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 8_000);
      await once(child, 'exit');
      clearTimeout(timer);
    },
  };
}

// routes: path -> (req, res, site) handler, or a page text served as HTML.
export async function startSite(routes) {
  const held = new Set();
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    const route = routes[req.url.split('?')[0]];
    if (route === undefined) { res.writeHead(404, { 'content-type': 'text/html' }); res.end('<!doctype html><title>Missing</title>'); return; }
    if (typeof route === 'string') { res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }); res.end(route); return; }
    route(req, res, { hold: () => held.add(res) });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    requests,
    async stop() {
      for (const res of held) res.destroy();
      server.closeAllConnections();
      server.close();
    },
  };
}

export function readBody(req) {
  return new Promise((resolve) => {
    let text = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { text += chunk; });
    req.on('end', () => resolve(text));
  });
}
