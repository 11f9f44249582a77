// One Chromium process shared by every request, a bounded number of pages at once with a
// bounded queue, and fresh contexts that load nothing but http and https.
import { chromium } from 'playwright-core';
import { ServiceError, withTimeout, errorText } from './errors.mjs';

const LAUNCH_TIMEOUT_MS = 30_000;

export class Slots {
  constructor(size, queueSize, queueWaitMs) {
    this.size = size;
    this.queueSize = queueSize;
    this.queueWaitMs = queueWaitMs;
    this.busy = 0;
    this.waiting = [];
  }

  // Runs `task` once a slot is free; 503 when the queue is full or the wait is too long.
  async run(task) {
    if (this.busy >= this.size) {
      if (this.waiting.length >= this.queueSize)
        throw new ServiceError(503, 'Renderer is busy: too many requests waiting, try again later');
      await new Promise((resolve, reject) => {
        const entry = { resolve, timer: null };
        entry.timer = setTimeout(() => {
          const at = this.waiting.indexOf(entry);
          if (at >= 0) this.waiting.splice(at, 1);
          reject(new ServiceError(503, 'Renderer is busy: no page became free in time, try again later'));
        }, this.queueWaitMs);
        entry.timer.unref?.();
        this.waiting.push(entry);
      });
    } else {
      this.busy += 1;
    }
    try {
      return await task();
    } finally {
      const next = this.waiting.shift();
      if (next) {
        clearTimeout(next.timer);
        next.resolve();  // the slot passes straight to the next request
      } else {
        this.busy -= 1;
      }
    }
  }
}

export class BrowserHost {
  constructor({ executablePath, log }) {
    this.executablePath = executablePath;
    this.log = log;
    this.browser = null;
    this.launching = null;
  }

  usable() {
    return this.browser !== null && this.browser.isConnected();
  }

  // The running browser, launched when there is none or the last one died.
  async get() {
    if (this.usable()) return this.browser;
    if (!this.launching) {
      this.launching = (async () => {
        try {
          const browser = await chromium.launch({
            executablePath: this.executablePath,
            headless: true,
            timeout: LAUNCH_TIMEOUT_MS,
            args: ['--disable-dev-shm-usage', '--disable-file-system', '--no-first-run'],
          });
          browser.on('disconnected', () => {
            if (this.browser !== browser) return;  // closed on purpose
            this.browser = null;
            this.log('browser exited; it is started again on the next request');
          });
          this.browser = browser;
          return browser;
        } catch (error) {
          throw new ServiceError(503, `Browser could not be started: ${errorText(error)}`);
        } finally {
          this.launching = null;
        }
      })();
    }
    return this.launching;
  }

  // A fresh context in which every request that is not http(s), data or blob is refused,
  // subresources and navigations alike.
  async newContext(options) {
    const browser = await this.get();
    let context;
    try {
      context = await withTimeout(
        browser.newContext({
          viewport: { width: 1280, height: 800 },
          acceptDownloads: false,
          serviceWorkers: 'block',
          ...options,
        }),
        10_000,
        () => new ServiceError(503, 'Browser did not open a new context in time'),
      );
    } catch (error) {
      if (error instanceof ServiceError) throw error;
      if (/Invalid|header/i.test(String(error?.message)))
        throw new ServiceError(400, `Invalid request options: ${errorText(error)}`);
      throw new ServiceError(503, `Browser is not usable: ${errorText(error)}`);
    }
    await context.route(
      (url) => !/^(https?|data|blob):/i.test(url.protocol ?? ''),
      (route) => route.abort('blockedbyclient'),
    );
    return context;
  }

  async close() {
    const browser = this.browser;
    this.browser = null;
    if (browser) await withTimeout(browser.close(), 5_000, () => new Error('close')).catch(() => {});
  }
}

// Closes a context without waiting forever: a page stuck in a script loop cannot hold it.
export async function closeContext(context) {
  if (!context) return;
  await withTimeout(context.close(), 5_000, () => new Error('close timed out')).catch(() => {});
}
