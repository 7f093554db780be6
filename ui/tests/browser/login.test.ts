import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { button, words, type Lang } from './fixtures';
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
  waitForPath,
  type Outcome,
} from './harness';

const browser = browserForFile();

const email = (page: Page) => page.locator('input[type=email]');
const password = (page: Page) => page.locator('input[type=password]');
const rememberMe = (page: Page) => page.locator('input[type=checkbox]');
const twoFactor = (page: Page) => page.getByTestId('two-factor');

/** A shop with nothing scanned: the checkout page that follows a login asks for nothing. */
function loginBridge() {
  return new BridgeDouble().on('load_credentials', { resolve: null });
}

async function openLogin(bridge: BridgeDouble, lang: Lang = 'en') {
  const app = await openApp(browser(), bridge, { path: '/login', locale: { resolve: lang } });
  await eventually(() => bridge.commands().includes('load_credentials'), true, 'load_credentials called');
  await button(app.page, words[lang].login).waitFor();
  return app;
}

describe.each<Lang>(['en', 'de'])('login page in %s', (lang) => {
  test('a remembered login fills the form; logging in stores the session and goes on to checkout', async () => {
    const bridge = new BridgeDouble()
      .on('load_credentials', { resolve: { username: 'erika@example.com', password: ' pass word ' } })
      .on('login', { resolve: { sid: 'sid-1', two_factors: false } });
    const app = await openLogin(bridge, lang);
    const { page } = app;
    await eventually(() => email(page).inputValue(), 'erika@example.com', 'e-mail field');
    expect(await password(page).inputValue()).toBe(' pass word ');
    expect(await rememberMe(page).isChecked()).toBe(true);
    expect(await page.locator('form label span').allTextContents()).toEqual(
      lang === 'en' ? ['E-Mail', 'Password', 'Remember me'] : ['E-Mail Addresse', 'Passwort', 'Passwort merken'],
    );
    await app.screenshot(`login-${lang}`);

    await rememberMe(page).click();
    await button(page, words[lang].login).click();
    await waitForPath(page, '/checkout');
    // With nothing scanned, the checkout page replaces the login toast at once with its own; the
    // checkout suite sees the login toast on its way through.
    await expectToast(page, words[lang].noScanned, 'info');
    expect(bridge.callsOf('load_credentials')).toEqual([{}]);
    expect(bridge.callsOf('login')).toEqual([
      { username: 'erika@example.com', password: ' pass word ', savePassword: false },
    ]);
  });

  test('a second factor is asked for in a dialog and its code is sent with the user id', async () => {
    const bridge = loginBridge()
      .on('login', { resolve: { two_factors: true, user_id: 'user-7' } })
      .on('login2fa', { resolve: { error: 'wrong code' } }, { resolve: { sid: 'sid-2' } });
    const app = await openLogin(bridge, lang);
    const { page } = app;
    await email(page).fill('erika@example.com');
    await password(page).fill('secret');
    await button(page, words[lang].login).click();
    await twoFactor(page).waitFor();
    expect(await twoFactor(page).locator('h3').textContent()).toBe(
      lang === 'en' ? 'Two-Factor Authentication' : 'Zwei-Faktor Authentifizierung',
    );
    expect(await twoFactor(page).locator('p').allTextContents()).toEqual(
      lang === 'en'
        ? ['Two-factor authentication is activated in your account.', 'You received the code by email.']
        : ['In Ihrem Account ist die Zwei-Faktor Authentifizierung aktiviert.', 'Den Code haben Sie per Mail erhalten.'],
    );
    const codeButton = twoFactor(page).getByRole('button');
    expect(await codeButton.isDisabled()).toBe(true);
    await app.screenshot(`login-two-factor-${lang}`);

    // Enter in the code field sends nothing.
    await twoFactor(page).locator('input').fill('123456');
    await twoFactor(page).locator('input').press('Enter');
    expect(bridge.callsOf('login2fa')).toEqual([]);
    await codeButton.click();
    await expectToast(page, words[lang].twoFactorFailed, 'error');
    expect(await twoFactor(page).count()).toBe(0);
    expect(await overlayShown(page)).toBe(false);

    // Sending the form again brings a fresh dialog.
    await button(page, words[lang].login).click();
    await twoFactor(page).waitFor();
    expect(await twoFactor(page).locator('input').inputValue()).toBe('');
    await twoFactor(page).locator('input').fill(' 654321');
    await twoFactor(page).getByRole('button').click();
    await waitForPath(page, '/checkout');
    expect(bridge.callsOf('login2fa')).toEqual([
      { userId: 'user-7', code: '123456' },
      { userId: 'user-7', code: ' 654321' },
    ]);
    expect((await app.toastTimes()).map((t) => t.text)).not.toContain(words[lang].loggedIn);
  });
});

