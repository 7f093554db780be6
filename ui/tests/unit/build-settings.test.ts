import { expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import { readSettingsDefault, resolveShopBaseUrl } from '../../tooling/shop-base-url';

const settings = `# comment
set(VELMORA_APP_IDENTIFIER "com.velmora.scanner" CACHE STRING "id")
set(VELMORA_SHOP_BASE_URL "  https://shop.velmora.example " CACHE STRING
    "Base URL of the shop")
`;

test.each([
  { name: 'the environment wins, trimmed', env: { VELMORA_SHOP_BASE_URL: '\t https://env.example \n' }, expected: 'https://env.example' },
  { name: 'without it, the CMake default, trimmed', env: {}, expected: 'https://shop.velmora.example' },
])('$name', ({ env, expected }) => {
  expect(resolveShopBaseUrl(env, () => settings)).toBe(expected);
});

test('a settings file without the setting is an error', () => {
  expect(() => resolveShopBaseUrl({}, () => 'set(OTHER "x" CACHE STRING "")')).toThrow(
    'VELMORA_SHOP_BASE_URL is neither in the environment nor in cmake/Settings.cmake',
  );
});

test("the project's own settings file holds the default", () => {
  const text = readFileSync(new URL('../../../cmake/Settings.cmake', import.meta.url), 'utf8');
  expect(readSettingsDefault(text)).toMatch(/^https:\/\/[^/\s]+$/);
});
