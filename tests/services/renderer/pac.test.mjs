import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService } from './support.mjs';

// Every host here is answered without a DNS query to the outside: IP literals, names the
// rules match first, and localhost.
const SCRIPT = `
function FindProxyForURL(url, host) {
  if (dnsDomainIs(host, ".intranet.test")) return "PROXY intranet:3128";
  if (shExpMatch(url, "http://*.images.test/*")) return "PROXY images:8080; DIRECT";
  if (shExpMatch(host, "a+b.test")) return "PROXY literal:1";
  if (isInNet(host, "10.0.0.0", "255.0.0.0")) return "SOCKS5 ten:1080";
  if (isInNet(host, "127.0.0.0", "255.0.0.0")) return "DIRECT";
  return "PROXY default:80";
}`;

let service;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

test('the standard helpers give the expected proxies', async () => {
  const cases = [
    ['http://www.intranet.test/page', 'PROXY intranet:3128'],
    ['http://cdn.images.test/logo.png', 'PROXY images:8080; DIRECT'],
    ['https://cdn.images.test/logo.png', 'PROXY default:80'],
    ['http://a+b.test/', 'PROXY literal:1'],
    ['http://aab.test/', 'PROXY default:80'],
    ['http://10.20.30.40:8080/', 'SOCKS5 ten:1080'],
    ['http://localhost/', 'DIRECT'],
    ['http://192.0.2.1/', 'PROXY default:80'],
  ];
  for (const [url, expected] of cases) {
    const answer = await service.post('/resolve-pac', { script: SCRIPT, url });
    assert.equal(answer.status, 200, `${url}: ${answer.text}`);
    assert.deepEqual(answer.json, { result: expected }, url);
  }
});

test('a script that spins is cut after 2 s and the service goes on', async () => {
  const started = Date.now();
  const pending = service.post('/resolve-pac', { script: 'function FindProxyForURL(u, h) { while (true) {} }', url: 'http://192.0.2.1/' });
  // The spinning script has a thread of its own: the service keeps answering meanwhile.
  assert.equal(await service.health(), 200);
  const answer = await pending;
  const took = Date.now() - started;
  assert.equal(answer.status, 504, answer.text);
  assert.match(answer.text, /did not finish within 2 s/);
  assert.ok(took >= 1_900 && took < 4_500, `took ${took} ms`);
  const after = await service.post('/resolve-pac', { script: SCRIPT, url: 'http://10.0.0.1/' });
  assert.equal(after.json.result, 'SOCKS5 ten:1080');
});

test('broken scripts and bad requests get a reason', async () => {
  const cases = [
    ['function FindProxyForURL(u, h) { return "DIRECT"', 'http://192.0.2.1/', 422, /could not be loaded/],
    ['var x = 1;', 'http://192.0.2.1/', 422, /FindProxyForURL/],
    ['function FindProxyForURL(u, h) { throw new Error("nope"); }', 'http://192.0.2.1/', 422, /nope/],
    ['function FindProxyForURL(u, h) { return 42; }', 'http://192.0.2.1/', 422, /not a string/],
    ['  ', 'http://192.0.2.1/', 400, /Missing "script"/],
    ['function FindProxyForURL(u, h) { return "DIRECT"; }', 'file:///etc/passwd', 400, /http and https/],
  ];
  for (const [script, url, status, reason] of cases) {
    const answer = await service.post('/resolve-pac', { script, url });
    assert.equal(answer.status, status, `${script}: ${answer.text}`);
    assert.match(answer.text, reason, script);
  }
});

test('the sandbox reaches nothing of the service and costs linear time on hostile patterns', async () => {
  const escape = await service.post('/resolve-pac', {
    script: 'function FindProxyForURL(u, h) { return typeof process + " " + typeof require + " " + typeof globalThis.fetch; }',
    url: 'http://192.0.2.1/',
  });
  assert.deepEqual(escape.json, { result: 'undefined undefined undefined' });
  const hostile = await service.post('/resolve-pac', {
    script: `function FindProxyForURL(u, h) {
      var s = new Array(20000).join("a");
      return shExpMatch(s, "*a*a*a*a*a*a*a*a*a*a*a*a*b") || shExpMatch(s, "(a+)+b") ? "PROXY x:1" : "DIRECT";
    }`,
    url: 'http://192.0.2.1/',
  });
  assert.deepEqual(hostile.json, { result: 'DIRECT' }, hostile.text);
});
