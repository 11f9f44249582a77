// An answer the service gives on purpose: an HTTP status and a plain-text reason.
export class ServiceError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export const badRequest = (message) => new ServiceError(400, message);

// Resolves with `promise`, or rejects with `onTimeout()` once `ms` have passed. The timer never
// keeps the process alive.
export function withTimeout(promise, ms, onTimeout) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(onTimeout()), Math.max(0, ms));
    timer.unref?.();
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Texts coming from pages are cut so that a hostile page cannot grow an answer without bound.
export function clip(text, max = 2000) {
  const s = String(text);
  return s.length > max ? s.slice(0, max) + '…' : s;
}

export function errorText(error) {
  if (error && typeof error.message === 'string') {
    // Playwright appends a multi-line call log; the first line says what happened.
    return clip(error.message.split('\n')[0], 500);
  }
  return clip(String(error), 500);
}

// Only http and https are ever loaded.
export function parseWebUrl(value, what = 'url') {
  if (typeof value !== 'string' || value.trim() === '') throw badRequest(`Missing "${what}"`);
  let url;
  try {
    url = new URL(value);
  } catch {
    throw badRequest(`Invalid "${what}": not an absolute URL`);
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:')
    throw badRequest(`Invalid "${what}": only http and https URLs are loaded`);
  return url;
}
