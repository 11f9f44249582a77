// POST /resolve-pac: FindProxyForURL of a PAC script, evaluated in a QuickJS sandbox (its own
// WebAssembly heap, no access to this process) with a time limit and a memory limit.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { lookup } from 'node:dns/promises';
import { networkInterfaces } from 'node:os';
import { isIP } from 'node:net';
import { QuickJS } from 'quickjs-wasi';
import { createPacResolver, sandbox as standardHelpers } from 'pac-resolver';
import { ServiceError, badRequest, withTimeout, errorText, parseWebUrl } from './errors.mjs';

const require = createRequire(import.meta.url);
const QUICKJS_MODULE = new WebAssembly.Module(readFileSync(require.resolve('quickjs-wasi/quickjs.wasm')));

export const PAC_LIMIT_MS = 2_000;
const DNS_LIMIT_MS = 1_500;
const MEMORY_LIMIT = 64 * 1024 * 1024;
const MAX_SCRIPT_BYTES = 1024 * 1024;

// Shell-style matching of `*` and `?`, every other character literal. Linear in practice
// (backtracks only to the last star), unlike a regular expression built from the pattern.
export function globMatch(text, pattern) {
  const s = String(text);
  const p = String(pattern);
  let i = 0, j = 0, star = -1, mark = 0;
  while (i < s.length) {
    if (j < p.length && (p[j] === '?' || p[j] === s[i])) {
      i += 1; j += 1;
    } else if (j < p.length && p[j] === '*') {
      star = j; mark = i; j += 1;
    } else if (star >= 0) {
      j = star + 1; mark += 1; i = mark;
    } else {
      return false;
    }
  }
  while (j < p.length && p[j] === '*') j += 1;
  return j === p.length;
}

// The system resolver, bounded: a name that does not resolve in time counts as unresolvable.
async function resolveIPv4(host) {
  const name = String(host);
  if (isIP(name) === 4) return name;
  try {
    const found = await withTimeout(lookup(name, { family: 4 }), DNS_LIMIT_MS, () => new Error('DNS time-out'));
    return found.address;
  } catch {
    return null;
  }
}

function ipv4ToNumber(text) {
  const parts = String(text).split('.');
  if (parts.length !== 4) return null;
  let n = 0;
  for (const part of parts) {
    if (!/^\d{1,3}$/.test(part) || Number(part) > 255) return null;
    n = n * 256 + Number(part);
  }
  return n;
}

// The machine's own first non-internal IPv4 address, read locally (nothing is contacted).
function localAddress() {
  for (const list of Object.values(networkInterfaces())) {
    for (const entry of list ?? []) if (entry.family === 'IPv4' && !entry.internal) return entry.address;
  }
  return '127.0.0.1';
}

const helpers = {
  shExpMatch: (text, pattern) => globMatch(text, pattern),
  dnsResolve: async (host) => resolveIPv4(host),
  isResolvable: async (host) => (await resolveIPv4(host)) !== null,
  isInNet: async (host, pattern, mask) => {
    const address = await resolveIPv4(host);
    const a = ipv4ToNumber(address), p = ipv4ToNumber(pattern), m = ipv4ToNumber(mask);
    if (a === null || p === null || m === null) return false;
    // Unsigned 32-bit arithmetic without bit operators (they are signed in JavaScript).
    let same = true;
    for (let bit = 2 ** 31; bit >= 1; bit /= 2) {
      const mb = Math.floor(m / bit) % 2;
      if (mb && Math.floor(a / bit) % 2 !== Math.floor(p / bit) % 2) { same = false; break; }
    }
    return same;
  },
  myIpAddress: async () => localAddress(),
  alert: () => {},
};

export function readPacRequest(body) {
  if (body === null || typeof body !== 'object' || Array.isArray(body))
    throw badRequest('The request body must be a JSON object');
  if (typeof body.script !== 'string' || body.script.trim() === '') throw badRequest('Missing "script"');
  if (Buffer.byteLength(body.script) > MAX_SCRIPT_BYTES) throw badRequest('The PAC script is too large');
  const url = parseWebUrl(body.url);
  return { script: body.script, url: url.href };
}

export async function resolvePac({ script, url }) {
  const deadline = Date.now() + PAC_LIMIT_MS;
  const cut = () => new ServiceError(504, `The PAC script did not finish within ${PAC_LIMIT_MS / 1000} s`);
  const vm = await QuickJS.create({
    wasm: QUICKJS_MODULE,
    memoryLimit: MEMORY_LIMIT,
    interruptHandler: () => Date.now() > deadline,
  });
  let findProxy;
  try {
    findProxy = createPacResolver(vm, script, { sandbox: { ...standardHelpers, ...helpers } });
  } catch (error) {
    if (Date.now() > deadline) throw cut();
    throw new ServiceError(422, `The PAC script could not be loaded: ${errorText(error)}`);
  }
  let result;
  try {
    result = await withTimeout(findProxy(url), Math.max(0, deadline - Date.now()), cut);
  } catch (error) {
    if (error instanceof ServiceError) throw error;
    if (Date.now() > deadline) throw cut();
    throw new ServiceError(422, `FindProxyForURL failed: ${errorText(error)}`);
  }
  if (typeof result !== 'string')
    throw new ServiceError(422, `FindProxyForURL returned ${result === null ? 'null' : typeof result}, not a string`);
  return { result };
}
