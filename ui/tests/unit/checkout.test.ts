import { describe, expect, test } from 'vitest';
import type { CartProduct, ScannedBarcode } from '../../src/lib/commands';
import {
  applyLookup,
  basketItems,
  cartAddress,
  distinctCodes,
  moveAll,
  moveOne,
} from '../../src/routes/checkout/products';
import { loadDictionary } from '../../src/i18n';

const entry = (symbol: string, code: string, amount: number): ScannedBarcode => ({
  symbol,
  code,
  amount,
  timestamp: 0,
});
const product = (ean: string, amount?: number): CartProduct => ({
  id: `id-${ean}`,
  ean,
  title: `title ${ean}`,
  ...(amount === undefined ? {} : { amount }),
});

describe('lookup', () => {
  const scanned = [
    entry('EAN-13', '4006381333931', 3),
    entry('Code 128', '96385074', 4),
    entry('EAN-8', '96385074', 2),
    entry('Code 39', 'LABEL-39', 1),
  ];

  test('sends each code once, of every symbology, in order of first occurrence', () => {
    expect(distinctCodes(scanned)).toEqual(['4006381333931', '96385074', 'LABEL-39']);
    expect(distinctCodes([])).toEqual([]);
  });

  test('found products take the amount of the first entry with their code, and entries are marked', () => {
    const found = [
      { id: 'a', ean: '96385074', title: 'A' },
      { id: 'b', ean: '4006381333931', title: 'B' },
      { id: 'c', ean: '0000000000000', title: 'not scanned' },
    ];
    const lookup = applyLookup(scanned, found);
    expect(lookup.products).toEqual([
      { id: 'a', ean: '96385074', title: 'A', amount: 4 },
      { id: 'b', ean: '4006381333931', title: 'B', amount: 3 },
      { id: 'c', ean: '0000000000000', title: 'not scanned', amount: 1 },
    ]);
    expect(lookup.scanned.map((e) => [e.symbol, e.productExists])).toEqual([
      ['EAN-13', true],
      ['Code 128', true],
      ['EAN-8', true],
      ['Code 39', false],
    ]);
    expect(lookup.someNotFound).toBe(true);
  });

  test('a lookup that finds every code reports nothing missing', () => {
    const lookup = applyLookup([entry('EAN-8', '96385074', 2)], [{ id: 'a', ean: '96385074', title: 'A' }]);
    expect(lookup.someNotFound).toBe(false);
    expect(lookup.scanned[0]?.productExists).toBe(true);
  });
});

describe('moves', () => {
  const [a, b, c] = [product('A', 3), product('B', 1), product('C', 2)];

  test.each([
    {
      name: 'move one takes the selected row and selects the one above',
      move: moveOne,
      source: [a, b, c],
      target: [],
      selected: 2,
      expected: { source: [a, b], target: [c], selected: 1 },
    },
    {
      name: 'move one of the first row keeps the selection at 0',
      move: moveOne,
      source: [a, b],
      target: [c],
      selected: 0,
      expected: { source: [b], target: [c, a], selected: 0 },
    },
    {
      name: 'move one onto a line with the same ean adds the amounts',
      move: moveOne,
      source: [product('A', 2)],
      target: [b, a],
      selected: 0,
      expected: { source: [], target: [b, product('A', 5)], selected: 0 },
    },
    {
      name: 'move one counts a missing amount as 1',
      move: moveOne,
      source: [product('A')],
      target: [product('A')],
      selected: 0,
      expected: { source: [], target: [product('A', 2)], selected: 0 },
    },
    {
      name: 'move one from an empty source does nothing',
      move: moveOne,
      source: [],
      target: [a],
      selected: 0,
      expected: { source: [], target: [a], selected: 0 },
    },
    {
      name: 'move one with the selection past the end does nothing',
      move: moveOne,
      source: [a],
      target: [],
      selected: 3,
      expected: { source: [a], target: [], selected: 3 },
    },
    {
      name: 'move all appends in order and merges duplicate eans',
      move: moveAll,
      source: [a, b, product('A', 4), c],
      target: [product('C', 1)],
      selected: 2,
      expected: { source: [], target: [product('C', 3), product('A', 7), b], selected: 2 },
    },
    {
      name: 'move all from an empty source changes nothing',
      move: moveAll,
      source: [],
      target: [a],
      selected: 1,
      expected: { source: [], target: [a], selected: 1 },
    },
  ])('$name', ({ move, source, target, selected, expected }) => {
    const sourceBefore = structuredClone(source);
    const targetBefore = structuredClone(target);
    expect(move(source, target, selected)).toEqual(expected);
    // The stores' lists are replaced, never changed in place.
    expect(source).toEqual(sourceBefore);
    expect(target).toEqual(targetBefore);
  });
});

test('basket lines carry id and amount, a missing amount counting as 1', () => {
  expect(basketItems([product('A', 3), product('B')])).toEqual([
    { id: 'id-A', amount: 3 },
    { id: 'id-B', amount: 1 },
  ]);
});

test.each([
  ['en', 'https://shop.example.org/en/cart/?force_sid=abc123'],
  ['de', 'https://shop.example.org/warenkorb/?force_sid=abc123'],
] as const)('the %s cart address joins base, cart path and session id', async (lang, expected) => {
  const { cartPath } = await loadDictionary(lang);
  expect(cartAddress('https://shop.example.org', cartPath, 'abc123')).toBe(expected);
});

test('the session id goes into the cart address without any encoding', () => {
  expect(cartAddress('https://s.example', 'en/cart', 'a b&c')).toBe('https://s.example/en/cart/?force_sid=a b&c');
});
