// POST /lighthouse: a Lighthouse audit with the mobile strategy, in a Chromium of its own
// (the same executable) so that its throttling and storage resets never touch render pages.
import lighthouse from 'lighthouse';
import { launch } from 'chrome-launcher';
import { ServiceError, badRequest, withTimeout, errorText, parseWebUrl } from './errors.mjs';

const AUDIT_MS = 150_000;  // the application waits 180 s

export function readLighthouseRequest(body) {
  if (body === null || typeof body !== 'object' || Array.isArray(body))
    throw badRequest('The request body must be a JSON object');
  return { url: parseWebUrl(body.url).href };
}

export async function runLighthouse(executablePath, { url }) {
  let chrome;
  try {
    chrome = await withTimeout(
      launch({
        chromePath: executablePath,
        chromeFlags: ['--headless=new', '--no-sandbox', '--disable-dev-shm-usage', '--no-first-run'],
        logLevel: 'silent',
      }),
      30_000,
      () => new ServiceError(503, 'The Lighthouse browser did not start in time'),
    );
  } catch (error) {
    if (error instanceof ServiceError) throw error;
    throw new ServiceError(503, `The Lighthouse browser could not be started: ${errorText(error)}`);
  }
  try {
    const run = lighthouse(url, { port: chrome.port, output: 'html', logLevel: 'silent', formFactor: 'mobile' });
    const result = await withTimeout(run, AUDIT_MS,
      () => new ServiceError(504, `The Lighthouse audit did not finish within ${AUDIT_MS / 1000} s`));
    if (!result || !result.lhr) throw new ServiceError(502, 'Lighthouse gave no result');
    const runtimeError = result.lhr.runtimeError;
    if (runtimeError && runtimeError.code)
      throw new ServiceError(502, `Lighthouse could not audit the page: ${runtimeError.code}: ${runtimeError.message ?? ''}`);
    const report = Array.isArray(result.report) ? result.report[0] : result.report;
    return { lighthouseResult: result.lhr, reportHtml: typeof report === 'string' ? report : '' };
  } catch (error) {
    if (error instanceof ServiceError) throw error;
    throw new ServiceError(502, `Lighthouse failed: ${errorText(error)}`);
  } finally {
    try { chrome.kill(); } catch { /* already gone */ }
  }
}
