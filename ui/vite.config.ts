import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';
import Icons from 'unplugin-icons/vite';
import { defineConfig } from 'vite';
import { pageDocuments } from './tooling/page-documents.ts';
import { shopBaseUrlSetting, versionSetting } from './tooling/build-settings.ts';

const settings = fileURLToPath(new URL('../cmake/Settings.cmake', import.meta.url));
const project = fileURLToPath(new URL('../CMakeLists.txt', import.meta.url));
// Each CMake build folder builds the pages with its own shop address into a folder of its own.
const outDir = process.env.VELMORA_UI_OUT_DIR || 'build';

export default defineConfig({
  base: '/',
  publicDir: 'static',
  define: {
    __VELMORA_SHOP_BASE_URL__: JSON.stringify(shopBaseUrlSetting.fromBuild(settings)),
    __VELMORA_VERSION__: JSON.stringify(versionSetting.fromBuild(project)),
  },
  plugins: [
    svelte(),
    tailwindcss(),
    // Icons are compiled in from the installed set; nothing is fetched, at build or at run time.
    Icons({ compiler: 'svelte', autoInstall: false }),
    pageDocuments(),
  ],
  build: {
    outDir,
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'es2022',
  },
});
