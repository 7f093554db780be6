// What the pages take from the build, from the same place as the program takes it, so that each
// value is written down once: the environment the CMake build passes, or else the CMake file that
// holds the default.
import { readFileSync } from 'node:fs';

const settingPattern = /^\s*set\(\s*VELMORA_SHOP_BASE_URL\s+"([^"]*)"\s+CACHE\b/m;
const projectPattern = /^\s*project\(\s*[\w-]+\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)[\s)]/m;

// The shop client trims ASCII white space at both ends; so do we.
function trim(text: string): string {
  return text.replace(/^[ \t\n\v\f\r]+|[ \t\n\v\f\r]+$/g, '');
}

function fromEnvOrDefault(
  name: string,
  env: Record<string, string | undefined>,
  readDefault: () => string | null,
  defaultFile: string,
): string {
  const value = env[name] ?? readDefault();
  if (value === null) {
    throw new Error(`${name} is neither in the environment nor in ${defaultFile}`);
  }
  return value;
}

export function readSettingsDefault(settingsText: string): string | null {
  const match = settingPattern.exec(settingsText);
  return match?.[1] ?? null;
}

export function resolveShopBaseUrl(
  env: Record<string, string | undefined>,
  readSettings: () => string,
): string {
  return trim(
    fromEnvOrDefault(
      'VELMORA_SHOP_BASE_URL',
      env,
      () => readSettingsDefault(readSettings()),
      'cmake/Settings.cmake',
    ),
  );
}

export function shopBaseUrl(settingsPath: string): string {
  return resolveShopBaseUrl(process.env, () => readFileSync(settingsPath, 'utf8'));
}

// The VERSION of the project() command.
export function readProjectVersion(cmakeListsText: string): string | null {
  const match = projectPattern.exec(cmakeListsText);
  return match?.[1] ?? null;
}

export function resolveProgramVersion(
  env: Record<string, string | undefined>,
  readCMakeLists: () => string,
): string {
  return fromEnvOrDefault(
    'VELMORA_VERSION',
    env,
    () => readProjectVersion(readCMakeLists()),
    'the project() of CMakeLists.txt',
  );
}

export function programVersion(cmakeListsPath: string): string {
  return resolveProgramVersion(process.env, () => readFileSync(cmakeListsPath, 'utf8'));
}
