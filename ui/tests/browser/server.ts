// Serves a built site on loopback the way the desktop shell's local origin does: the path, then
// the path with ".html", then with "/index.html", then "index.html".
import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join, normalize } from 'node:path';

const types: Record<string, string> = {
  css: 'text/css',
  html: 'text/html',
  js: 'text/javascript',
  json: 'application/json',
  png: 'image/png',
  svg: 'image/svg+xml',
};

async function firstFound(root: string, path: string): Promise<{ bytes: Buffer; file: string }> {
  const asset = path.replace(/^\/+/, '').replace(/\/+$/, '') || 'index.html';
  for (const candidate of [asset, asset + '.html', asset + '/index.html', 'index.html']) {
    const file = normalize(join(root, candidate));
    if (!file.startsWith(root)) continue;
    try {
      return { bytes: await readFile(file), file };
    } catch {
      // Next fall-back.
    }
  }
  throw new Error('the site has no index.html');
}

export interface SiteServer {
  origin: string;
  close(): Promise<void>;
}

export async function serveSite(root: string): Promise<SiteServer> {
  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://localhost').pathname);
    firstFound(root, path).then(
      ({ bytes, file }) => {
        const extension = file.slice(file.lastIndexOf('.') + 1);
        response.writeHead(200, { 'Content-Type': types[extension] ?? 'text/html' });
        response.end(bytes);
      },
      (error: unknown) => {
        response.writeHead(500);
        response.end(String(error));
      },
    );
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
