import { describe, expect, test } from 'vitest';
import { button, connectAndRead, interrogate, scannerBridge, storedScans, words, type Lang } from './fixtures';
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
  pathOf,
  tableRows,
  waitForPath,
  type Outcome,
} from './harness';

const browser = browserForFile();

const noScanner = "Didn't find USB barcode scanner, make sure it's properly connected.";

describe.each<Lang>(['en', 'de'])('scan page in %s', (lang) => {
  const w = words[lang];

  test('connects, reads grouped barcodes, deletes after confirming and disconnects', async () => {
    const openReply = deferred<Outcome>();
    const bridge = scannerBridge(new BridgeDouble()).on('open_scanner', () => openReply.promise);
    bridge.on('close_scanner', { resolve: 'success' });
    const app = await openApp(browser(), bridge, { locale: { resolve: lang } });
    const { page } = app;
    await waitForPath(page, '/scan');
    await button(page, w.connect).waitFor();
    expect(await button(page, w.read).isDisabled()).toBe(true);
    expect(await button(page, w.delete).isDisabled()).toBe(true);
    expect(await page.getByText('v1.0.0', { exact: true }).isVisible()).toBe(true);
    await app.screenshot(`scan-empty-${lang}`);

    await button(page, w.connect).click();
    await eventually(() => overlayShown(page), true, 'busy overlay while connecting');
    openReply.resolve({ resolve: 'success' });
    await expectToast(page, w.connected, 'success');
    expect(await overlayShown(page)).toBe(false);
    expect(bridge.calls.map(({ command, args }) => [command, args])).toEqual([
      ['current_locale', {}],
      ['open_scanner', {}],
      ['scanner_command', { command: 'interrogate' }],
      ['get_time_drift', {}],
    ]);
    // The page waits half a second after open_scanner before it goes on.
    const opened = bridge.calls[1]!.answeredAt;
    expect(bridge.calls[2]!.answeredAt - opened).toBeGreaterThanOrEqual(495);

    await button(page, w.read).click();
    await expectToast(page, w.readFour, 'success');
    expect(bridge.callsOf('scanner_command').at(-1)).toEqual({ command: 'get_barcodes' });
    const table = page.getByTestId('barcode-table');
    expect(await tableRows(table)).toEqual([
      ['EAN-13', '4006381333931', '3', ''],
      ['EAN-8', '96385074', '1', ''],
      ['Code 128', '96385074', '1', ''],
      ['Code 39', 'LABEL-39', '1', ''],
    ]);
    expect(await table.locator('tbody tr td:nth-child(2)').first().getAttribute('title')).toBe('4006381333931');
    await app.screenshot(`scan-${lang}`);

    const dialog = page.locator('#confirm-delete');
    await button(page, w.delete).click();
    await dialog.waitFor();
    expect(await dialog.locator('h3').textContent()).toBe(
      lang === 'en' ? 'Delete barcodes?' : 'Alle Barcodes löschen?',
    );
    expect(await dialog.locator('p').allTextContents()).toEqual(
      lang === 'en'
        ? [
            'Are you sure you want to delete all barcodes on the scanner?',
            'The deleted barcodes can not be restored.',
          ]
        : [
            'Sind Sie sicher, dass alle Barcodes von dem Scanner gelöscht werden sollen?',
            'Die gelöschten Codes können nicht wiederhergestellt werden.',
          ],
    );
    await app.screenshot(`scan-delete-dialog-${lang}`);
    await button(page, w.no).click();
    await dialog.waitFor({ state: 'hidden' });
    await button(page, w.delete).click();
    await button(page, w.yes).click();
    await dialog.waitFor({ state: 'hidden' });
    await expectToast(page, w.deleted, 'success');
    expect(bridge.callsOf('scanner_command').filter((args) => args.command === 'clear_barcodes')).toEqual([
      { command: 'clear_barcodes' },
    ]);
    expect((await tableRows(table)).length).toBe(4);

    await button(page, w.disconnect).click();
    await expectToast(page, w.disconnected, 'success');
    expect(bridge.callsOf('close_scanner')).toEqual([{}]);
    expect(await button(page, w.read).isDisabled()).toBe(true);
    await button(page, w.connect).waitFor();
  });
});

