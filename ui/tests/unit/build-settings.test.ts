import { expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import {
  readProjectVersion,
  readSettingsDefault,
  resolveProgramVersion,
  resolveShopBaseUrl,
} from '../../tooling/build-settings';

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

const project = `cmake_minimum_required(VERSION 3.25)
project(velmora_scanner VERSION 2.13.4 LANGUAGES C CXX)
`;

test.each([
  { name: 'the version from the environment wins', env: { VELMORA_VERSION: '3.0.1' }, expected: '3.0.1' },
  { name: "without it, the project's VERSION", env: {}, expected: '2.13.4' },
])('$name', ({ env, expected }) => {
  expect(resolveProgramVersion(env, () => project)).toBe(expected);
});

test('a project without a VERSION is an error', () => {
  expect(() => resolveProgramVersion({}, () => 'project(velmora_scanner LANGUAGES C CXX)')).toThrow(
    'VELMORA_VERSION is neither in the environment nor in the project() of CMakeLists.txt',
  );
});

test("the project's own CMakeLists.txt holds the version", () => {
  const text = readFileSync(new URL('../../../CMakeLists.txt', import.meta.url), 'utf8');
  expect(readProjectVersion(text)).toMatch(/^\d+\.\d+\.\d+$/);
});
