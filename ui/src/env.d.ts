/// <reference types="svelte" />
/// <reference types="vite/client" />

// Set by the build from the shop client's setting (vite.config.ts).
declare const __VELMORA_SHOP_BASE_URL__: string;
// The program's version, from the project's VERSION (vite.config.ts).
declare const __VELMORA_VERSION__: string;
