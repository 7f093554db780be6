// Chromium on the built pages, with a scripted double of the desktop shell's bridge.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Locator, type Page } from 'playwright-core';
import { afterAll, beforeAll, inject, onTestFinished } from 'vitest';

export const artifacts = join(dirname(fileURLToPath(import.meta.url)), '../../../artifacts/ui');

export function launchBrowser(): Promise<Browser> {
  // launch() gives every run a fresh user-data dir of its own and removes it on close.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/** One browser for the calling test file: launched before its tests, closed after them. */
export function browserForFile(): () => Browser {
  let browser: Browser | undefined;
  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });
  return () => {
    if (!browser) throw new Error('the browser has not been launched');
    return browser;
  };
}

/** How the double answers one call. */
export type Outcome = { resolve: unknown } | { reject: string };
export type Handler = Outcome | ((args: Record<string, unknown>) => Outcome | Promise<Outcome>);

export interface Call {
  command: string;
  args: Record<string, unknown>;
  /** Wall-clock time at which the double answered; calls stand in the order they were made. */
  answeredAt: number;
}

export class BridgeDouble {
  readonly calls: Call[] = [];
  readonly opened: { url: string; at: number }[] = [];
  readonly problems: string[] = [];
  private readonly queues = new Map<string, Handler[]>();
  openOutcome: Outcome = { resolve: null };

  /** Answers the next calls of a command in turn; the last answer stays for every later call. */
  on(command: string, ...handlers: Handler[]): this {
    this.queues.set(command, handlers);
    return this;
  }

  scripted(command: string): boolean {
    return this.queues.has(command);
  }

  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }

  async invoke(command: string, args: Record<string, unknown>): Promise<Outcome> {
    const call: Call = { command, args, answeredAt: Number.NaN };
    this.calls.push(call);
    const queue = this.queues.get(command);
    const handler = queue === undefined ? undefined : queue.length > 1 ? queue.shift() : queue[0];
    let outcome: Outcome;
    if (handler === undefined) {
      this.problems.push(`unscripted command ${command} ${JSON.stringify(args)}`);
      outcome = { reject: `unscripted command ${command}` };
    } else {
      outcome = typeof handler === 'function' ? await handler(args) : handler;
    }
    call.answeredAt = Date.now();
    return outcome;
  }

  open(url: string): Outcome {
    this.opened.push({ url, at: Date.now() });
    return this.openOutcome;
  }
}

/** A promise the test settles itself, to hold a command's answer while it looks at the page. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

export interface AppOptions {
  path?: string;
  /** What `current_locale` answers. */
  locale?: Outcome;
  colorScheme?: 'light' | 'dark';
}

export interface App {
  page: Page;
  bridge: BridgeDouble;
  origin: string;
  /** Wall-clock times at which a toast with a text appeared. */
  toastTimes(): Promise<{ text: string; at: number }[]>;
  screenshot(name: string): Promise<void>;
}

