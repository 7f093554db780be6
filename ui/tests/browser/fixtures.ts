// What the double's scanner and shop answer, and the way through the pages to a filled checkout.
import type { Page } from 'playwright-core';
import { BridgeDouble, expectToast, waitForPath } from './harness';

export { testShopBaseUrl } from './settings';

export const interrogate = { battery_low: false, serial: '00a1b2c3d4e5f607', sw_version: 'CS3000v1' };

// Three scans of one EAN-13, one code under two symbologies, and a Code 39 label.
export const storedScans = {
  serial: '00a1b2c3d4e5f607',
  codes: [
    { code: '4006381333931', symbol: 'EAN-13', timestamp: 1000 },
    { code: '96385074', symbol: 'EAN-8', timestamp: 2000 },
    { code: '4006381333931', symbol: 'EAN-13', timestamp: 3000 },
    { code: '96385074', symbol: 'Code 128', timestamp: 4000 },
    { code: '4006381333931', symbol: 'EAN-13', timestamp: 5000 },
    { code: 'LABEL-39', symbol: 'Code 39', timestamp: 6000 },
  ],
};

export const shopProducts = [
  { id: 'p-ean8', ean: '96385074', title: 'Notebook A5, dotted, 96 pages' },
  { id: 'p-ean13', ean: '4006381333931', title: 'Pencil HB with an eraser on its end and a very long title' },
];

/** A scanner that connects and holds `storedScans`. */
export function scannerBridge(bridge = new BridgeDouble()): BridgeDouble {
  return bridge
    .on('open_scanner', { resolve: 'success' })
    .on('get_time_drift', { resolve: -1500 })
    .on('scanner_command', (args) => {
      switch (args.command) {
        case 'interrogate':
          return { resolve: interrogate };
        case 'get_barcodes':
          return { resolve: storedScans };
        default:
          return { resolve: {} };
      }
    });
}

// The texts the pages must show, written out here rather than taken from the dictionaries.
export const words = {
  en: {
    connect: 'Connect to Scanner',
    disconnect: 'Disconnect scanner',
    read: 'Read barcodes',
    delete: 'Delete barcodes',
    next: 'Next',
    back: 'Go Back',
    login: 'Log In',
    checkout: 'Checkout',
    yes: 'Yes',
    no: 'No',
    connected: 'Successfully connected to the scanner.',
    disconnected: 'Successfully disconnected to the scanner.',
    readFour: 'Successfully read 4 barcodes.',
    readNone: 'Successfully read 0 barcodes.',
    deleted: 'Successfully deleted all barcodes.',
    loggedIn: 'Successfully logged in.',
    loginFailed: 'Login failed. Check your credentials.',
    twoFactorFailed: 'Two-Factor authentication failed.',
    noScanned: 'There are no scanned barcodes. Read them again from the scanner.',
    someNotFound: "Some of the scanned EANs couldn't be found in the shop.",
    openingBrowser: 'Added items to cart, opening browser now.',
    notLoggedIn: 'You are not logged in. Please restart the application.',
    scannedProducts: 'Scanned products',
    cart: 'Cart',
    productHeaders: ['EAN', 'Title', 'Amount'],
    moveOneRight: 'Move the selected product to the cart',
    moveAllRight: 'Move all products to the cart',
    moveAllLeft: 'Move all products out of the cart',
    moveOneLeft: 'Move the selected product out of the cart',
  },
  de: {
    connect: 'Zum Scanner verbinden',
    disconnect: 'Verbindung vom Scanner trennen',
    read: 'Barcodes lesen',
    delete: 'Barcodes löschen',
    next: 'Weiter',
    back: 'Zurück',
    login: 'Einloggen',
    checkout: 'Zur Kasse',
    yes: 'Ja',
    no: 'Nein',
    connected: 'Erfolgreich zum Scanner verbunden.',
    disconnected: 'Erfolgreich vom Scanner getrennt.',
    readFour: 'Es wurden 4 Barcodes geladen.',
    readNone: 'Es wurden 0 Barcodes geladen.',
    deleted: 'Alle Barcodes wurden erfolgreich gelöscht.',
    loggedIn: 'Erfolgreich eingeloggt.',
    loginFailed: 'Login ist fehlgeschlagen. Überprüfe deine Zugangsdaten!',
    twoFactorFailed: 'Zwei-Faktor Authentifizierung ist fehlgeschlagen.',
    noScanned: 'Es wurden keine Barcodes gefunden. Lesen Sie diese erneut vom Scanner.',
    someNotFound: 'Einige der Barcodes konnten nicht im Shop gefunden werden!',
    openingBrowser: 'Items zum Warenkorb hinzugefügt. Browser wird nun geöffnet.',
    notLoggedIn: 'Sie sind nicht eingeloggt. Bitte starten Sie die Applikation neu.',
    scannedProducts: 'Gescannte Produkte',
    cart: 'Warenkorb',
    productHeaders: ['EAN', 'Titel', 'Menge'],
    moveOneRight: 'Markiertes Produkt in den Warenkorb legen',
    moveAllRight: 'Alle Produkte in den Warenkorb legen',
    moveAllLeft: 'Alle Produkte aus dem Warenkorb nehmen',
    moveOneLeft: 'Markiertes Produkt aus dem Warenkorb nehmen',
  },
} as const;

export type Lang = keyof typeof words;

export function button(page: Page, name: string) {
  return page.getByRole('button', { name, exact: true });
}

/** From the scan page: connect and read. */
export async function connectAndRead(page: Page, lang: Lang = 'en'): Promise<void> {
  await button(page, words[lang].connect).click();
  await expectToast(page, words[lang].connected, 'success');
  await button(page, words[lang].read).click();
  await expectToast(page, words[lang].readFour, 'success');
}

/** From the scan page to a logged-in checkout page (the double's login must be scripted). */
export async function throughToCheckout(page: Page, lang: Lang = 'en'): Promise<void> {
  await connectAndRead(page, lang);
  await button(page, words[lang].next).click();
  await waitForPath(page, '/login');
  await page.locator('input[type=email]').fill('erika@example.com');
  await page.locator('input[type=password]').fill('secret');
  await button(page, words[lang].login).click();
  await waitForPath(page, '/checkout');
}
