// POST /render: one page in a fresh context, its rendered document, errors, accessibility
// findings, the extraction script's value and, when asked, a screenshot.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { ServiceError, badRequest, withTimeout, clip, errorText, parseWebUrl } from './errors.mjs';
import { closeContext } from './browser.mjs';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const DEFAULT_TIMEOUT_S = 30;
const MAX_TIMEOUT_S = 120;
const SETTLE_MS = 5_000;          // longest wait for the network to go quiet after the load
const SCRIPT_MS = 10_000;         // at most, for the extraction script, axe and the screenshot each
const MAX_HTML_CHARS = 16 * 1024 * 1024;
const MAX_RESULT_CHARS = 4 * 1024 * 1024;
const MAX_ERRORS = 100;

export function readRenderRequest(body) {
  if (body === null || typeof body !== 'object' || Array.isArray(body))
    throw badRequest('The request body must be a JSON object');
  const url = parseWebUrl(body.url);
  const userAgent = body.userAgent ?? 'Larkspan/0.1';
  if (typeof userAgent !== 'string') throw badRequest('"userAgent" must be a string');
  let timeout = body.timeout ?? DEFAULT_TIMEOUT_S;
  if (typeof timeout !== 'number' || !Number.isFinite(timeout) || timeout <= 0)
    throw badRequest('"timeout" must be a positive number of seconds');
  timeout = Math.min(timeout, MAX_TIMEOUT_S);
  const headers = body.headers ?? {};
  if (headers === null || typeof headers !== 'object' || Array.isArray(headers))
    throw badRequest('"headers" must be an object of strings');
  for (const [name, value] of Object.entries(headers)) {
    if (typeof value !== 'string') throw badRequest(`Header "${clip(name, 100)}" must be a string`);
    if (!/^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/.test(name)) throw badRequest(`Invalid header name "${clip(name, 100)}"`);
    if (/[\r\n\0]/.test(value)) throw badRequest(`Invalid value for header "${name}"`);
  }
  const script = body.extractionScript ?? null;
  if (script !== null && typeof script !== 'string')
    throw badRequest('"extractionScript" must be a string or null');
  const screenshot = body.screenshot ?? false;
  if (typeof screenshot !== 'boolean') throw badRequest('"screenshot" must be a boolean');
  return { url: url.href, userAgent, timeoutMs: timeout * 1000, headers, script, screenshot };
}

// Runs in the page: the serialised document with its doctype, refused past a size.
const DOCUMENT_SOURCE = `(() => {
  let text = '';
  if (document.doctype) text = new XMLSerializer().serializeToString(document.doctype);
  if (document.documentElement) text += document.documentElement.outerHTML;
  return text.length > ${MAX_HTML_CHARS} ? null : text;
})()`;

const AXE_RUN = `(async () => {
  const results = await window.axe.run(document, { resultTypes: ['violations'] });
  return results.violations.slice(0, 200).map((v) => String(v.id) + ': ' + String(v.help) + ' (' + v.nodes.length + ' elements)');
})()`;

// The extraction script is the body of an async function; its value comes back as JSON text
// made in the page, so nothing but JSON crosses over and its size is checked before it does.
function extractionSource(script) {
  return `(async () => {
  const value = await (async function () {\n${script}\n})();
  const text = JSON.stringify(value === undefined ? null : value);
  if (text === undefined) return 'null';
  if (text.length > ${MAX_RESULT_CHARS}) throw new Error('the result exceeds ${MAX_RESULT_CHARS} characters');
  return text;
})()`;
}

export async function render(host, request) {
  const started = Date.now();
  const deadline = started + request.timeoutMs;
  const remaining = () => deadline - Date.now();
  const context = await host.newContext({ userAgent: request.userAgent, extraHTTPHeaders: request.headers });
  try {
    const page = await context.newPage();
    const errors = [];
    const noteError = (text) => {
      if (errors.length < MAX_ERRORS) errors.push(clip(text));
    };
    page.on('pageerror', (error) => noteError(error?.message ? `${error.name || 'Error'}: ${error.message}` : String(error)));
    page.on('console', (message) => {
      if (message.type() === 'error') noteError(message.text());
    });

    let response;
    try {
      response = await page.goto(request.url, { waitUntil: 'load', timeout: Math.max(1, remaining()) });
    } catch (error) {
      if (/Timeout/i.test(error?.name) || /Timeout .* exceeded/i.test(String(error?.message)))
        throw new ServiceError(504, `The page did not finish loading within ${request.timeoutMs / 1000} s`);
      throw new ServiceError(502, `The page could not be loaded: ${errorText(error)}`);
    }
    // The network settling is waited for as far as the time allows; a page that polls forever
    // is taken as it is then.
    await page.waitForLoadState('networkidle', { timeout: Math.max(1, Math.min(SETTLE_MS, remaining())) }).catch(() => {});

    const finalUrl = page.url();
    if (!/^https?:/i.test(finalUrl)) throw new ServiceError(502, 'The page left http(s)');
    const status = response ? response.status() : 0;

    let extractionResult = null;
    if (request.script !== null) {
      let text;
      try {
        const limit = Math.max(2_000, Math.min(SCRIPT_MS, remaining()));
        text = await withTimeout(page.evaluate(extractionSource(request.script)), limit,
          () => new ServiceError(504, `The extraction script did not finish within ${Math.round(limit / 1000)} s`));
      } catch (error) {
        if (error instanceof ServiceError) throw error;
        throw new ServiceError(422, `The extraction script failed: ${errorText(error).replace(/^page\.evaluate: /, '')}`);
      }
      try {
        extractionResult = JSON.parse(text);
      } catch {
        throw new ServiceError(422, 'The extraction script did not give a JSON value');
      }
    }

    let accessibilityIssues = [];
    try {
      const found = await withTimeout(
        page.evaluate(AXE_SOURCE).then(() => page.evaluate(AXE_RUN)), SCRIPT_MS, () => new Error('axe timed out'));
      if (Array.isArray(found)) accessibilityIssues = found.filter((t) => typeof t === 'string').map((t) => clip(t));
    } catch {
      // Accessibility findings are extra: a page on which axe cannot run still renders.
    }

    const html = await withTimeout(page.evaluate(DOCUMENT_SOURCE), SCRIPT_MS,
      () => new ServiceError(504, 'The page did not give its document in time'));
    if (typeof html !== 'string')
      throw new ServiceError(502, `The rendered document exceeds ${MAX_HTML_CHARS} characters`);

    const output = {
      html,
      finalUrl,
      status,
      javascriptErrors: errors.slice(),
      accessibilityIssues,
      extractionResult,
    };
    if (request.screenshot) {
      const png = await withTimeout(page.screenshot({ type: 'png', timeout: SCRIPT_MS }), SCRIPT_MS + 1000,
        () => new ServiceError(504, 'The screenshot was not taken in time'));
      output.screenshotDataUrl = `data:image/png;base64,${png.toString('base64')}`;
    }
    return output;
  } finally {
    await closeContext(context);
  }
}
