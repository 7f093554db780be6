// The pages hold the shop base URL from the same build setting as the shop client, so the value is
// written down in one place only: the environment of the build, or else the CMake default.
import { readFileSync } from 'node:fs';

const settingPattern = /^\s*set\(\s*VELMORA_SHOP_BASE_URL\s+"([^"]*)"\s+CACHE\b/m;

// The shop client trims ASCII white space at both ends; so do we.
function trim(text: string): string {
  return text.replace(/^[ \t\n\v\f\r]+|[ \t\n\v\f\r]+$/g, '');
}

export function readSettingsDefault(settingsText: string): string | null {
  const match = settingPattern.exec(settingsText);
  return match?.[1] ?? null;
}

export function resolveShopBaseUrl(
  env: Record<string, string | undefined>,
  readSettings: () => string,
): string {
  const fromEnv = env.VELMORA_SHOP_BASE_URL;
  if (fromEnv !== undefined) {
    return trim(fromEnv);
  }
  const fromSettings = readSettingsDefault(readSettings());
  if (fromSettings === null) {
    throw new Error('VELMORA_SHOP_BASE_URL is neither in the environment nor in cmake/Settings.cmake');
  }
  return trim(fromSettings);
}

export function shopBaseUrl(settingsPath: string): string {
  return resolveShopBaseUrl(process.env, () => readFileSync(settingsPath, 'utf8'));
}
