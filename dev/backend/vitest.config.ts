import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['test/**/*.test.ts'],
    // Each file starts its own stand-in on ports chosen by the system; PGlite start-up is the slow part,
    // and on a busy machine more files at once only make every start slower.
    maxWorkers: 3,
    testTimeout: 30_000,
    hookTimeout: 120_000,
  },
})
