// Runs one generated extraction script inside a page loaded in Debian's headless Chromium and
// prints the script's result as JSON on standard output.
//   node run_script.mjs <script file> <page file>
// Exits with 77 (and a line on standard error) when playwright-core or Chromium is missing, so
// that the calling test can report a skip instead of a failure.
import { createRequire } from "node:module";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../../..");

function loadPlaywright() {
  const places = [path.join(repo, "ui", "package.json"), path.join(here, "package.json")];
  for (const place of places) {
    try {
      return createRequire(place)("playwright-core");
    } catch {
      // try the next place
    }
  }
  try {
    return createRequire(import.meta.url)("playwright-core");
  } catch {
    return null;
  }
}

const [scriptFile, pageFile] = process.argv.slice(2);
const playwright = loadPlaywright();
if (!playwright) {
  console.error("playwright-core is not installed (run scripts/setup)");
  process.exit(77);
}
const executablePath = process.env.CHROMIUM_PATH || "/usr/bin/chromium";
if (!existsSync(executablePath)) {
  console.error(`no Chromium at ${executablePath}`);
  process.exit(77);
}

const browser = await playwright.chromium.launch({
  executablePath,
  headless: true,
  args: ["--no-sandbox", "--disable-gpu"],
});
try {
  const page = await browser.newPage();
  await page.goto("file://" + path.resolve(pageFile));
  const script = readFileSync(scriptFile, "utf8");
  // The renderer runs the script as the body of an async function; do the same.
  const result = await page.evaluate(`(async () => {${script}\n})()`);
  process.stdout.write(JSON.stringify(result));
} finally {
  await browser.close();
}
