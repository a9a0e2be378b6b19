import { defineConfig } from "vitest/config";

// One program at a time: it is a single-instance desktop application under one X display.
export default defineConfig({
  test: {
    include: ["tests/**/*.test.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
    globals: true,
  },
});
