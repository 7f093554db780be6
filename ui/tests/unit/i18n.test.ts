import { get } from 'svelte/store';
import { expect, test } from 'vitest';
import { chooseLanguage, dictionary, fill, language, languageFor, loadDictionary, t } from '../../src/i18n';

test.each([
  ['Successfully read {len:number} barcodes.', { len: 2 }, 'Successfully read 2 barcodes.'],
  ['Es wurden {len:number} Barcodes geladen.', { len: 0 }, 'Es wurden 0 Barcodes geladen.'],
  ['{len:number} of {len:number}', { len: 12345 }, '12345 of 12345'],
  ['no placeholder', { len: 1 }, 'no placeholder'],
  ['{other:number} stays', { len: 1 }, '{other:number} stays'],
])('fill(%j, %j) gives %j', (text, values, expected) => {
  expect(fill(text, values)).toBe(expected);
});

test.each([
  ['de', 'de'],
  ['en', 'en'],
  ['fr', 'en'],
  ['de-DE', 'en'],
  [null, 'en'],
  [undefined, 'en'],
])('locale %j gives language %s', (locale, expected) => {
  expect(languageFor(locale)).toBe(expected);
});

test('both dictionaries hold the same keys with texts of the same shape', async () => {
  const [de, en] = await Promise.all([loadDictionary('de'), loadDictionary('en')]);
  expect(Object.keys(de).sort()).toEqual(Object.keys(en).sort());
  for (const dict of [de, en]) {
    expect(dict.deleteBarcodesText.split('\n')).toHaveLength(2);
    expect(dict.twoFactorLines).toHaveLength(2);
    expect(dict.readBarcodes).toContain('{len:number}');
  }
  expect([de.cartPath, en.cartPath]).toEqual(['warenkorb', 'en/cart']);
});

test('texts are empty until the chosen dictionary is current', async () => {
  expect(get(t)('btnGoNext')).toBe('');
  expect(get(language)).toBe(null);
  await chooseLanguage(() => Promise.reject('query failed'));
  expect(get(language)).toBe('en');
  expect(get(t)('btnGoNext')).toBe('Next');
  await chooseLanguage(() => Promise.resolve('de'));
  expect(get(language)).toBe('de');
  expect(get(t)('readBarcodes', { len: 7 })).toBe('Es wurden 7 Barcodes geladen.');
  expect(get(dictionary)?.twoFactorLines[1]).toBe('Den Code haben Sie per Mail erhalten.');
});