export async function openApp(browser: Browser, bridge: BridgeDouble, options: AppOptions = {}): Promise<App> {
  const origin = inject('origin');
  if (options.locale !== undefined || !bridge.scripted('current_locale')) {
    bridge.on('current_locale', options.locale ?? { resolve: 'en' });
  }
  const context = await browser.newContext({
    viewport: { width: 1000, height: 550 },
    colorScheme: options.colorScheme ?? 'light',
  });
  const problems: string[] = [];
  const foreign: string[] = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (new URL(url).origin === origin) return route.continue();
    foreign.push(url);
    return route.abort();
  });
  const page = await context.newPage();
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('request', (request) => {
    if (new URL(request.url()).origin !== origin) foreign.push(request.url());
  });

  await page.exposeFunction('__velmoraDouble', async (kind: string, name: string, args: Record<string, unknown>) => {
    const outcome = kind === 'open' ? bridge.open(name) : await bridge.invoke(name, args);
    return 'reject' in outcome ? { ok: false, reason: outcome.reject } : { ok: true, value: outcome.resolve };
  });
  await page.addInitScript(() => {
    type Reply = { ok: true; value: unknown } | { ok: false; reason: string };
    const w = window as unknown as {
      __velmoraDouble(kind: string, name: string, args: unknown): Promise<Reply>;
      __velmora: unknown;
      __toastTimes: { text: string; at: number }[];
    };
    const call = (kind: string, name: string, args: unknown) =>
      w.__velmoraDouble(kind, name, args).then((reply) => (reply.ok ? reply.value : Promise.reject(reply.reason)));
    w.__velmora = {
      invoke: (name: string, args: unknown) => call('invoke', name, args),
      open: (url: string) => call('open', url, null),
    };
    w.__toastTimes = [];
    new MutationObserver(() => {
      const toast = document.querySelector('[data-testid=toast]');
      const text = toast?.textContent?.trim() ?? '';
      const last = w.__toastTimes[w.__toastTimes.length - 1];
      if (toast && text !== '' && last?.text !== text) w.__toastTimes.push({ text, at: Date.now() });
    }).observe(document, { childList: true, subtree: true, characterData: true });
  });

  onTestFinished(async () => {
    await context.close();
  });
  onTestFinished(() => {
    const all = [...bridge.problems, ...problems, ...foreign.map((url) => `left the origin: ${url}`)];
    if (all.length) throw new Error(all.join('\n'));
  });

  await page.goto(origin + (options.path ?? '/'));
  return {
    page,
    bridge,
    origin,
    toastTimes: () => page.evaluate(() => (window as unknown as { __toastTimes: { text: string; at: number }[] }).__toastTimes),
    async screenshot(name: string) {
      mkdirSync(artifacts, { recursive: true });
      await page.screenshot({ path: join(artifacts, `${name}.png`), animations: 'disabled' });
    },
  };
}

const patience = 10_000;

/** Waits until a probe of the page gives the expected value; fails with the last value seen. */
export async function eventually<T>(probe: () => T | Promise<T>, expected: T, what: string): Promise<void> {
  const until = Date.now() + patience;
  let last: T | undefined;
  for (;;) {
    last = await probe();
    if (JSON.stringify(last) === JSON.stringify(expected)) return;
    if (Date.now() > until) {
      throw new Error(`${what}: expected ${JSON.stringify(expected)}, last saw ${JSON.stringify(last)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

export function toast(page: Page): Locator {
  return page.getByTestId('toast');
}

/** The toast's text and type, or null while none is shown. */
export async function shownToast(page: Page): Promise<{ text: string; type: string } | null> {
  return page.evaluate(() => {
    const button = document.querySelector('[data-testid=toast] button');
    if (!button) return null;
    return { text: button.textContent?.trim() ?? '', type: button.getAttribute('data-type') ?? '' };
  });
}

export function expectToast(page: Page, text: string, type: 'error' | 'success' | 'info'): Promise<void> {
  return eventually(() => shownToast(page), { text, type }, 'toast');
}

export function overlayShown(page: Page): Promise<boolean> {
  return page.getByTestId('loading-overlay').isVisible();
}

export function pathOf(page: Page): Promise<string> {
  return page.evaluate(() => location.pathname);
}

export function waitForPath(page: Page, path: string): Promise<void> {
  return eventually(() => pathOf(page), path, 'path');
}

/** Rows of a table as their cells' texts. */
export function tableRows(table: Locator): Promise<string[][]> {
  return table.locator('tbody tr').evaluateAll((rows) =>
    rows.map((row) => Array.from(row.querySelectorAll('td'), (cell) => cell.textContent?.trim() ?? '')),
  );
}

/** Presses a key (or a chord such as "Shift+Tab") a number of times. */
export async function presses(page: Page, key: string, times: number): Promise<void> {
  for (let n = 0; n < times; n += 1) await page.keyboard.press(key);
}

/** Whether the element has the keyboard focus. */
export function isFocused(element: Locator): Promise<boolean> {
  return element.evaluate((e) => e === document.activeElement);
}

/** The aria-selected marks of a table's body rows. */
export function selectedMarks(table: Locator): Promise<(string | null)[]> {
  return table.locator('tbody tr').evaluateAll((rows) => rows.map((row) => row.getAttribute('aria-selected')));
}
