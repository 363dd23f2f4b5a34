import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import solid from "vite-plugin-solid";

const require = createRequire(import.meta.url);

// The fonts' licence travels with the font files.
function fontLicence(): Plugin {
  return {
    name: "font-licence",
    apply: "build",
    generateBundle() {
      const licence = readFileSync(require.resolve("@fontsource/fira-sans/LICENSE"));
      this.emitFile({ type: "asset", fileName: "assets/fonts/OFL.txt", source: licence });
    },
  };
}

export default defineConfig({
  plugins: [solid(), fontLicence()],
  build: {
    target: "es2022",
    // The shell embeds every file of dist; inlined data: fonts or scripts would
    // break the security policy, so everything stays a file of its own.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        // Fonts keep their package names so the embedded table stays readable.
        assetFileNames: (info) =>
          (info.names?.[0] ?? "").endsWith(".woff2") ? "assets/fonts/[name][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["test/**/*.test.{ts,tsx}"],
  },
  resolve: { conditions: ["browser"] },
});
