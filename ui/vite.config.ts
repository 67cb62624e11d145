/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

export default defineConfig({
  plugins: [svelte()],
  build: {
    // The program embeds the output and serves it itself; keep file names stable per content.
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'e2e/**/*.test.ts'],
    // End-to-end checks wait for a real program on a shared machine: a poll ends as soon as its
    // condition holds, so a generous limit costs nothing when things are quick.
    expect: { poll: { timeout: 10_000 } },
  },
});
