// Every route has a document of its own name, all the same small page: the local origin serves
// "/login" from "login.html", and the router then picks the page from the address.
import { copyFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Plugin } from 'vite';

export const routeDocuments = ['scan.html', 'login.html', 'checkout.html'];

export function pageDocuments(): Plugin {
  return {
    name: 'velmora-page-documents',
    apply: 'build',
    writeBundle(options) {
      const dir = options.dir;
      if (dir === undefined) {
        throw new Error('the build has no output folder');
      }
      for (const name of routeDocuments) {
        copyFileSync(join(dir, 'index.html'), join(dir, name));
      }
    },
  };
}
