// Starts the renderer service from the environment: RENDERER_PORT (18081), CHROMIUM_PATH
// (/usr/bin/chromium), RENDERER_PAGES (4), RENDERER_QUEUE (32), RENDERER_API_TOKEN.
import { createService } from './server.mjs';

function whole(name, fallback, min) {
  const raw = process.env[name];
  if (raw === undefined || raw === '') return fallback;
  const n = Number(raw);
  if (!Number.isInteger(n) || n < min) {
    process.stderr.write(`renderer: ${name} must be a whole number of at least ${min}\n`);
    process.exit(2);
  }
  return n;
}

const log = (line) => process.stdout.write(line + '\n');
process.on('unhandledRejection', (error) => log(`unhandled: ${String(error?.message ?? error).split('\n')[0]}`));

const service = createService({
  executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
  pages: whole('RENDERER_PAGES', 4, 1),
  queue: whole('RENDERER_QUEUE', 32, 0),
  token: process.env.RENDERER_API_TOKEN,
  log,
});

try {
  const port = await service.listen(whole('RENDERER_PORT', 18081, 0));
  log(`renderer listening on http://127.0.0.1:${port} and http://[::1]:${port}`);
} catch (error) {
  process.stderr.write(`renderer: cannot listen: ${error.message}\n`);
  process.exit(1);
}

let stopping = false;
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, async () => {
    if (stopping) return;
    stopping = true;
    await service.close();
    process.exit(0);
  });
}
