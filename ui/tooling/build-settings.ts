// What the pages take from the build, from the same place as the program takes it, so that each
// value is written down once: the environment the CMake build passes, or else the CMake file that
// holds the default.
import { readFileSync } from 'node:fs';

type Env = Record<string, string | undefined>;

class BuildSetting {
  constructor(
    readonly name: string,
    // Its first group is the default.
    private readonly pattern: RegExp,
    private readonly defaultFile: string,
    private readonly clean: (value: string) => string = (value) => value,
  ) {}

  readDefault(fileText: string): string | null {
    return this.pattern.exec(fileText)?.[1] ?? null;
  }

  resolve(env: Env, readDefaultFile: () => string): string {
    const value = env[this.name] ?? this.readDefault(readDefaultFile());
    if (value === null) {
      throw new Error(`${this.name} is neither in the environment nor in ${this.defaultFile}`);
    }
    return this.clean(value);
  }

  // From the build's environment, or else from the file at `defaultPath`.
  fromBuild(defaultPath: string): string {
    return this.resolve(process.env, () => readFileSync(defaultPath, 'utf8'));
  }
}

// The shop client trims ASCII white space at both ends; so do we.
function trim(text: string): string {
  return text.replace(/^[ \t\n\v\f\r]+|[ \t\n\v\f\r]+$/g, '');
}

export const shopBaseUrlSetting = new BuildSetting(
  'VELMORA_SHOP_BASE_URL',
  /^\s*set\(\s*VELMORA_SHOP_BASE_URL\s+"([^"]*)"\s+CACHE\b/m,
  'cmake/Settings.cmake',
  trim,
);

// The VERSION of the project() command.
export const versionSetting = new BuildSetting(
  'VELMORA_VERSION',
  /^\s*project\(\s*[\w-]+\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)[\s)]/m,
  'the project() of CMakeLists.txt',
);
