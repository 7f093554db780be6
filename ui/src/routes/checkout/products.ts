import type { BasketItem, CartProduct, Product, ScannedBarcode } from '../../lib/commands';

/** The codes to look up: each distinct code once, of every symbology, in order of first occurrence. */
export function distinctCodes(scanned: readonly ScannedBarcode[]): string[] {
  return [...new Set(scanned.map((entry) => entry.code))];
}

export interface Lookup {
  products: CartProduct[];
  scanned: ScannedBarcode[];
  someNotFound: boolean;
}

/** Gives each found product its scanned amount and marks every scanned entry found or not. */
export function applyLookup(scanned: readonly ScannedBarcode[], found: readonly Product[]): Lookup {
  const products = found.map((product) => ({
    ...product,
    amount: scanned.find((entry) => entry.code === product.ean)?.amount ?? 1,
  }));
  const eans = new Set(found.map((product) => product.ean));
  const marked = scanned.map((entry) => ({ ...entry, productExists: eans.has(entry.code) }));
  return { products, scanned: marked, someNotFound: marked.some((entry) => !entry.productExists) };
}

function put(target: CartProduct[], product: CartProduct): void {
  const index = target.findIndex((line) => line.ean === product.ean);
  if (index < 0) {
    target.push(product);
  } else {
    const line = target[index]!;
    target[index] = { ...line, amount: (line.amount ?? 1) + (product.amount ?? 1) };
  }
}

export interface Move {
  source: CartProduct[];
  target: CartProduct[];
  /** The source's selection after the move. */
  selected: number;
}

export function moveOne(source: readonly CartProduct[], target: readonly CartProduct[], selected: number): Move {
  const product = source[selected];
  if (product === undefined) {
    return { source: [...source], target: [...target], selected };
  }
  const nextTarget = [...target];
  put(nextTarget, product);
  return {
    source: source.filter((_, index) => index !== selected),
    target: nextTarget,
    selected: Math.max(selected - 1, 0),
  };
}

export function moveAll(source: readonly CartProduct[], target: readonly CartProduct[], selected: number): Move {
  const nextTarget = [...target];
  for (const product of source) {
    put(nextTarget, product);
  }
  return { source: [], target: nextTarget, selected };
}

export function basketItems(cart: readonly CartProduct[]): BasketItem[] {
  return cart.map((product) => ({ id: product.id, amount: product.amount ?? 1 }));
}

/** The shop's cart page for a session; joined as it is, nothing encoded. */
export function cartAddress(shopBaseUrl: string, cartPath: string, sid: string): string {
  return shopBaseUrl + '/' + cartPath + '/?force_sid=' + sid;
}
