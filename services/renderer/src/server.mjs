// The HTTP front of the renderer service: loopback listeners, request checks, routing, one
// log line per request.
import http from 'node:http';
import { createHash, timingSafeEqual } from 'node:crypto';
import { Worker } from 'node:worker_threads';
import { ServiceError, withTimeout, errorText } from './errors.mjs';
import { BrowserHost, Slots } from './browser.mjs';
import { readRenderRequest, render } from './render.mjs';
import { readPacRequest, PAC_LIMIT_MS } from './pac.mjs';
import { readCaptureRequest, captureSession } from './session.mjs';
import { readLighthouseRequest, runLighthouse } from './lighthouse.mjs';

const MAX_BODY_BYTES = 4 * 1024 * 1024;
const BODY_READ_MS = 15_000;
const LOOPBACK_HOST = /^(localhost|127\.0\.0\.1|\[::1\])(:\d{1,5})?$/i;

function digest(text) {
  return createHash('sha256').update(text).digest();
}

// The Lighthouse token check: equal-length digests compared in constant time.
export function bearerMatches(header, token) {
  if (typeof header !== 'string') return false;
  return timingSafeEqual(digest(header), digest(`Bearer ${token}`));
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    if (Number.isFinite(declared) && declared > MAX_BODY_BYTES) {
      reject(new ServiceError(413, `The request body exceeds ${MAX_BODY_BYTES} bytes`));
      return;
    }
    const chunks = [];
    let size = 0;
    const timer = setTimeout(() => reject(new ServiceError(408, 'The request body did not arrive in time')), BODY_READ_MS);
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        clearTimeout(timer);
        reject(new ServiceError(413, `The request body exceeds ${MAX_BODY_BYTES} bytes`));
        req.pause();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => { clearTimeout(timer); resolve(Buffer.concat(chunks).toString('utf8')); });
    req.on('error', (error) => { clearTimeout(timer); reject(error); });
  });
}

async function readJson(req) {
  const text = await readBody(req);
  try {
    return JSON.parse(text);
  } catch (error) {
    throw new ServiceError(400, `The request body is not JSON: ${errorText(error)}`);
  }
}

function runPacWorker(request) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./pac_worker.mjs', import.meta.url), {
      workerData: request,
      resourceLimits: { maxOldGenerationSizeMb: 128 },
    });
    // The sandbox cuts the script at its limit; this cut also covers starting the thread and a
    // helper that does not come back.
    const timer = setTimeout(() => {
      worker.terminate();
      reject(new ServiceError(504, `The PAC script did not finish within ${PAC_LIMIT_MS / 1000} s`));
    }, PAC_LIMIT_MS + 1500);
    worker.once('message', (message) => {
      clearTimeout(timer);
      worker.terminate();
      if (message.answer) resolve(message.answer);
      else reject(new ServiceError(message.status, message.message));
    });
    worker.once('error', (error) => {
      clearTimeout(timer);
      reject(new ServiceError(500, `The PAC evaluation failed: ${errorText(error)}`));
    });
  });
}

export function createService(options) {
  const log = options.log ?? ((line) => process.stdout.write(line + '\n'));
  const host = new BrowserHost({ executablePath: options.executablePath, log });
  const pages = new Slots(options.pages ?? 4, options.queue ?? 32, options.queueWaitMs ?? 30_000);
  const pacSlots = new Slots(4, 32, 10_000);
  const audits = new Slots(1, 1, 20_000);
  const token = typeof options.token === 'string' && options.token.trim() !== '' ? options.token : null;

  const routes = {
    'GET /health': async () => {
      if (!host.usable()) {
        try {
          await withTimeout(host.get(), 15_000, () => new Error('launch timed out'));
        } catch (error) {
          throw new ServiceError(503, `Browser is not available: ${errorText(error)}`);
        }
      }
      return 'ok';
    },
    'POST /render': async (req) => {
      const request = readRenderRequest(await readJson(req));
      // Each step inside has its own bound; this one also covers a browser that stops answering.
      return pages.run(() => withTimeout(render(host, request), request.timeoutMs + 45_000,
        () => new ServiceError(504, 'The browser did not answer in time')));
    },
    'POST /resolve-pac': async (req) => {
      const request = readPacRequest(await readJson(req));
      return pacSlots.run(() => runPacWorker(request));
    },
    'POST /capture-session': async (req) => {
      const request = readCaptureRequest(await readJson(req));
      return pages.run(() => withTimeout(captureSession(host, request), 58_000,
        () => new ServiceError(504, 'The browser did not answer in time')));
    },
    'POST /lighthouse': async (req) => {
      if (token !== null && !bearerMatches(req.headers.authorization, token))
        throw new ServiceError(401, 'A valid bearer token is required');
      const request = readLighthouseRequest(await readJson(req));
      return audits.run(() => runLighthouse(options.executablePath, request));
    },
  };

  async function handle(req, res) {
    const started = Date.now();
    const path = (req.url ?? '/').split('?')[0];
    let status = 500;
    let body;
    let type = 'text/plain; charset=utf-8';
    try {
      // Only local programs may use the service: a page in a browser that points a rebound
      // name at this port, or posts to it from another origin, is refused.
      if (!LOOPBACK_HOST.test(req.headers.host ?? '')) throw new ServiceError(403, 'Only loopback host names are served');
      if (req.headers.origin !== undefined) throw new ServiceError(403, 'Requests from web pages are refused');
      const route = routes[`${req.method} ${path}`];
      if (!route) {
        const known = Object.keys(routes).some((key) => key.endsWith(` ${path}`));
        throw new ServiceError(known ? 405 : 404, known ? 'Method not allowed' : 'Not found');
      }
      const result = await route(req);
      status = 200;
      if (typeof result === 'string') body = result;
      else { body = JSON.stringify(result); type = 'application/json'; }
    } catch (error) {
      if (error instanceof ServiceError) {
        status = error.status;
        body = error.message;
      } else {
        status = 500;
        body = `Internal error: ${errorText(error)}`;
      }
    }
    if (!res.headersSent && !res.destroyed) {
      const headers = { 'content-type': type, 'content-length': Buffer.byteLength(body), 'cache-control': 'no-store' };
      // A body refused half-way is not read any further: the connection ends with the answer.
      if (!req.complete) headers.connection = 'close';
      res.writeHead(status, headers);
      res.end(body);
    }
    const shown = path.length > 200 ? path.slice(0, 200) + '…' : path;
    log(`${new Date(started).toISOString()} ${req.method} ${shown.replace(/[^\x21-\x7e]/g, '?')} ${status} ${Date.now() - started}ms`);
  }

  const servers = [];

  return {
    host,
    async listen(port) {
      const open = (address, wanted) => new Promise((resolve, reject) => {
        const server = http.createServer({ requestTimeout: 30_000, headersTimeout: 10_000 }, (req, res) => { handle(req, res); });
        server.once('error', reject);
        server.listen(wanted, address, () => { servers.push(server); resolve(server.address().port); });
      });
      const actual = await open('127.0.0.1', port);
      try {
        await open('::1', actual);
      } catch (error) {
        if (!['EADDRNOTAVAIL', 'EAFNOSUPPORT'].includes(error.code)) throw error;
        log(`IPv6 loopback is not available (${error.code}); serving 127.0.0.1 only`);
      }
      host.get().catch((error) => log(`browser did not start yet: ${error.message}`));
      return actual;
    },
    async close() {
      for (const server of servers) { server.closeAllConnections?.(); server.close(); }
      await host.close();
    },
  };
}
