import { expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import { shopBaseUrlSetting, versionSetting } from '../../tooling/build-settings';

const settings = `# comment
set(VELMORA_APP_IDENTIFIER "com.velmora.scanner" CACHE STRING "id")
set(VELMORA_SHOP_BASE_URL "  https://shop.velmora.example " CACHE STRING
    "Base URL of the shop")
`;

const project = `cmake_minimum_required(VERSION 3.25)
project(velmora_scanner VERSION 2.13.4 LANGUAGES C CXX)
`;

test.each([
  { name: 'the environment wins, trimmed', setting: shopBaseUrlSetting, file: settings, env: { VELMORA_SHOP_BASE_URL: '\t https://env.example \n' }, expected: 'https://env.example' },
  { name: 'without it, the CMake default, trimmed', setting: shopBaseUrlSetting, file: settings, env: {}, expected: 'https://shop.velmora.example' },
  { name: 'the version from the environment wins', setting: versionSetting, file: project, env: { VELMORA_VERSION: '3.0.1' }, expected: '3.0.1' },
  { name: "without it, the project's VERSION", setting: versionSetting, file: project, env: {}, expected: '2.13.4' },
])('$name', ({ setting, file, env, expected }) => {
  expect(setting.resolve(env, () => file)).toBe(expected);
});

test.each([
  { setting: shopBaseUrlSetting, file: 'set(OTHER "x" CACHE STRING "")', message: 'VELMORA_SHOP_BASE_URL is neither in the environment nor in cmake/Settings.cmake' },
  { setting: versionSetting, file: 'project(velmora_scanner LANGUAGES C CXX)', message: 'VELMORA_VERSION is neither in the environment nor in the project() of CMakeLists.txt' },
])('a file without the default is an error: $message', ({ setting, file, message }) => {
  expect(() => setting.resolve({}, () => file)).toThrow(message);
});

test.each([
  { setting: shopBaseUrlSetting, file: '../../../cmake/Settings.cmake', expected: /^https:\/\/[^/\s]+$/ },
  { setting: versionSetting, file: '../../../CMakeLists.txt', expected: /^\d+\.\d+\.\d+$/ },
])("the project's own $file holds the default", ({ setting, file, expected }) => {
  const text = readFileSync(new URL(file, import.meta.url), 'utf8');
  expect(setting.readDefault(text)).toMatch(expected);
});
