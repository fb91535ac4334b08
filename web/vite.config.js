import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";

export default defineConfig({
  plugins: [svelte()],
  // Under Vitest the store's effects must run, so Svelte's client runtime is resolved.
  resolve: process.env.VITEST ? { conditions: ["browser"] } : undefined,
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Every file is embedded in the executable; inlining would only hide fonts inside the CSS.
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        // The host modules keep recognisable names so the embedded table reads plainly.
        chunkFileNames: (chunk) =>
          chunk.name === "invoke" ? "assets/core-[hash].js" : "assets/[name]-[hash].js",
      },
    },
  },
  test: {
    include: ["src/**/*.test.js"],
    environment: "happy-dom",
    // Vitest's own limits, written out so that no one raises them unawares: a hang fails in
    // seconds under the test's name.
    testTimeout: 5_000,
    hookTimeout: 10_000,
  },
});
