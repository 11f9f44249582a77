// Copies the Manrope files of Debian's fonts-manrope into the interface sources before a build,
// named by weight, so the style sheet can refer to them and the build hashes them.
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const source = process.env.LARKSPAN_FONT_DIR ?? "/usr/share/fonts/truetype/manrope";
const target = join(dirname(fileURLToPath(import.meta.url)), "..", "src", "styles", "fonts");
const weights = { 400: "Regular", 500: "Medium", 600: "SemiBold", 700: "Bold", 800: "ExtraBold" };

mkdirSync(target, { recursive: true });
for (const [weight, style] of Object.entries(weights)) {
  const file = join(source, `Manrope-${style}.ttf`);
  if (!existsSync(file)) {
    console.error(`missing ${file} (install fonts-manrope)`);
    process.exit(1);
  }
  copyFileSync(file, join(target, `manrope-${weight}.ttf`));
}
