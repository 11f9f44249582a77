import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService, startSite, readBody } from './support.mjs';

const LOGIN = `<!doctype html><html lang="en"><head><title>Sign in</title></head><body><main>
<form method="post" action="/login">
  <input name="email" aria-label="E-mail"><input name="password" type="password" aria-label="Password">
  <button id="go" type="submit">Sign in</button>
</form></main></body></html>`;

let service;
let site;

before(async () => {
  site = await startSite({
    '/login': async (req, res) => {
      if (req.method === 'GET') { res.writeHead(200, { 'content-type': 'text/html' }); res.end(LOGIN); return; }
      const form = new URLSearchParams(await readBody(req));
      if (form.get('email') === 'ann@example.test' && form.get('password') === 'hunter2') {
        res.writeHead(303, { location: '/dashboard', 'set-cookie': 'session=s3cr3t-42; Path=/; HttpOnly' });
        res.end();
      } else {
        res.writeHead(401, { 'content-type': 'text/html' });
        res.end('<!doctype html><title>No</title><p id="denied">Denied</p>');
      }
    },
    '/dashboard': '<!doctype html><html lang="en"><title>Home</title><main><div id="dashboard">Welcome</div></main></html>',
  });
  service = await startService();
});

after(async () => {
  await service?.stop();
  await site?.stop();
});

test('fill, fill, click and waitFor on a login form give the session cookie', async () => {
  const answer = await service.post('/capture-session', {
    actions: [
      { type: 'fill', selector: 'input[name=email]', value: 'ann@example.test' },
      { type: 'fill', selector: 'input[name=password]', value: 'hunter2' },
      { type: 'click', selector: '#go' },
      { type: 'waitFor', selector: '#dashboard' },
    ],
    url: `${site.base}/login`,
  });
  assert.equal(answer.status, 200, answer.text);
  assert.equal(answer.json.finalUrl, `${site.base}/dashboard`);
  assert.deepEqual(answer.json.cookies, [{ name: 'session', value: 's3cr3t-42', domain: '127.0.0.1' }]);
  assert.match(answer.json.screenshotDataUrl, /^data:image\/png;base64,[A-Za-z0-9+/]+=*$/);
  assert.ok(!service.log().includes('s3cr3t'), 'cookies never reach the log');
});

test('navigate, press and wait drive the same login', async () => {
  const answer = await service.post('/capture-session', {
    actions: [
      { type: 'navigate', url: `${site.base}/login?again=1` },
      { type: 'fill', selector: 'input[name=email]', value: 'ann@example.test' },
      { type: 'fill', selector: 'input[name=password]', value: 'hunter2' },
      { type: 'press', selector: 'input[name=password]', key: 'Enter' },
      { type: 'wait', ms: 200 },
      { type: 'waitFor', selector: '#dashboard' },
    ],
    url: `${site.base}/dashboard`,
  });
  assert.equal(answer.status, 200, answer.text);
  assert.equal(answer.json.cookies[0]?.value, 's3cr3t-42');
});

test('an action on a missing element fails with its number within its bound', async () => {
  const started = Date.now();
  const answer = await service.post('/capture-session', {
    actions: [{ type: 'fill', selector: 'input[name=email]', value: 'x' }, { type: 'click', selector: '#absent' }],
    url: `${site.base}/login`,
  });
  assert.equal(answer.status, 422, answer.text);
  assert.match(answer.text, /^Action 2 \(click #absent\) failed: /);
  assert.ok(Date.now() - started < 20_000);
  assert.equal(await service.health(), 200);
});

test('bad action lists are refused before a page is opened', async () => {
  const url = `${site.base}/login`;
  const cases = [
    [{ actions: [{ type: 'scroll', selector: 'x' }], url }, /unsupported type "scroll"/],
    [{ actions: [{ type: 'click' }], url }, /needs "selector"/],
    [{ actions: [{ type: 'navigate', url: 'file:///etc/passwd' }], url }, /http and https/],
    [{ actions: [{ type: 'wait', ms: 'long' }], url }, /needs "ms"/],
    [{ actions: Array.from({ length: 31 }, () => ({ type: 'wait', ms: 1 })), url }, /at most 30 actions/],
    [{ actions: {}, url }, /must be a list/],
    [{ actions: [], url: 'chrome://settings' }, /http and https/],
  ];
  for (const [body, reason] of cases) {
    const answer = await service.post('/capture-session', body);
    assert.equal(answer.status, 400, answer.text);
    assert.match(answer.text, reason);
  }
});
