import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startService, startSite, root } from './support.mjs';

const APP = `<!doctype html>
<html lang="en"><head><title>Built by script</title></head>
<body><main><div id="app"></div><img src="/pixel.png"></main>
<script>
  const app = document.getElementById('app');
  for (const text of ['First', 'Second']) { const p = document.createElement('p'); p.textContent = text; app.append(p); }
  console.error('console says no');
  setTimeout(() => { throw new Error('uncaught oops'); }, 0);
</script></body></html>`;

const EXTRACT = `<!doctype html>
<html lang="en"><head><title>Shop</title></head><body><main>
<h1>Products</h1>
<ul id="items"><li>Alpha</li><li>Beta</li></ul>
<span data-sku="A-1"></span><span data-sku="B-2"></span>
<div id="app"></div>
<script>for (let i = 0; i < 2; i++) document.getElementById('app').append(document.createElement('p'));</script>
</main></body></html>`;

const FILE_PROBE = `<!doctype html><html lang="en"><head><title>Probe</title></head><body>
<iframe src="file:///etc/hostname" title="f"></iframe><img src="file:///etc/hostname" alt="x">
<script>
  fetch('file:///etc/hostname').then((r) => r.text()).then((t) => { document.body.dataset.got = t; }, () => {});
  setTimeout(() => { location.href = 'file:///etc/passwd'; }, 10);
</script></body></html>`;

let service;
let site;

before(async () => {
  site = await startSite({
    '/app': APP,
    '/extract': EXTRACT,
    '/file-probe': FILE_PROBE,
    '/old': (req, res) => { res.writeHead(302, { location: '/app' }); res.end(); },
    '/to-file': (req, res) => { res.writeHead(302, { location: 'file:///etc/passwd' }); res.end(); },
    '/gone': (req, res) => { res.writeHead(404, { 'content-type': 'text/html' }); res.end('<!doctype html><title>Gone</title><p>gone'); },
    '/stall': (req, res, site) => site.hold(),
    '/pixel.png': (req, res) => { res.writeHead(204); res.end(); },
  });
  service = await startService();
});

after(async () => {
  await service?.stop();
  await site?.stop();
});

test('a page built by JavaScript comes back rendered, with its errors and accessibility findings', async () => {
  const answer = await service.post('/render', {
    url: `${site.base}/app`,
    userAgent: 'Larkspan-Test/1',
    timeout: 20,
    headers: { 'X-Larkspan': 'yes' },
    extractionScript: null,
  });
  assert.equal(answer.status, 200, answer.text);
  const out = answer.json;
  assert.match(out.html, /^<!DOCTYPE html><html lang="en">/);
  assert.match(out.html, /<div id="app"><p>First<\/p><p>Second<\/p><\/div>/);
  assert.equal(out.finalUrl, `${site.base}/app`);
  assert.equal(out.status, 200);
  assert.ok(out.javascriptErrors.includes('console says no'), out.javascriptErrors.join('\n'));
  assert.ok(out.javascriptErrors.includes('Error: uncaught oops'), out.javascriptErrors.join('\n'));
  assert.ok(out.accessibilityIssues.some((t) => /^image-alt: .+ \(1 elements\)$/.test(t)), out.accessibilityIssues.join('\n'));
  assert.equal(out.extractionResult, null);
  assert.ok(!('screenshotDataUrl' in out), 'no screenshot key unless asked');
  const seen = site.requests.find((r) => r.url === '/app');
  assert.equal(seen.headers['user-agent'], 'Larkspan-Test/1');
  assert.equal(seen.headers['x-larkspan'], 'yes');
});

test("the core's extraction script gives its values for css, xpath, regex and javascript rules", async () => {
  const script = readFileSync(path.join(root, 'tests/fixtures/renderer/extraction_script.js'), 'utf8');
  const answer = await service.post('/render', { url: `${site.base}/extract`, timeout: 20, extractionScript: script });
  assert.equal(answer.status, 200, answer.text);
  assert.deepEqual(answer.json.extractionResult, {
    heading: 'Products',
    items: 'Alpha | Beta',
    sku: 'A-1 | B-2',
    built: '2 paragraphs',
  });
});

test('redirects end at the final page, and the status is the final document\'s', async () => {
  const moved = await service.post('/render', { url: `${site.base}/old`, timeout: 20 });
  assert.equal(moved.json.finalUrl, `${site.base}/app`);
  assert.equal(moved.json.status, 200);
  const gone = await service.post('/render', { url: `${site.base}/gone`, timeout: 20 });
  assert.equal(gone.status, 200, gone.text);
  assert.equal(gone.json.status, 404);
});

test('a screenshot comes back as a PNG data URL when asked', async () => {
  const answer = await service.post('/render', { url: `${site.base}/app`, userAgent: 'Larkspan/0.1', timeout: 20, screenshot: true });
  assert.equal(answer.status, 200, answer.text);
  const prefix = 'data:image/png;base64,';
  assert.ok(answer.json.screenshotDataUrl.startsWith(prefix));
  const png = Buffer.from(answer.json.screenshotDataUrl.slice(prefix.length), 'base64');
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
});

