import { defineConfig } from "vitest/config";

// One program at a time: it is a single-instance desktop application under one X display.
export default defineConfig({
  test: {
    include: ["tests/**/*.test.ts"],
    setupFiles: ["lib/failedTest.ts"],
    fileParallelism: false,
    // A flow that launches the program and signs in takes well over a minute on a two-core machine.
    testTimeout: 150_000,
    hookTimeout: 240_000,
    globals: true,
  },
});
