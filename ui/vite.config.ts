/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The build output is embedded into the executable. One script, one style sheet and the font
// files, each named with a content hash; nothing is inlined, so every file is served by path.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: process.env.LARKSPAN_UI_OUT ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        // The style sheet is named after the entry, like the script.
        assetFileNames: (asset) =>
          (asset.names ?? []).some((n) => n.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
  // The strategy worker is a module of its own, served from the same origin as the page (the
  // page's policy allows scripts from 'self' only, so no blob: worker).
  worker: { format: "es" },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    // Component tests render into jsdom, which is slow on a loaded or two-core machine; the
    // default 5 s bound turned slow runs into failures. A hang still fails, after 60 s (a single
    // wait inside a test gives up after 30 s, tests/support/setup.ts).
    testTimeout: 60_000,
    setupFiles: ["tests/support/setup.ts"],
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
  },
});
