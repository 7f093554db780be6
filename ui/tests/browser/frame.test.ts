import { describe, expect, test } from 'vitest';
import { button, scannerBridge, words } from './fixtures';
import {
  BridgeDouble,
  browserForFile,
  deferred,
  eventually,
  expectToast,
  isFocused,
  openApp,
  overlayShown,
  presses,
  shownToast,
  toast,
  waitForPath,
  type Outcome,
} from './harness';

const browser = browserForFile();

describe('frame', () => {
  test.each<{ locale: Outcome; lang: 'en' | 'de' }>([
    { locale: { resolve: 'de' }, lang: 'de' },
    { locale: { resolve: 'en' }, lang: 'en' },
    { locale: { resolve: 'fr' }, lang: 'en' },
    { locale: { resolve: 'DE' }, lang: 'en' },
    { locale: { resolve: null }, lang: 'en' },
    { locale: { reject: 'no locale' }, lang: 'en' },
  ])('current_locale $locale gives the $lang texts', async ({ locale, lang }) => {
    const bridge = new BridgeDouble();
    const { page } = await openApp(browser(), bridge, { locale });
    await button(page, words[lang].connect).waitFor();
    await waitForPath(page, '/scan');
    expect(bridge.calls).toEqual([expect.objectContaining({ command: 'current_locale', args: {} })]);
    await eventually(() => page.evaluate(() => document.documentElement.lang), lang, 'the document language');
  });

  test('the header shows the logo from the origin', async () => {
    const { page } = await openApp(browser(), new BridgeDouble());
    const logo = page.getByAltText('logo');
    await logo.waitFor();
    expect(await logo.getAttribute('src')).toBe('/logo.svg');
    await eventually(() => logo.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0), true, 'logo loaded');
    expect(await logo.evaluate((img: HTMLImageElement) => img.getBoundingClientRect().width)).toBe(226);
  });

  test.each(['/login', '/login/', '/login.html'])('a reload on %s serves the login page', async (path) => {
    const bridge = new BridgeDouble().on('load_credentials', { resolve: null });
    const { page } = await openApp(browser(), bridge, { path });
    await button(page, words.en.login).waitFor();
    expect(bridge.callsOf('load_credentials')).toEqual([{}]);
  });

  test('an unknown route shows the error page', async () => {
    const bridge = new BridgeDouble();
    const app = await openApp(browser(), bridge, { path: '/nowhere' });
    await app.page.locator('h1').waitFor();
    expect(await app.page.locator('h1').textContent()).toBe('404');
    expect(await app.page.locator('main p').textContent()).toBe('Not Found');
    await app.screenshot('error-page-en');
  });

  // Each page's visible Tab stops in order (the login button is disabled while the form is empty).
  test.each([
    { path: '/scan', stops: [words.en.connect, words.en.next] },
    { path: '/login', stops: ['email', 'password', 'checkbox'] },
  ])('$path starts on its first control, and Tab and Shift+Tab go round its controls', async ({ path, stops }) => {
    const bridge = new BridgeDouble().on('load_credentials', { resolve: null });
    const { page } = await openApp(browser(), bridge, { path });
    const focusedName = () =>
      page.evaluate(() => {
        const e = document.activeElement;
        if (e === null || e === document.body || e.getBoundingClientRect().width <= 2) return null;
        return e.getAttribute('aria-label') || e.textContent?.trim() || (e as HTMLInputElement).type;
      });
    await eventually(focusedName, stops[0], 'the focus on the first control');
    for (const [key, step] of [
      ['Tab', 1],
      ['Shift+Tab', -1],
    ] as const) {
      let at = 0;
      for (let press = 0; press <= stops.length; press += 1) {
        await page.keyboard.press(key);
        at = (at + step + stops.length) % stops.length;
        expect(await focusedName(), `${key} ${press + 1}`).toBe(stops[at]);
      }
      await presses(page, key === 'Tab' ? 'Shift+Tab' : 'Tab', 1);
      expect(await focusedName()).toBe(stops[0]);
    }
  });

  test('a click removes the toast at once; an error toast otherwise stays five seconds', async () => {
    const bridge = scannerBridge().on('open_scanner', { reject: 'first failure' }, { reject: 'second failure' });
    const app = await openApp(browser(), bridge);
    const { page } = app;
    await button(page, words.en.connect).click();
    await expectToast(page, 'first failure', 'error');
    await page.getByTestId('toast').click();
    expect(await shownToast(page)).toBe(null);

    await button(page, words.en.connect).click();
    await expectToast(page, 'second failure', 'error');
    const shown = (await app.toastTimes()).find((t) => t.text === 'second failure')!;
    await eventually(() => shownToast(page), null, 'toast gone');
    expect(Date.now() - shown.at).toBeGreaterThanOrEqual(4950);
  });

  test.each(['Enter', 'its own time'])('focus on the toast goes back to the page when it goes by %s', async (leave) => {
    const bridge = scannerBridge().on('open_scanner', { reject: 'no scanner' });
    const { page } = await openApp(browser(), bridge);
    const next = button(page, words.en.next);
    await button(page, words.en.connect).click();
    await expectToast(page, 'no scanner', 'error');
    await next.focus();
    await page.keyboard.press('Tab');
    expect(await isFocused(toast(page).locator('button')), 'Tab reaches the toast').toBe(true);
    if (leave === 'Enter') {
      await page.keyboard.press('Enter');
      expect(await shownToast(page)).toBe(null);
    }
    await eventually(() => shownToast(page), null, 'toast gone');
    await eventually(() => isFocused(next), true, 'focus back where it came from');
    expect(await next.evaluate((e) => e.matches(':focus-visible')), 'its ring shows').toBe(true);
  });

  test('the busy overlay covers the page while a command runs, in the dark scheme too', async () => {
    const held = deferred<Outcome>();
    const bridge = scannerBridge().on('open_scanner', () => held.promise);
    const app = await openApp(browser(), bridge, { colorScheme: 'dark', locale: { resolve: 'de' } });
    const { page } = app;
    await button(page, words.de.connect).click();
    await eventually(() => overlayShown(page), true, 'overlay');
    expect(await button(page, words.de.connect).isDisabled()).toBe(true);
    await app.screenshot('scan-busy-dark-de');
    held.resolve({ resolve: 'success' });
    await expectToast(page, words.de.connected, 'success');
    await app.screenshot('scan-connected-dark-de');
  });
});