describe('scan page failures', () => {
  test('a failing open_scanner shows its text after the wait and leaves the page unconnected', async () => {
    const bridge = new BridgeDouble().on('open_scanner', { reject: noScanner });
    const app = await openApp(browser(), bridge);
    const { page } = app;
    await button(page, words.en.connect).click();
    await expectToast(page, noScanner, 'error');
    const [toastTime] = await app.toastTimes();
    expect(toastTime!.at - bridge.calls.at(-1)!.answeredAt).toBeGreaterThanOrEqual(495);
    expect(await overlayShown(page)).toBe(false);
    expect(bridge.commands()).toEqual(['current_locale', 'open_scanner']);
    expect(await button(page, words.en.connect).isEnabled()).toBe(true);
    await app.screenshot('scan-error-en');
  });

  test('a failing clock read leaves the page unconnected; connecting again goes through', async () => {
    const bridge = scannerBridge()
      .on('open_scanner', { resolve: 'success' }, { resolve: 'already opened' })
      .on('get_time_drift', { reject: 'scanner answered with a malformed clock' }, { resolve: 250 });
    const { page } = await openApp(browser(), bridge);
    await button(page, words.en.connect).click();
    await expectToast(page, 'scanner answered with a malformed clock', 'error');
    expect(await button(page, words.en.read).isDisabled()).toBe(true);
    await button(page, words.en.connect).click();
    await expectToast(page, words.en.connected, 'success');
    expect(bridge.commands().slice(1)).toEqual([
      'open_scanner',
      'scanner_command',
      'get_time_drift',
      'open_scanner',
      'scanner_command',
      'get_time_drift',
    ]);
  });

  test.each([
    { action: 'read', command: 'get_barcodes', text: 'timed out waiting for the scanner' },
    { action: 'delete', command: 'clear_barcodes', text: 'reply has a bad checksum' },
  ] as const)('a failing $command shows its text and keeps the list', async ({ action, command, text }) => {
    const bridge = scannerBridge().on('scanner_command', (args) =>
      args.command === 'interrogate' ? { resolve: { battery_low: true, serial: '0', sw_version: 'x' } } : { reject: text },
    );
    const { page } = await openApp(browser(), bridge);
    await button(page, words.en.connect).click();
    await expectToast(page, words.en.connected, 'success');
    if (action === 'read') {
      await button(page, words.en.read).click();
    } else {
      await button(page, words.en.delete).click();
      await button(page, words.en.yes).click();
    }
    await expectToast(page, text, 'error');
    expect(bridge.callsOf('scanner_command').at(-1)).toEqual({ command });
    expect(await overlayShown(page)).toBe(false);
    expect(await tableRows(page.getByTestId('barcode-table'))).toEqual([['', '', '', '']]);
  });

  test('a failing close_scanner keeps the scanner connected', async () => {
    const bridge = scannerBridge().on('close_scanner', { reject: 'the port is gone' });
    const { page } = await openApp(browser(), bridge);
    await button(page, words.en.connect).click();
    await expectToast(page, words.en.connected, 'success');
    await button(page, words.en.disconnect).click();
    await expectToast(page, 'the port is gone', 'error');
    expect(await button(page, words.en.disconnect).isEnabled()).toBe(true);
    expect(await button(page, words.en.read).isEnabled()).toBe(true);
  });

  test('an empty scanner gives one empty row; the read and delete buttons do nothing unconnected', async () => {
    const bridge = scannerBridge().on('scanner_command', (args) =>
      args.command === 'get_barcodes' ? { resolve: { serial: storedScans.serial, codes: [] } } : { resolve: {} },
    );
    const { page } = await openApp(browser(), bridge);
    await button(page, words.en.read).click({ force: true });
    await button(page, words.en.delete).click({ force: true });
    expect(await page.locator('#confirm-delete').isVisible()).toBe(false);
    expect(bridge.callsOf('scanner_command')).toEqual([]);
    expect(await shownToast(page)).toBe(null);

    await button(page, words.en.connect).click();
    await expectToast(page, words.en.connected, 'success');
    await button(page, words.en.read).click();
    await expectToast(page, words.en.readNone, 'success');
    expect(await tableRows(page.getByTestId('barcode-table'))).toEqual([['', '', '', '']]);
  });
});

