import type { Barcode, ScannedBarcode } from '../../lib/commands';
import { groupBy } from '../../lib/util';

/**
 * One entry per symbology and code, in the order of first occurrence: the group's last scan with
 * the number of scans in the group.
 */
export function entriesOf(codes: readonly Barcode[]): ScannedBarcode[] {
  const groups = groupBy(codes, (barcode) => barcode.symbol + barcode.code);
  return Array.from(groups.values(), (group) => ({ ...group[group.length - 1]!, amount: group.length }));
}
