// Both languages share this type: a key missing from a dictionary, or one too many, does not
// compile.

export type Language = 'de' | 'en';

export interface Dictionary {
  yes: string;
  no: string;
  connectScanner: string;
  disconnectScanner: string;
  btnReadBarcodes: string;
  btnDeleteBarcodes: string;
  btnGoNext: string;
  btnGoBack: string;
  connected: string;
  disconnected: string;
  readBarcodes: string;
  deletedAllBarcodes: string;
  deleteBarcodesQuestion: string;
  /** Two sentences, split by a line break. */
  deleteBarcodesText: string;
  type: string;
  code: string;
  timesScanned: string;
  productFound: string;
  loggedIn: string;
  loginFailed: string;
  email: string;
  password: string;
  rememberMe: string;
  btnLogin: string;
  scannedProducts: string;
  cart: string;
  title: string;
  amount: string;
  btnCheckout: string;
  /** The four arrow buttons' accessible names; they show only an icon. */
  moveOneRight: string;
  moveAllRight: string;
  moveAllLeft: string;
  moveOneLeft: string;
  noScannedBarcodes: string;
  someCodesNotFound: string;
  notLoggedIn: string;
  openingBrowser: string;
  twoFactorHeading: string;
  twoFactorLines: readonly [string, string];
  twoFactorFailed: string;
  /** Not shown: the path of the shop's cart page in this language. */
  cartPath: string;
}

/** The values that the texts with placeholders take ("{len:number}"). */
export interface Placeholders {
  readBarcodes: { len: number };
}

export type TextKey = {
  [K in keyof Dictionary]: Dictionary[K] extends string ? K : never;
}[keyof Dictionary];
