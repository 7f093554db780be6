import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import {
  button,
  scannerBridge,
  shopProducts,
  testShopBaseUrl,
  throughToCheckout,
  words,
  type Lang,
} from './fixtures';
import {
  BridgeDouble,
  browserForFile,
  eventually,
  expectToast,
  openApp,
  overlayShown,
  shownToast,
  tableRows,
  waitForPath,
} from './harness';

const browser = browserForFile();

function shopBridge(): BridgeDouble {
  return scannerBridge()
    .on('load_credentials', { resolve: null })
    .on('login', { resolve: { sid: 'sid-42', two_factors: false } })
    .on('fetch_products', { resolve: shopProducts })
    .on('add_to_cart', { resolve: { basket: 'ok' } });
}

const left = (page: Page) => page.locator('main table').first();
const right = (page: Page) => page.locator('main table').last();
const move = (page: Page, which: string) => page.getByTestId(`move-${which}`).click();

const notebook = ['96385074', 'Notebook A5, dotted, 96 pages', '1'];
const pencil = ['4006381333931', 'Pencil HB with an eraser on its end and a very long title', '3'];

describe.each<Lang>(['en', 'de'])('checkout page in %s', (lang) => {
  const w = words[lang];
  const cartPage = lang === 'en' ? 'en/cart' : 'warenkorb';

  test('looks the codes up, fills the cart and opens the shop cart page', async () => {
    const bridge = shopBridge();
    const app = await openApp(browser(), bridge, { locale: { resolve: lang } });
    const { page } = app;
    await throughToCheckout(page, lang);
    await expectToast(page, w.someNotFound, 'error');
    expect((await app.toastTimes()).map((t) => t.text)).toEqual([w.connected, w.readFour, w.loggedIn, w.someNotFound]);
    expect(bridge.callsOf('fetch_products')).toEqual([
      { sid: 'sid-42', eanNumbers: ['4006381333931', '96385074', 'LABEL-39'], locale: lang },
    ]);
    expect(await tableRows(left(page))).toEqual([notebook, pencil]);
    expect(await tableRows(right(page))).toEqual([['', '', '']]);
    expect(await button(page, w.checkout).isDisabled()).toBe(true);
    await app.screenshot(`checkout-${lang}`);

    await left(page).locator('tbody tr').nth(1).click();
    await move(page, 'one-right');
    expect(await tableRows(right(page))).toEqual([pencil]);
    expect(await left(page).locator('tbody tr').evaluateAll((rows) => rows.map((r) => r.ariaSelected))).toEqual([
      'true',
    ]);
    await move(page, 'all-right');
    expect(await tableRows(left(page))).toEqual([['', '', '']]);
    expect(await tableRows(right(page))).toEqual([pencil, notebook]);
    await app.screenshot(`checkout-cart-${lang}`);

    await button(page, w.checkout).click();
    await expectToast(page, w.openingBrowser, 'success');
    await eventually(() => bridge.opened.map((o) => o.url), [
      `${testShopBaseUrl}/${cartPage}/?force_sid=sid-42`,
    ], 'opened address');
    expect(bridge.callsOf('add_to_cart')).toEqual([
      {
        items: [
          { id: 'p-ean13', amount: 3 },
          { id: 'p-ean8', amount: 1 },
        ],
        sid: 'sid-42',
      },
    ]);
    // The browser opens half a second after the toast, which comes 300 ms after the basket answer.
    const toastAt = (await app.toastTimes()).find((t) => t.text === w.openingBrowser)!.at;
    const answeredAt = bridge.calls.find((c) => c.command === 'add_to_cart')!.answeredAt;
    expect(toastAt - answeredAt).toBeGreaterThanOrEqual(295);
    expect(bridge.opened[0]!.at - toastAt).toBeGreaterThanOrEqual(495);
  });
});

