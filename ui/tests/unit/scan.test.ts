import { expect, test } from 'vitest';
import type { Barcode } from '../../src/lib/commands';
import { entriesOf } from '../../src/routes/scan/barcodes';

const scan = (symbol: string, code: string, timestamp: number): Barcode => ({ symbol, code, timestamp });

test.each([
  {
    name: 'repeated scans become one entry with their count, taken from the last scan',
    codes: [
      scan('EAN-13', '4006381333931', 1),
      scan('EAN-13', '4006381333932', 2),
      scan('EAN-13', '4006381333931', 3),
      scan('EAN-13', '4006381333931', 4),
    ],
    entries: [
      { ...scan('EAN-13', '4006381333931', 4), amount: 3 },
      { ...scan('EAN-13', '4006381333932', 2), amount: 1 },
    ],
  },
  {
    name: 'one code under two symbologies gives two entries',
    codes: [scan('EAN-8', '96385074', 1), scan('Code 128', '96385074', 2)],
    entries: [
      { ...scan('EAN-8', '96385074', 1), amount: 1 },
      { ...scan('Code 128', '96385074', 2), amount: 1 },
    ],
  },
  {
    // The key is symbol and code run together: these two pairs share it.
    name: 'the grouping key is the plain concatenation of symbol and code',
    codes: [scan('Code 3', '91', 1), scan('Code 39', '1', 2)],
    entries: [{ ...scan('Code 39', '1', 2), amount: 2 }],
  },
  { name: 'an empty memory gives no entries', codes: [], entries: [] },
])('$name', ({ codes, entries }) => {
  expect(entriesOf(codes)).toEqual(entries);
});
