import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService, startSite } from './support.mjs';

const TOKEN = 'lh-token-7f3a';
let service;
let site;

before(async () => {
  site = await startSite({
    '/': '<!doctype html><html lang="en"><head><title>Audit me</title><meta name="viewport" content="width=device-width"></head><body><main><h1>Hello</h1><p>Plain page.</p></main></body></html>',
  });
  service = await startService({ RENDERER_API_TOKEN: TOKEN });
});

after(async () => {
  await service?.stop();
  await site?.stop();
});

test('without the right bearer token the audit is refused', async () => {
  for (const headers of [{}, { authorization: `Bearer ${TOKEN}x` }, { authorization: TOKEN }, { authorization: `Basic ${TOKEN}` }]) {
    const answer = await service.post('/lighthouse', { url: `${site.base}/` }, headers);
    assert.equal(answer.status, 401, JSON.stringify(headers));
  }
});

test('a mobile audit of a loopback page gives the performance category and an HTML report', async () => {
  const started = Date.now();
  const answer = await service.post('/lighthouse', { url: `${site.base}/` }, { authorization: `Bearer ${TOKEN}` });
  const took = Date.now() - started;
  assert.equal(answer.status, 200, answer.text.slice(0, 500));
  const { lighthouseResult, reportHtml } = answer.json;
  assert.equal(lighthouseResult.configSettings.formFactor, 'mobile');
  assert.equal(lighthouseResult.finalDisplayedUrl, `${site.base}/`);
  assert.equal(typeof lighthouseResult.categories.performance.score, 'number');
  assert.equal(typeof reportHtml, 'string');
  assert.ok(/<!doctype html>/i.test(reportHtml.slice(0, 500)) && reportHtml.trimEnd().endsWith('</html>'), 'a whole HTML document');
  assert.ok(took < 60_000, `took ${took} ms`);
  assert.ok(!service.log().includes(TOKEN), 'the token never reaches the log');
});

test('an audit of a URL that is not http(s) is refused', async () => {
  const answer = await service.post('/lighthouse', { url: 'file:///etc/passwd' }, { authorization: `Bearer ${TOKEN}` });
  assert.equal(answer.status, 400);
});
