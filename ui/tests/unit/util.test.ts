import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { delay, groupBy } from '../../src/lib/util';

describe('groupBy', () => {
  test('keys stand in order of first occurrence, elements in list order', () => {
    const list = [
      { k: 'b', n: 1 },
      { k: 'a', n: 2 },
      { k: 'b', n: 3 },
      { k: 'c', n: 4 },
      { k: 'a', n: 5 },
    ];
    const groups = groupBy(list, (item) => item.k);
    expect([...groups.entries()].map(([key, items]) => [key, items.map((item) => item.n)])).toEqual([
      ['b', [1, 3]],
      ['a', [2, 5]],
      ['c', [4]],
    ]);
  });

  test('an empty list gives no groups', () => {
    expect(groupBy([], String).size).toBe(0);
  });
});

describe('delay', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test.each([
    { kind: 'res' as const, settle: (p: Promise<unknown>) => p.then((value) => ({ resolved: value })) },
    { kind: 'rej' as const, settle: (p: Promise<unknown>) => p.catch((reason: unknown) => ({ rejected: reason })) },
  ])('$kind passes the value on unchanged once the time is up', async ({ kind, settle }) => {
    const value = { text: 'unchanged' };
    let outcome: unknown;
    void settle(kind === 'res' ? delay(500, 'res')(value) : delay(500, 'rej')(value)).then((o) => (outcome = o));
    await vi.advanceTimersByTimeAsync(499);
    expect(outcome).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toEqual(kind === 'res' ? { resolved: value } : { rejected: value });
  });

  test('as a pair of handlers it waits in both outcomes', async () => {
    const seen: string[] = [];
    void Promise.resolve('ok')
      .then(delay(300, 'res'), delay(300, 'rej'))
      .then((v) => seen.push(`resolved ${v}`));
    void Promise.reject('no scanner')
      .then(delay(300, 'res'), delay(300, 'rej'))
      .catch((r: unknown) => seen.push(`rejected ${String(r)}`));
    await vi.advanceTimersByTimeAsync(299);
    expect(seen).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual(['resolved ok', 'rejected no scanner']);
  });
});