describe('login page', () => {
  test('neither the button nor Enter sends the form while a field is empty', async () => {
    const bridge = loginBridge().on('login', { resolve: { error: 'unauthorized' } });
    const { page } = await openLogin(bridge);
    const login = button(page, words.en.login);
    expect(await email(page).inputValue()).toBe('');
    expect(await rememberMe(page).isChecked()).toBe(false);
    for (const [address, secret] of [
      ['', ''],
      ['erika@example.com', ''],
      ['', 'secret'],
    ]) {
      await email(page).fill(address!);
      await password(page).fill(secret!);
      expect(await login.isDisabled()).toBe(true);
      await password(page).press('Enter');
      await email(page).press('Enter');
    }
    expect(bridge.callsOf('login')).toEqual([]);

    // The e-mail input gives its value without surrounding white space; the password goes as typed.
    await email(page).fill('  erika@example.com ');
    await password(page).fill(' secret ');
    await rememberMe(page).check();
    await password(page).press('Enter');
    await expectToast(page, words.en.loginFailed, 'error');
    expect(bridge.callsOf('login')).toEqual([
      { username: 'erika@example.com', password: ' secret ', savePassword: true },
    ]);
    expect(await password(page).inputValue()).toBe(' secret ');
    expect(await overlayShown(page)).toBe(false);
    await waitForPath(page, '/login');
  });

  test('a rejected login shows the rejection text and keeps the form', async () => {
    const text = 'request to https://shop.test.example/api/v1/login/ failed: connection refused';
    const bridge = loginBridge().on('login', { reject: text });
    const { page } = await openLogin(bridge);
    await email(page).fill('erika@example.com');
    await password(page).fill('secret');
    await button(page, words.en.login).click();
    await expectToast(page, text, 'error');
    expect(await overlayShown(page)).toBe(false);
    expect(await button(page, words.en.login).isEnabled()).toBe(true);
  });

  test('a rejected second-factor login shows its text and no dialog', async () => {
    const bridge = loginBridge()
      .on('login', { resolve: { two_factors: true, user_id: 'user-7' } })
      .on('login2fa', { reject: 'the shop answered with status 404' });
    const { page } = await openLogin(bridge);
    await email(page).fill('erika@example.com');
    await password(page).fill('secret');
    await button(page, words.en.login).click();
    await twoFactor(page).locator('input').fill('1');
    await twoFactor(page).getByRole('button').click();
    await expectToast(page, 'the shop answered with status 404', 'error');
    expect(await twoFactor(page).count()).toBe(0);
    expect(await overlayShown(page)).toBe(false);
  });

  test('once logged in, the login page passes straight on to checkout', async () => {
    const bridge = loginBridge().on('login', { resolve: { sid: 'sid-1', two_factors: false } });
    const { page } = await openLogin(bridge);
    await email(page).fill('erika@example.com');
    await password(page).fill('secret');
    await button(page, words.en.login).click();
    await waitForPath(page, '/checkout');
    await button(page, words.en.back).click();
    await waitForPath(page, '/scan');
    await button(page, words.en.next).click();
    await waitForPath(page, '/checkout');
    expect(bridge.commands().filter((c) => c === 'load_credentials' || c === 'login')).toEqual([
      'load_credentials',
      'login',
    ]);
    expect(await email(page).count()).toBe(0);
    expect((await shownToast(page))?.type).toBe('info');
  });
});

describe('login page by keyboard', () => {
  /** Types the form's two fields from the keyboard alone, starting where the page puts the focus. */
  async function typeLogin(page: Page) {
    await eventually(() => isFocused(email(page)), true, 'focus in the e-mail field');
    await page.keyboard.type('erika@example.com');
    await page.keyboard.press('Tab');
    await page.keyboard.type('secret');
  }

  test('Enter three times in the password field sends one login', async () => {
    const answer = deferred<Outcome>();
    const bridge = loginBridge().on('login', () => answer.promise);
    const { page } = await openLogin(bridge);
    await typeLogin(page);
    await presses(page, 'Enter', 3);
    await eventually(() => overlayShown(page), true, 'busy overlay');
    await presses(page, 'Enter', 2);
    expect(bridge.callsOf('login')).toHaveLength(1);
    answer.resolve({ resolve: { error: 'unauthorized' } });
    await expectToast(page, words.en.loginFailed, 'error');
    expect(bridge.callsOf('login')).toEqual([
      { username: 'erika@example.com', password: 'secret', savePassword: false },
    ]);
    // Back in the password field, where the user was.
    await eventually(() => isFocused(password(page)), true, 'focus in the password field');
  });

  test('the second-factor dialog takes the typing and keeps Tab inside until it closes', async () => {
    const bridge = loginBridge()
      .on('login', { resolve: { two_factors: true, user_id: 'user-7' } })
      .on('login2fa', { resolve: { sid: 'sid-3' } });
    const app = await openLogin(bridge);
    const { page } = app;
    await typeLogin(page);
    await page.keyboard.press('Enter');
    await twoFactor(page).waitFor();
    const code = twoFactor(page).locator('input');
    const send = twoFactor(page).getByRole('button', { name: words.en.login });
    await eventually(() => isFocused(code), true, 'focus in the code field');
    // With the button disabled the code field is the dialog's only stop.
    for (const key of ['Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      expect(await isFocused(code), key).toBe(true);
    }

    await page.keyboard.type('123456');
    expect(await code.inputValue()).toBe('123456');
    expect(await password(page).inputValue()).toBe('secret');
    await page.keyboard.press('Enter');
    expect(bridge.callsOf('login')).toHaveLength(1);
    expect(bridge.callsOf('login2fa')).toEqual([]);
    await app.screenshot('login-two-factor-keyboard-en');

    for (const [key, stop] of [
      ['Tab', send],
      ['Tab', code],
      ['Shift+Tab', send],
      ['Shift+Tab', code],
      ['Shift+Tab', send],
    ] as const) {
      await page.keyboard.press(key);
      expect(await isFocused(stop), key).toBe(true);
    }
    await page.keyboard.press('Enter');
    await waitForPath(page, '/checkout');
    expect(bridge.callsOf('login2fa')).toEqual([{ userId: 'user-7', code: '123456' }]);
    expect(bridge.callsOf('login')).toHaveLength(1);
  });
});