test('the next button leads to the login page, and the scan page keeps its state on return', async () => {
  const bridge = scannerBridge().on('load_credentials', { resolve: null });
  const { page } = await openApp(browser(), bridge);
  await connectAndRead(page);
  await button(page, words.en.next).click();
  await waitForPath(page, '/login');
  await page.goBack();
  await waitForPath(page, '/scan');
  await button(page, words.en.disconnect).waitFor();
  expect((await tableRows(page.getByTestId('barcode-table'))).length).toBe(4);
});

describe('scan page by keyboard', () => {
  test('the delete dialog opens on "No" and keeps Tab inside; keys reach nothing while it deletes', async () => {
    const cleared = deferred<Outcome>();
    const bridge = scannerBridge().on('scanner_command', (args) => {
      if (args.command === 'interrogate') return { resolve: interrogate };
      if (args.command === 'get_barcodes') return { resolve: storedScans };
      return cleared.promise;
    });
    const app = await openApp(browser(), bridge);
    const { page } = app;
    const dialog = page.locator('#confirm-delete');
    const [connect, read, remove] = [words.en.connect, words.en.read, words.en.delete];

    await eventually(() => isFocused(button(page, connect)), true, 'focus on connect');
    await page.keyboard.press('Enter');
    await expectToast(page, words.en.connected, 'success');
    // The one button turned to disconnect and kept the focus.
    await eventually(() => isFocused(button(page, words.en.disconnect)), true, 'focus on disconnect');
    await presses(page, 'Tab', 1);
    expect(await isFocused(button(page, read))).toBe(true);
    await page.keyboard.press('Enter');
    await expectToast(page, words.en.readFour, 'success');
    await eventually(() => isFocused(button(page, read)), true, 'focus back on read');

    await page.keyboard.press('Tab');
    expect(await isFocused(button(page, remove))).toBe(true);
    await page.keyboard.press('Enter');
    await dialog.waitFor();
    const [no, yes] = [button(page, words.en.no), button(page, words.en.yes)];
    expect(await isFocused(no)).toBe(true);
    await app.screenshot('scan-delete-dialog-keyboard-en');
    for (const [key, stop] of [
      ['Tab', yes],
      ['Tab', no],
      ['Tab', yes],
      ['Shift+Tab', no],
      ['Shift+Tab', yes],
      ['Shift+Tab', no],
    ] as const) {
      await page.keyboard.press(key);
      expect(await isFocused(stop), key).toBe(true);
    }
    // Enter at once answers "No".
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'hidden' });
    expect(bridge.callsOf('scanner_command').map((args) => args.command)).toEqual(['interrogate', 'get_barcodes']);

    await eventually(() => isFocused(button(page, remove)), true, 'focus back on delete');
    await page.keyboard.press('Enter');
    await dialog.waitFor();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'hidden' });
    await eventually(() => overlayShown(page), true, 'busy overlay');
    for (const key of ['Enter', 'Tab', 'Enter', 'Shift+Tab', 'Space', 'Enter']) {
      await page.keyboard.press(key);
    }
    expect(await dialog.isVisible()).toBe(false);
    cleared.resolve({ resolve: {} });
    await expectToast(page, words.en.deleted, 'success');
    expect(bridge.callsOf('scanner_command').map((args) => args.command)).toEqual([
      'interrogate',
      'get_barcodes',
      'clear_barcodes',
    ]);
    expect(await pathOf(page)).toBe('/scan');
  });
});

