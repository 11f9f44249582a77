// POST /capture-session: a scripted browser login in a fresh context, answering the cookies
// the browser holds at its end and a screenshot of the last page.
import { ServiceError, badRequest, withTimeout, sleep, clip, errorText, parseWebUrl } from './errors.mjs';
import { closeContext } from './browser.mjs';

const MAX_ACTIONS = 30;
const CAPTURE_MS = 55_000;   // the whole capture; the application waits 60 s
const ACTION_MS = 15_000;    // one action, and the first load
const MAX_TEXT = 100_000;

function text(action, key, n) {
  const value = action[key];
  if (typeof value !== 'string' || value === '') throw badRequest(`Action ${n} (${action.type}) needs "${key}"`);
  if (value.length > MAX_TEXT) throw badRequest(`Action ${n}: "${key}" is too long`);
  return value;
}

export function readCaptureRequest(body) {
  if (body === null || typeof body !== 'object' || Array.isArray(body))
    throw badRequest('The request body must be a JSON object');
  const url = parseWebUrl(body.url);
  if (!Array.isArray(body.actions)) throw badRequest('"actions" must be a list');
  if (body.actions.length > MAX_ACTIONS) throw badRequest(`A session may contain at most ${MAX_ACTIONS} actions`);
  const actions = body.actions.map((action, index) => {
    const n = index + 1;
    if (action === null || typeof action !== 'object' || Array.isArray(action))
      throw badRequest(`Action ${n} must be an object`);
    switch (action.type) {
      case 'fill':
        return { type: 'fill', selector: text(action, 'selector', n), value: typeof action.value === 'string' ? action.value : '' };
      case 'click':
      case 'waitFor':
        return { type: action.type, selector: text(action, 'selector', n) };
      case 'press':
        return { type: 'press', selector: text(action, 'selector', n), key: text(action, 'key', n) };
      case 'navigate':
        return { type: 'navigate', url: parseWebUrl(action.url, `url of action ${n}`).href };
      case 'wait': {
        const ms = action.ms;
        if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0)
          throw badRequest(`Action ${n} (wait) needs "ms", a number of milliseconds`);
        return { type: 'wait', ms };
      }
      default:
        throw badRequest(`Action ${n} uses unsupported type "${clip(String(action.type), 40)}"`);
    }
  });
  return { url: url.href, actions };
}

function describe(action) {
  return action.selector ? `${action.type} ${clip(action.selector, 80)}` : action.type;
}

export async function captureSession(host, { url, actions }) {
  const deadline = Date.now() + CAPTURE_MS;
  const bound = () => Math.max(1, Math.min(ACTION_MS, deadline - Date.now()));
  const context = await host.newContext({});
  try {
    const page = await context.newPage();
    try {
      await page.goto(url, { waitUntil: 'load', timeout: bound() });
    } catch (error) {
      throw new ServiceError(502, `The login page could not be loaded: ${errorText(error)}`);
    }
    for (const [index, action] of actions.entries()) {
      if (Date.now() >= deadline)
        throw new ServiceError(504, `The capture ran out of its ${CAPTURE_MS / 1000} s before action ${index + 1}`);
      const timeout = bound();
      try {
        switch (action.type) {
          case 'fill': await page.fill(action.selector, action.value, { timeout }); break;
          case 'click': await page.click(action.selector, { timeout }); break;
          case 'waitFor': await page.waitForSelector(action.selector, { timeout }); break;
          case 'press': await page.press(action.selector, action.key, { timeout }); break;
          case 'navigate': await page.goto(action.url, { waitUntil: 'load', timeout }); break;
          case 'wait': await sleep(Math.min(action.ms, deadline - Date.now())); break;
        }
      } catch (error) {
        throw new ServiceError(422, `Action ${index + 1} (${describe(action)}) failed: ${errorText(error)}`);
      }
    }
    // A click that submits a form starts a navigation; give it the time that is left to land.
    await page.waitForLoadState('load', { timeout: bound() }).catch(() => {});
    const finalUrl = page.url();
    const cookies = (await context.cookies()).map((c) => ({ name: c.name, value: c.value, domain: c.domain }));
    let screenshotDataUrl = '';
    try {
      const png = await withTimeout(page.screenshot({ type: 'png', timeout: 10_000 }), 11_000, () => new Error('screenshot'));
      screenshotDataUrl = `data:image/png;base64,${png.toString('base64')}`;
    } catch {
      // The cookies are what the capture is for; a page that cannot be pictured keeps them.
    }
    return { finalUrl, cookies, screenshotDataUrl };
  } finally {
    await closeContext(context);
  }
}
