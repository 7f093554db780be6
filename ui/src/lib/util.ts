/** Groups a list by a key; keys stand in the order of their first occurrence. */
export function groupBy<T>(list: readonly T[], key: (item: T) => string): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const item of list) {
    const k = key(item);
    const group = groups.get(k);
    if (group === undefined) {
      groups.set(k, [item]);
    } else {
      group.push(item);
    }
  }
  return groups;
}

/**
 * A promise handler that passes its value on after `ms` milliseconds, resolving ("res") or
 * rejecting ("rej") with it. Used as the pair `.then(delay(t, 'res'), delay(t, 'rej'))`, so a page
 * waits the same time whichever way a command settles.
 */
export function delay(ms: number, kind: 'res'): <V>(value: V) => Promise<V>;
export function delay(ms: number, kind: 'rej'): (reason: unknown) => Promise<never>;
export function delay(ms: number, kind: 'res' | 'rej'): (value: unknown) => Promise<unknown> {
  return (value) =>
    new Promise((resolve, reject) => {
      setTimeout(() => (kind === 'res' ? resolve(value) : reject(value)), ms);
    });
}
