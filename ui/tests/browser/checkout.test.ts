import type { Locator, Page } from 'playwright-core';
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
  deferred,
  eventually,
  expectToast,
  isFocused,
  openApp,
  overlayShown,
  pathOf,
  presses,
  selectedMarks,
  shownToast,
  tableRows,
  waitForPath,
  type Outcome,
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

  test('shows its titles and headers, and the cut codes in full as tooltips', async () => {
    const { page } = await openApp(browser(), shopBridge(), { locale: { resolve: lang } });
    await throughToCheckout(page, lang);
    await expectToast(page, w.someNotFound, 'error');
    expect(await page.locator('main h2').allTextContents()).toEqual([w.scannedProducts, w.cart]);
    for (const table of [left(page), right(page)]) {
      expect(await table.locator('th').allTextContents()).toEqual(w.productHeaders);
    }
    const codes = left(page).locator('tbody td:first-child');
    expect(await codes.evaluateAll((cells) => cells.map((cell) => cell.getAttribute('title')))).toEqual([
      notebook[0],
      pencil[0],
    ]);
  });

  test('by keyboard alone: arrow keys pick rows, the arrows are named, Enter twice checks out once', async () => {
    const basket = deferred<Outcome>();
    const bridge = shopBridge().on('add_to_cart', () => basket.promise);
    const app = await openApp(browser(), bridge, { locale: { resolve: lang } });
    const { page } = app;
    await throughToCheckout(page, lang);
    await expectToast(page, w.someNotFound, 'error');
    const rows = left(page).locator('tbody tr');
    const background = (row: Locator) => row.evaluate((r) => getComputedStyle(r).backgroundColor);

    // The page starts on the table at its selected row; the focused row is the selected one.
    await eventually(() => isFocused(rows.nth(0)), true, 'focus on the first row');
    expect(await selectedMarks(left(page))).toEqual(['true', 'false']);
    const unselected = await background(rows.nth(1));
    for (const [key, marks] of [
      ['ArrowDown', ['false', 'true']],
      ['ArrowDown', ['false', 'true']],
      ['ArrowUp', ['true', 'false']],
      ['End', ['false', 'true']],
      ['Home', ['true', 'false']],
      ['ArrowDown', ['false', 'true']],
    ] as const) {
      await page.keyboard.press(key);
      expect(await selectedMarks(left(page)), key).toEqual(marks);
      expect(await isFocused(rows.nth(marks.indexOf('true'))), key).toBe(true);
    }
    expect(await background(rows.nth(1))).not.toBe(unselected);
    expect(await background(rows.nth(0))).toBe(unselected);
    await app.screenshot(`checkout-keyboard-${lang}`);

    // The four arrow buttons in turn, each named in the page's language.
    const arrows = [w.moveOneRight, w.moveAllRight, w.moveAllLeft, w.moveOneLeft];
    for (const name of arrows) {
      await page.keyboard.press('Tab');
      expect(await isFocused(button(page, name)), name).toBe(true);
    }
    await presses(page, 'Shift+Tab', arrows.length - 1);
    await page.keyboard.press('Enter');
    expect(await tableRows(right(page))).toEqual([pencil]);
    expect(await tableRows(left(page))).toEqual([notebook]);

    await presses(page, 'Tab', arrows.length);
    expect(await isFocused(button(page, w.checkout))).toBe(true);
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await eventually(() => overlayShown(page), true, 'busy overlay');
    // Nothing on the page answers the keyboard while the basket is filled: not Checkout again,
    // nor the back button behind it.
    for (const key of ['Enter', 'Tab', 'Enter', 'Shift+Tab', 'Enter', 'Space']) {
      await page.keyboard.press(key);
    }
    expect(bridge.callsOf('add_to_cart')).toHaveLength(1);
    expect(await pathOf(page)).toBe('/checkout');
    basket.resolve({ resolve: { basket: 'ok' } });
    await expectToast(page, w.openingBrowser, 'success');
    await eventually(() => bridge.opened.length, 1, 'opened addresses');
    expect(bridge.callsOf('add_to_cart')).toEqual([{ items: [{ id: 'p-ean13', amount: 3 }], sid: 'sid-42' }]);
    // The focus is back where it was before the overlay.
    await eventually(() => isFocused(button(page, w.checkout)), true, 'focus on checkout');
  });

  test('without a session the checkout says so and sends nothing', async () => {
    const bridge = shopBridge().on('login', { resolve: { sid: '', two_factors: false } });
    const { page } = await openApp(browser(), bridge, { locale: { resolve: lang } });
    await throughToCheckout(page, lang);
    await expectToast(page, w.someNotFound, 'error');
    expect(bridge.callsOf('fetch_products')[0]).toMatchObject({ sid: '' });
    await move(page, 'all-right');
    await button(page, w.checkout).click();
    await expectToast(page, w.notLoggedIn, 'error');
    expect(await overlayShown(page)).toBe(false);
    expect(bridge.commands()).not.toContain('add_to_cart');
    expect(bridge.opened).toEqual([]);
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
