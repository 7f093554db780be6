// The JSON shapes the program's commands resolve with, and what the pages keep of them.

export interface Interrogate {
  battery_low: boolean;
  serial: string;
  sw_version: string;
}

export type ScannerInfo = Interrogate & { time_drift: number };

export interface Barcode {
  code: string;
  timestamp: number;
  symbol: string;
}

export interface GetBarcodes {
  serial: string;
  codes: Barcode[];
}

/** One distinct symbology and code of the last read. */
export type ScannedBarcode = Barcode & { amount: number; productExists?: boolean };

export interface Product {
  id: string;
  ean: string;
  title: string;
}

export type CartProduct = Product & { amount?: number };

export interface BasketItem {
  id: string;
  amount: number;
}

export interface Credentials {
  username: string;
  password: string;
}

export type LoginResult = { sid: string; two_factors: false } | { two_factors: true; user_id: string };

export interface LoginTwoFactorResult {
  sid: string;
}

export interface ErrorResult {
  error: string;
}

export function isErrorResult(value: unknown): value is ErrorResult {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && 'error' in value;
}