test('nothing but http and https is loaded, as a page, a subresource or a redirect target', async () => {
  for (const url of ['file:///etc/passwd', 'ftp://127.0.0.1/', 'javascript:alert(1)', 'data:text/html,hi', 'about:blank']) {
    const answer = await service.post('/render', { url });
    assert.equal(answer.status, 400, url);
  }
  const hostname = readFileSync('/etc/hostname', 'utf8').trim();
  const probe = await service.post('/render', { url: `${site.base}/file-probe`, timeout: 10 });
  assert.equal(probe.status, 200, probe.text);
  assert.equal(probe.json.finalUrl, `${site.base}/file-probe`);
  assert.ok(!probe.json.html.includes('data-got'), 'a file: fetch must fail');
  if (hostname) assert.ok(!probe.json.html.includes(hostname));
  const redirected = await service.post('/render', { url: `${site.base}/to-file`, timeout: 10 });
  assert.equal(redirected.status, 502, redirected.text.slice(0, 200));
  assert.match(redirected.text, /could not be loaded/);
});

function rawRequest(port, { method = 'POST', path: target = '/render', headers = {}, body = '' }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, text, type: res.headers['content-type'] }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

test('bad requests get a 4xx answer with a plain-text reason', async () => {
  const cases = [
    { what: 'not JSON', body: '{"url":', status: 400, reason: /not JSON/ },
    { what: 'not an object', body: '[1]', status: 400, reason: /JSON object/ },
    { what: 'no url', body: '{}', status: 400, reason: /Missing "url"/ },
    { what: 'relative url', body: '{"url":"/app"}', status: 400, reason: /absolute/ },
    { what: 'header of another type', body: JSON.stringify({ url: site.base, headers: { a: 1 } }), status: 400, reason: /Header "a"/ },
    { what: 'timeout of another type', body: JSON.stringify({ url: site.base, timeout: 'soon' }), status: 400, reason: /timeout/ },
    { what: 'wrong method', method: 'GET', status: 405, reason: /Method/ },
    { what: 'unknown path', path: '/nope', status: 404, reason: /Not found/ },
    { what: 'another origin', headers: { origin: 'https://evil.test' }, body: '{}', status: 403, reason: /web pages/ },
    { what: 'a rebound host name', headers: { host: 'rebind.evil.test:18081' }, body: '{}', status: 403, reason: /loopback/ },
    { what: 'an oversized body', headers: { 'content-length': String(5 * 1024 * 1024) }, status: 413, reason: /exceeds/ },
  ];
  for (const c of cases) {
    const answer = await rawRequest(service.port, { ...c, headers: { 'content-type': 'application/json', ...(c.headers ?? {}) } });
    assert.equal(answer.status, c.status, `${c.what}: ${answer.text}`);
    assert.match(answer.text, c.reason, c.what);
    assert.match(answer.type, /^text\/plain/, c.what);
  }
});

test('a throwing script, a looping script and a page that never loads each fail within their bound', async () => {
  const thrown = await service.post('/render', { url: `${site.base}/app`, timeout: 10, extractionScript: 'throw new Error("bad rule")' });
  assert.equal(thrown.status, 422);
  assert.match(thrown.text, /bad rule/);

  let started = Date.now();
  const looped = await service.post('/render', { url: `${site.base}/app`, timeout: 3, extractionScript: 'while (true) {}' });
  assert.equal(looped.status, 504, looped.text);
  assert.match(looped.text, /extraction script did not finish/);
  assert.ok(Date.now() - started < 9_000, `took ${Date.now() - started} ms`);

  started = Date.now();
  const stalled = await service.post('/render', { url: `${site.base}/stall`, timeout: 2 });
  assert.equal(stalled.status, 504, stalled.text);
  assert.match(stalled.text, /did not finish loading within 2 s/);
  assert.ok(Date.now() - started < 6_000, `took ${Date.now() - started} ms`);

  assert.equal(await service.health(), 200);
  const fine = await service.post('/render', { url: `${site.base}/app`, timeout: 10 });
  assert.equal(fine.status, 200);
});

test('the service answers on ::1 too and logs one line per request without secrets', async () => {
  const six = await fetch(`http://[::1]:${service.port}/health`);
  assert.equal(six.status, 200);
  assert.equal(await six.text(), 'ok');
  assert.match(service.log(), /^\S+Z POST \/render 200 \d+ms$/m);
  assert.match(service.log(), /^\S+Z GET \/health 200 \d+ms$/m);
});

test('a browser that dies is started again on the next request', async () => {
  const children = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(service.child.pid)], { encoding: 'utf8' })
    .split('\n').map((l) => l.trim().split(/\s+/)).filter(([, name]) => /chrom/.test(name ?? ''));
  assert.ok(children.length > 0, 'the browser runs under the service');
  for (const [pid] of children) process.kill(Number(pid), 'SIGKILL');
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline && service.log().indexOf('browser exited') < 0) await new Promise((r) => setTimeout(r, 100));
  const answer = await service.post('/render', { url: `${site.base}/app`, timeout: 20 });
  assert.equal(answer.status, 200, answer.text);
  assert.equal(await service.health(), 200);
});

test('with every page busy and the queue full, further requests get 503', async () => {
  const slow = await startSite({
    '/slow': (req, res) => setTimeout(() => { res.writeHead(200, { 'content-type': 'text/html' }); res.end('<!doctype html><title>s</title>'); }, 1500),
  });
  const small = await startService({ RENDERER_PAGES: '1', RENDERER_QUEUE: '1' });
  try {
    const answers = await Promise.all([0, 1, 2].map(() => small.post('/render', { url: `${slow.base}/slow`, timeout: 10 })));
    const statuses = answers.map((a) => a.status).sort();
    assert.deepEqual(statuses, [200, 200, 503], answers.map((a) => a.text.slice(0, 80)).join('\n'));
    assert.match(answers.find((a) => a.status === 503).text, /busy/);
  } finally {
    await small.stop();
    await slow.stop();
  }
});
