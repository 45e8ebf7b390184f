/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { defineConfig, type Plugin } from "vite";
import preact from "@preact/preset-vite";

// The service and web-site addresses are build values, handed over by the
// program's build (a test build may point the staging base at loopback);
// without them the pages keep the release addresses.
const env = (name: string, fallback: string) => JSON.stringify(process.env[name] || fallback);
const buildValues = {
  __TVR_PRODUCTION_API_BASE__: env("TALVORUNA_PRODUCTION_API_BASE", "https://api.talvoruna.com"),
  __TVR_STAGING_API_BASE__: env("TALVORUNA_STAGING_API_BASE", "https://staging-api.talvoruna.com"),
  __TVR_SITE_BASE__: env("TALVORUNA_SITE_BASE", "https://talvoruna.com"),
  __TVR_SUPPORT_EMAIL__: env("TALVORUNA_SUPPORT_EMAIL", "support@talvoruna.com"),
};

// The fonts the pages carry go with their licences (SIL Open Font License):
// each package's licence is a file of the build, "licenses/<font>.txt".
const fontLicences = (fonts: string[]): Plugin => ({
  name: "font-licences",
  apply: "build",
  generateBundle() {
    const require = createRequire(import.meta.url);
    for (const font of fonts) {
      const licence = require.resolve(`@fontsource-variable/${font}/LICENSE`);
      this.emitFile({ type: "asset", fileName: `licenses/${font}.txt`, source: readFileSync(licence, "utf8") });
    }
  },
});

// The build output is embedded into the program; every file stays a file of
// its own (nothing inlined) so that the page server can answer it by path.
export default defineConfig({
  plugins: [preact(), fontLicences(["geist", "source-serif-4"])],
  define: buildValues,
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        codeSplitting: false,
        // The one stylesheet carries the entry's name, like the one script.
        assetFileNames: (info) =>
          info.names.some((n) => n.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/testing/setup.ts"],
    // A page test runs on fake timers and takes well under a second, but on
    // a machine busy with a parallel build it can take several: a test cut
    // off at the default 5 s leaves its pending work running into the next.
    testTimeout: 30_000,
  },
});