describe('checkout page', () => {
  test('marks show on the scan page, and a new visit looks up again and keeps the cart', async () => {
    const bridge = shopBridge();
    const app = await openApp(browser(), bridge);
    const { page } = app;
    await throughToCheckout(page);
    await expectToast(page, words.en.someNotFound, 'error');
    await move(page, 'one-right');
    await button(page, words.en.back).click();
    await waitForPath(page, '/scan');
    const marks = await page
      .getByTestId('barcode-table')
      .locator('tbody tr')
      .evaluateAll((rows) => rows.map((row) => row.querySelector('[data-found]')?.getAttribute('data-found')));
    expect(marks).toEqual(['true', 'true', 'true', 'false']);
    await app.screenshot('scan-marked-en');

    await button(page, words.en.next).click();
    await waitForPath(page, '/checkout');
    await eventually(() => bridge.callsOf('fetch_products').length, 2, 'second lookup');
    await eventually(() => tableRows(left(page)), [notebook, pencil], 'products after the second lookup');
    expect(await tableRows(right(page))).toEqual([notebook]);

    // A product already in the cart adds its amount to that line.
    await move(page, 'one-right');
    expect(await tableRows(right(page))).toEqual([[...notebook.slice(0, 2), '2']]);
    await move(page, 'all-left');
    expect(await tableRows(left(page))).toEqual([pencil, [...notebook.slice(0, 2), '2']]);
    await move(page, 'one-left');
    expect(await tableRows(left(page))).toEqual([pencil, [...notebook.slice(0, 2), '2']]);
  });

  test('with nothing scanned it shows an info toast for two seconds and calls nothing', async () => {
    const bridge = shopBridge();
    const app = await openApp(browser(), bridge, { path: '/login' });
    const { page } = app;
    await page.locator('input[type=email]').fill('erika@example.com');
    await page.locator('input[type=password]').fill('secret');
    await button(page, words.en.login).click();
    await waitForPath(page, '/checkout');
    await expectToast(page, words.en.noScanned, 'info');
    expect(await overlayShown(page)).toBe(false);
    expect(bridge.commands().sort()).toEqual(['current_locale', 'load_credentials', 'login']);
    await eventually(() => shownToast(page), null, 'toast gone');
    const shown = (await app.toastTimes()).find((t) => t.text === words.en.noScanned);
    expect(Date.now() - shown!.at).toBeGreaterThanOrEqual(1950);
    await app.screenshot('checkout-empty-en');
  });

  test.each([
    {
      name: 'an error result of the lookup',
      outcome: { resolve: { error: 'Your session expired or was invalid.' } },
      text: 'Your session expired or was invalid.',
    },
    { name: 'a rejected lookup', outcome: { reject: 'the request timed out' }, text: 'the request timed out' },
  ])('$name is shown as it is and leaves the tables empty', async ({ outcome, text }) => {
    const bridge = shopBridge().on('fetch_products', outcome);
    const { page } = await openApp(browser(), bridge);
    await throughToCheckout(page);
    await expectToast(page, text, 'error');
    expect(await overlayShown(page)).toBe(false);
    expect(await tableRows(left(page))).toEqual([['', '', '']]);
  });

  test.each([
    {
      name: 'an error result of the basket',
      outcome: { resolve: { error: 'Internal Server Error' } },
      text: 'Internal Server Error',
    },
    {
      name: 'a rejected basket',
      outcome: { reject: 'invalid args `items` for command `add_to_cart`: x' },
      text: 'invalid args `items` for command `add_to_cart`: x',
    },
  ])('$name is shown and opens no browser', async ({ outcome, text }) => {
    const bridge = shopBridge().on('add_to_cart', outcome);
    const { page } = await openApp(browser(), bridge);
    await throughToCheckout(page);
    await expectToast(page, words.en.someNotFound, 'error');
    await move(page, 'all-right');
    await button(page, words.en.checkout).click();
    await expectToast(page, text, 'error');
    expect(await overlayShown(page)).toBe(false);
    expect(await tableRows(right(page))).toEqual([notebook, pencil]);
    expect(bridge.opened).toEqual([]);
  });

  test('a refused browser is not reported, and a second checkout sends the same lines', async () => {
    const bridge = shopBridge();
    bridge.openOutcome = { reject: 'url not allowed' };
    const { page } = await openApp(browser(), bridge);
    await throughToCheckout(page);
    await move(page, 'all-right');
    for (const round of [1, 2]) {
      await button(page, words.en.checkout).click();
      await eventually(() => bridge.opened.length, round, 'open attempts');
    }
    expect(await shownToast(page)).toEqual({ text: words.en.openingBrowser, type: 'success' });
    const [first, second] = bridge.callsOf('add_to_cart');
    expect(second).toEqual(first);
  });
});
