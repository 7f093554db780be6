// Builds the pages once into a temporary folder and serves them on loopback for the whole suite.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
import type { TestProject } from 'vitest/node';
import { testShopBaseUrl } from './settings';
import { serveSite } from './server';

declare module 'vitest' {
  export interface ProvidedContext {
    origin: string;
  }
}

export default async function setup(project: TestProject) {
  const outDir = await mkdtemp(join(tmpdir(), 'velmora-ui-'));
  const previous = process.env.VELMORA_SHOP_BASE_URL;
  // Surrounding white space shows that the build trims the setting.
  process.env.VELMORA_SHOP_BASE_URL = `  ${testShopBaseUrl}\n`;
  try {
    await build({ configFile: 'vite.config.ts', logLevel: 'warn', build: { outDir, emptyOutDir: true } });
  } finally {
    if (previous === undefined) delete process.env.VELMORA_SHOP_BASE_URL;
    else process.env.VELMORA_SHOP_BASE_URL = previous;
  }
  const server = await serveSite(outDir);
  project.provide('origin', server.origin);
  return async () => {
    await server.close();
    await rm(outDir, { recursive: true, force: true });
  };
}
