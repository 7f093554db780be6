#!/usr/bin/python3
"""The real program end to end: its window under Xvfb, driven by WebKitWebDriver.

    run-with-keyring suite.py SETTINGS_JSON [unittest options]

The program is the test build's (cmake/TestBuild.cmake): WebDriver may drive it, its device root
is a fake tree whose scanner port is a pty served by the scanner simulator, its shop is the TLS
test shop on loopback and its update endpoint a server of this suite. The remembered login lives
in the private keyring of run-with-keyring. Clicks and typing go through WebDriver; scripts run
in the page only to read what it shows and to call the bridge directly. Screenshots of every
screen in both languages go to artifacts/e2e/.
"""

import json
import os
import shutil
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import PROGRAM_TITLE, wait_until  # noqa: E402

TEXTS = {
    "en": {
        "connectScanner": "Connect to Scanner",
        "disconnectScanner": "Disconnect scanner",
        "btnReadBarcodes": "Read barcodes",
        "btnDeleteBarcodes": "Delete barcodes",
        "btnGoNext": "Next",
        "btnGoBack": "Go Back",
        "yes": "Yes",
        "no": "No",
        "connected": "Successfully connected to the scanner.",
        "disconnected": "Successfully disconnected to the scanner.",
        "readBarcodes": "Successfully read {len} barcodes.",
        "deletedAllBarcodes": "Successfully deleted all barcodes.",
        "deleteBarcodesQuestion": "Delete barcodes?",
        "deleteBarcodesText": ["Are you sure you want to delete all barcodes on the scanner?",
                               "The deleted barcodes can not be restored."],
        "barcodeHeaders": ["Type", "EAN", "Amount", "Exists in Shop"],
        "loggedIn": "Successfully logged in.",
        "loginFailed": "Login failed. Check your credentials.",
        "noScannedBarcodes": "There are no scanned barcodes. Read them again from the scanner.",
        "loginLabels": ["E-Mail", "Password", "Remember me"],
        "btnLogin": "Log In",
        "scannedProducts": "Scanned products",
        "cart": "Cart",
        "productHeaders": ["EAN", "Title", "Amount"],
        "btnCheckout": "Checkout",
        "someCodesNotFound": "Some of the scanned EANs couldn't be found in the shop.",
        "openingBrowser": "Added items to cart, opening browser now.",
        "twoFactorHeading": "Two-Factor Authentication",
        "twoFactorLines": ["Two-factor authentication is activated in your account.",
                           "You received the code by email."],
        "twoFactorFailed": "Two-Factor authentication failed.",
        "cartPath": "en/cart",
        "arrowNames": ["Move the selected product to the cart", "Move all products to the cart",
                       "Move all products out of the cart",
                       "Move the selected product out of the cart"],
    },
    "de": {
        "connectScanner": "Zum Scanner verbinden",
        "disconnectScanner": "Verbindung vom Scanner trennen",
        "btnReadBarcodes": "Barcodes lesen",
        "btnDeleteBarcodes": "Barcodes löschen",
        "btnGoNext": "Weiter",
        "btnGoBack": "Zurück",
        "yes": "Ja",
        "no": "Nein",
        "connected": "Erfolgreich zum Scanner verbunden.",
        "disconnected": "Erfolgreich vom Scanner getrennt.",
        "readBarcodes": "Es wurden {len} Barcodes geladen.",
        "deletedAllBarcodes": "Alle Barcodes wurden erfolgreich gelöscht.",
        "deleteBarcodesQuestion": "Alle Barcodes löschen?",
        "deleteBarcodesText": [
            "Sind Sie sicher, dass alle Barcodes von dem Scanner gelöscht werden sollen?",
            "Die gelöschten Codes können nicht wiederhergestellt werden."],
        "barcodeHeaders": ["Typ", "EAN", "Anzahl", "Existiert im Shop"],
        "loggedIn": "Erfolgreich eingeloggt.",
        "noScannedBarcodes":
            "Es wurden keine Barcodes gefunden. Lesen Sie diese erneut vom Scanner.",
        "loginFailed": "Login ist fehlgeschlagen. Überprüfe deine Zugangsdaten!",
        "loginLabels": ["E-Mail Addresse", "Passwort", "Passwort merken"],
        "btnLogin": "Einloggen",
        "scannedProducts": "Gescannte Produkte",
        "cart": "Warenkorb",
        "productHeaders": ["EAN", "Titel", "Menge"],
        "btnCheckout": "Zur Kasse",
        "someCodesNotFound": "Einige der Barcodes konnten nicht im Shop gefunden werden!",
        "openingBrowser": "Items zum Warenkorb hinzugefügt. Browser wird nun geöffnet.",
        "twoFactorHeading": "Zwei-Faktor Authentifizierung",
        "twoFactorLines": ["In Ihrem Account ist die Zwei-Faktor Authentifizierung aktiviert.",
                           "Den Code haben Sie per Mail erhalten."],
        "twoFactorFailed": "Zwei-Faktor Authentifizierung ist fehlgeschlagen.",
        "cartPath": "warenkorb",
        "arrowNames": ["Markiertes Produkt in den Warenkorb legen",
                       "Alle Produkte in den Warenkorb legen",
                       "Alle Produkte aus dem Warenkorb nehmen",
                       "Markiertes Produkt aus dem Warenkorb nehmen"],
    },
}

NO_SCANNER = "Didn't find USB barcode scanner, make sure it's properly connected."

EAN_13, CODE_39, CODE_128 = 11, 1, 3
# The scanner's memory, in its order: codes repeated, one code under two symbologies, a book
# number, a Code 39 label and an EAN the shop does not know.
SCANS = [
    (EAN_13, "4006381333931", "2024-05-17T09:00:00"),
    (EAN_13, "5901234123457", "2024-05-17T09:01:00"),
    (EAN_13, "4006381333931", "2024-05-17T09:02:00"),
    (CODE_39, "VELMORA-42", "2024-05-17T09:03:00"),
    (EAN_13, "4012345678901", "2024-05-17T09:04:00"),
    (CODE_128, "5901234123457", "2024-05-17T09:05:00"),
    (EAN_13, "4006381333931", "2024-05-17T09:06:00"),
    (EAN_13, "9780201379624", "2024-05-17T09:07:00"),
    (EAN_13, "5901234123457", "2024-05-17T09:08:00"),
    (EAN_13, "2000000000008", "2024-05-17T09:09:00"),
    (EAN_13, "9780201379624", "2024-05-17T09:10:00"),
]
# The scan table after reading: (type, code, amount), by first occurrence.
ENTRIES = [
    ["EAN-13", "4006381333931", "3"],
    ["EAN-13", "5901234123457", "2"],
    ["Code 39", "VELMORA-42", "1"],
    ["EAN-13", "4012345678901", "1"],
    ["Code 128", "5901234123457", "1"],
    ["ISBN", "9780201379624", "2"],
    ["EAN-13", "2000000000008", "1"],
]
FOUND_MARKS = ["true", "true", "false", "true", "true", "true", "false"]
DISTINCT_CODES = ["4006381333931", "5901234123457", "VELMORA-42", "4012345678901",
                  "9780201379624", "2000000000008"]
# The test shop's built-in catalogue, as the checkout page shows what it found.
TITLES = {
    "en": {"prod-1001": "Highlighter yellow", "prod-1002": "Ballpoint pen blue",
           "prod-1003": "Notepad A5", "prod-1004": "Programming textbook"},
    "de": {"prod-1001": "Textmarker gelb", "prod-1002": "Kugelschreiber blau",
           "prod-1003": "Notizblock A5", "prod-1004": "Lehrbuch Programmierung"},
}
FOUND = [("prod-1001", "4006381333931", "3"), ("prod-1003", "5901234123457", "2"),
         ("prod-1002", "4012345678901", "1"), ("prod-1004", "9780201379624", "2")]

DEMO_USER, PASSWORD = "demo@velmora.example", "demo"
TWO_FACTOR_USER, CODE = "2fa@velmora.example", "123456"

# Observes the page without acting on it: every toast that appears and every click, with the
# page's clock, so that order and waits can be checked afterwards, and every key let go.
RECORDER = """
if (!window.__e2e) {
  const record = window.__e2e = { toasts: [], clicks: [], released: [] };
  const seen = new WeakSet();
  const look = () => {
    for (const toast of document.querySelectorAll('[data-testid="toast"]')) {
      if (seen.has(toast)) continue;
      seen.add(toast);
      const box = toast.querySelector('[data-type]');
      record.toasts.push({ text: toast.textContent.trim(), type: box && box.dataset.type,
                           at: performance.now() });
    }
  };
  new MutationObserver(look).observe(document.body, { childList: true, subtree: true });
  look();
  document.addEventListener('click', () => record.clicks.push(performance.now()), true);
  document.addEventListener('keyup', event => record.released.push(event.code), true);
}
"""

peers = None
desktop = None
update_server = None
artifacts = None
startup_figures = []


def setUpModule():
    global peers, desktop, update_server, artifacts
    settings = harness.Settings(sys.argv[1])
    if not settings.automation:
        raise unittest.SkipTest("not a test build: WebDriver may not drive this program")
    if not os.environ.get("VELMORA_TEST_KEYRING"):
        raise RuntimeError("run the suite inside run-with-keyring, never against a real keyring")
    artifacts = settings.artifacts
    os.makedirs(artifacts, exist_ok=True)
    peers = harness.Peers(settings)
    try:
        peers.start_display()
        peers.make_locales()
        peers.make_certificates()
        peers.start_shop()
        update_server = harness.UpdateServer(peers)
        desktop = harness.Desktop(os.path.join(peers.root, "desktop"), settings.identifier)
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if update_server is not None:
        update_server.close()
    if peers is not None:
        peers.close()
    if startup_figures:
        figures = sorted(startup_figures)
        summary = {"starts": len(figures), "median_ms": figures[len(figures) // 2],
                   "min_ms": figures[0], "max_ms": figures[-1]}
        with open(os.path.join(artifacts, "startup.json"), "w", encoding="utf-8") as file:
            json.dump(summary, file)
        print(f"\nstart-up, exec until the scan page rendered: {summary}", file=sys.stderr)


def xpath_literal(text):
    if "'" not in text:
        return f"'{text}'"
    return "concat(" + ", \"'\", ".join(f"'{part}'" for part in text.split("'")) + ")"


class Window:
    """The program's window as the tests see it: the page through WebDriver."""

    def __init__(self, test, program, language):
        self.test = test
        self.program = program
        self.session = program.session
        self.language = language
        self.texts = TEXTS[language]
        self.toasts_seen = 0
        self.session.execute(RECORDER)

    # Looking ---------------------------------------------------------------------------------

    def route(self):
        return urllib.parse.urlsplit(self.session.url()).path

    def wait_route(self, path):
        wait_until(f"the route {path}", lambda: self.route() == path)

    def element(self, css=None, xpath=None, what=None):
        found = wait_until(what or css or xpath,
                           lambda: self.session.find_all(css=css, xpath=xpath))
        return found[0]

    def button(self, label):
        return self.element(xpath=f"//button[normalize-space()={xpath_literal(label)}]",
                            what=f"the button {label}")

    def absent(self, css):
        return not self.session.find_all(css=css)

    def idle(self):
        """Waits until the busy overlay is gone."""
        wait_until("the busy overlay to go",
                   lambda: self.absent('[data-testid="loading-overlay"]'))

    def read(self, script, *args):
        return self.session.execute(script, *args)

    def texts_of(self, css):
        return self.read("return Array.from(document.querySelectorAll(arguments[0]),"
                         " e => e.textContent.trim())", css)

    def table_rows(self, css):
        return self.read("""
            return Array.from(document.querySelectorAll(arguments[0] + ' tbody tr'),
                              row => Array.from(row.cells, cell => cell.textContent.trim()))
                        .filter(cells => cells.some(text => text !== ''));""", css)

    def barcode_rows(self):
        return [row[:3] for row in self.table_rows('[data-testid="barcode-table"]')]

    def found_marks(self):
        return self.read("""
            return Array.from(document.querySelectorAll('[data-testid="barcode-table"] tbody tr'),
                              row => { const mark = row.querySelector('[data-found]');
                                       return mark ? mark.dataset.found : null; });""")

    def product_tables(self):
        """The rows of the left (found products) and the right (cart) table, and which row of
        each is selected."""
        return self.read("""
            return Array.from(document.querySelectorAll('table'), table => ({
              title: table.parentElement.querySelector('h2').textContent.trim(),
              headers: Array.from(table.tHead.rows[0].cells, cell => cell.textContent.trim()),
              rows: Array.from(table.tBodies[0].rows, row => Array.from(row.cells,
                               cell => cell.textContent.trim()))
                         .filter(cells => cells.some(text => text !== '')),
              selected: Array.from(table.tBodies[0].rows)
                             .findIndex(row => row.getAttribute('aria-selected') === 'true'),
            }));""")

    def toasts(self):
        return self.read("return window.__e2e.toasts")

    def wait_toast(self, text, kind):
        """Waits for a toast with `text` after the last one waited for; checks its kind."""
        def shown():
            later = self.toasts()[self.toasts_seen:]
            return [index for index, toast in enumerate(later) if toast["text"] == text]
        index = self.toasts_seen + wait_until(f"the toast {text!r}", shown)[0]
        toast = self.toasts()[index]
        self.toasts_seen = index + 1
        self.test.assertEqual(toast["type"], kind, text)
        return toast

    def dismiss_toast(self):
        """Clicks the toast away, as a user does when it covers what they want."""
        for toast in self.session.find_all(css='[data-testid="toast"] button'):
            toast.click()
        wait_until("the toast to go", lambda: self.absent('[data-testid="toast"]'))

    def shot(self, name):
        """A screenshot of the page once its short transitions (a toast popping in, say) have
        ended; endless ones (the busy overlay's ring) go on."""
        running = []
        def settled():
            # Two frames first: a change made just now starts its transitions only when the page
            # next computes its styles, and until then there is nothing to wait for.
            self.session.execute_async(
                "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
            running[:] = self.read("""
                return document.getAnimations()
                  .filter(animation => animation.playState === 'running' &&
                                       animation.effect.getComputedTiming().activeDuration < 5000)
                  .map(animation => animation.effect.target.outerHTML.slice(0, 100));""")
            return not running
        try:
            wait_until("the page's transitions to end", settled)
        except harness.HarnessError as error:
            raise harness.HarnessError(f"{error}: {running}") from None
        folder = os.path.join(artifacts, self.language)
        os.makedirs(folder, exist_ok=True)
        # From the X server: WebDriver's screenshot waits for a composited frame, which a window
        # drawn without the compositor never presents.
        self.program.x(PROGRAM_TITLE, "shot", os.path.join(folder, name + ".png"))

    def invoke(self, command, args=None):
        """Calls a command through the real bridge; (outcome, value)."""
        return self.session.execute_async("""
            window.__velmora.invoke(arguments[0], arguments[1]).then(
              value => done(['resolved', value]), reason => done(['rejected', String(reason)]));""",
                                          command, args or {})

    # Acting (through WebDriver only) ---------------------------------------------------------

    def click(self, label):
        self.idle()
        self.button(label).click()

    def scan_page_ready(self):
        """The scan page shows its texts (the dictionary has loaded)."""
        self.wait_route("/scan")
        self.button(self.texts["connectScanner"])

    def connect(self):
        self.click(self.texts["connectScanner"])
        self.wait_toast(self.texts["connected"], "success")
        self.idle()

    def read_barcodes(self, count):
        self.click(self.texts["btnReadBarcodes"])
        self.wait_toast(self.texts["readBarcodes"].format(len=count), "success")
        self.idle()

    def type_into(self, css, text):
        field = self.element(css=css)
        field.clear()
        field.send_keys(text)

    def fill_login(self, user, password, remember):
        self.type_into('input[type="email"]', user)
        self.type_into('input[type="password"]', password)
        box = self.element(css='input[type="checkbox"]')
        if box.property("checked") != remember:
            box.click()

    def login_form(self):
        return {"email": self.element(css='input[type="email"]').property("value"),
                "password": self.element(css='input[type="password"]').property("value"),
                "remember": self.element(css='input[type="checkbox"]').property("checked")}

    def select_row(self, table_index, row_index):
        tables = self.session.find_all(css="table")
        tables[table_index].find_all("tbody tr")[row_index].find_all("td")[0].click()

    def press(self, testid):
        self.idle()
        self.element(css=f'[data-testid="{testid}"]').click()


class ProgramTest(unittest.TestCase):
    def start(self, language="en", args=(), accessible=False, desktop_env=None):
        """Starts the program and waits for its scan page."""
        desktop.forget_opened()
        program = harness.RunningProgram(peers, desktop, language, args, accessible, desktop_env)
        self.addCleanup(program.stop)
        window = Window(self, program, language)
        window.scan_page_ready()
        # The first frame drawn after the driver saw the scan page, on the page's wall clock: an
        # upper bound of exec until rendered (program_startup_bench measures it from the pixels).
        rendered_at = window.session.execute_async(
            "requestAnimationFrame(() => requestAnimationFrame(() => done(Date.now())));")
        startup_figures.append(round(rendered_at - program.process.started * 1000))
        return program, window

    def close(self, program):
        self.assertEqual(program.close_window(), 0, program.process.stderr())

    def requests_to(self, path):
        return [r for r in peers.shop_requests() if r["path"] == path]

    def product_lookups(self):
        return self.requests_to("/api/v1/products/")

    def opened_addresses(self, count):
        return wait_until(f"{count} address(es) opened in the browser",
                          lambda: len(desktop.opened()) >= count and desktop.opened())


class StartAndEnd(ProgramTest):
    def test_starts_on_the_scan_page_ignoring_arguments_and_exits_with_0_when_closed(self):
        program, window = self.start(args=["--help", "velmora://localhost/login", "-x", "é"])
        self.assertEqual(window.session.capabilities["browserName"], "Velmora Scanner")
        self.assertEqual(window.route(), "/scan")
        window.shot("01-first-screen")
        program.x(PROGRAM_TITLE, "shot", os.path.join(artifacts, "first-screen-x.png"))
        self.assertEqual(window.invoke("current_locale"), ["resolved", "en"])
        self.close(program)

    def test_without_a_display_the_start_fails_with_101_and_one_sentence(self):
        env = harness.program_environment(peers, desktop, "en")
        del env["DISPLAY"]
        process = peers.processes.start("program-no-display", [peers.settings.program], env)
        self.addCleanup(process.stop)
        self.assertEqual(process.wait_exit(), 101)
        self.assertEqual(process.stderr(),
                         "Velmora Scanner could not start: cannot open the display\n")


class Scan(ProgramTest):
    def test_connect_read_delete_and_disconnect(self):
        for language in ("en", "de"):
            with self.subTest(language=language):
                self.scan_tour(language)

    def scan_tour(self, language):
        peers.start_scanner(SCANS)
        program, window = self.start(language)
        texts = window.texts
        self.assertEqual(window.invoke("current_locale"), ["resolved", language])
        self.assertFalse(window.button(texts["btnReadBarcodes"]).enabled())
        self.assertFalse(window.button(texts["btnDeleteBarcodes"]).enabled())
        self.assertEqual(window.texts_of('[data-testid="barcode-table"] th'),
                         texts["barcodeHeaders"])
        window.shot("01-scan")

        window.connect()
        window.button(texts["disconnectScanner"])
        window.read_barcodes(len(ENTRIES))
        self.assertEqual(window.barcode_rows(), ENTRIES)
        self.assertEqual(window.found_marks(), [None] * len(ENTRIES))
        window.shot("02-scan-read")

        # The dialog asks first; "no" changes nothing.
        window.click(texts["btnDeleteBarcodes"])
        dialog = "#confirm-delete[open]"
        window.element(css=dialog)
        self.assertEqual(window.texts_of(dialog + " h3"), [texts["deleteBarcodesQuestion"]])
        self.assertEqual(window.texts_of(dialog + " p"), texts["deleteBarcodesText"])
        window.shot("03-scan-delete-dialog")
        toasts_before = len(window.toasts())
        window.button(texts["no"]).click()
        wait_until("the dialog to close", lambda: window.absent(dialog))
        window.read_barcodes(len(ENTRIES))
        self.assertEqual([toast["text"] for toast in window.toasts()[toasts_before:]],
                         [texts["readBarcodes"].format(len=len(ENTRIES))],
                         "no toast but the read's")

        window.click(texts["btnDeleteBarcodes"])
        window.element(css=dialog)
        window.button(texts["yes"]).click()
        window.wait_toast(texts["deletedAllBarcodes"], "success")
        window.idle()
        self.assertEqual(window.barcode_rows(), ENTRIES, "deleting keeps the list on screen")
        window.read_barcodes(0)
        self.assertEqual(window.barcode_rows(), [])

        window.click(texts["disconnectScanner"])
        window.wait_toast(texts["disconnected"], "success")
        window.idle()
        self.assertFalse(window.button(texts["btnReadBarcodes"]).enabled())
        window.button(texts["connectScanner"])
        self.close(program)
        peers.remove_device_tree()

    def test_a_second_instance_cannot_open_the_scanner_while_the_first_holds_it(self):
        peers.start_scanner(SCANS)
        first, first_window = self.start()
        first_window.connect()
        second, second_window = self.start()
        second_window.click(second_window.texts["connectScanner"])
        second_window.wait_toast("Device or resource busy", "error")
        second_window.idle()
        self.close(first)
        second_window.connect()
        second_window.read_barcodes(len(ENTRIES))
        self.close(second)

    def test_connecting_without_a_scanner_shows_the_error_after_half_a_second(self):
        peers.unplug_scanner()
        program, window = self.start()
        window.click(TEXTS["en"]["connectScanner"])
        toast = window.wait_toast(NO_SCANNER, "error")
        window.idle()
        clicks = window.read("return window.__e2e.clicks")
        self.assertGreaterEqual(toast["at"] - clicks[-1], 500,
                                "the page waits half a second before it shows the rejection")
        window.button(TEXTS["en"]["connectScanner"])
        self.assertFalse(window.button(TEXTS["en"]["btnReadBarcodes"]).enabled())
        window.shot("04-scan-no-scanner")
        self.close(program)
        peers.remove_device_tree()


class Login(ProgramTest):
    def to_login(self, window):
        window.click(window.texts["btnGoNext"])
        window.wait_route("/login")
        window.element(css='input[type="email"]')

    def test_remembered_login_fills_the_form_on_the_next_start(self):
        remembered = {"password": PASSWORD, "username": DEMO_USER}
        runs = [
            # (what load_credentials gives at the start, the form then, remember-me ticked?)
            (None, {"email": "", "password": "", "remember": False}, True),
            (remembered, {"email": DEMO_USER, "password": PASSWORD, "remember": True}, False),
            (None, {"email": "", "password": "", "remember": False}, None),
        ]
        for number, (stored, form, remember) in enumerate(runs, 1):
            with self.subTest(run=number):
                program, window = self.start()
                self.assertEqual(window.invoke("load_credentials"), ["resolved", stored])
                self.to_login(window)
                wait_until("the form as loaded", lambda: window.login_form() == form)
                if remember is not None:
                    lookups = len(self.product_lookups())
                    window.fill_login(DEMO_USER, PASSWORD, remember)
                    window.click(window.texts["btnLogin"])
                    window.wait_route("/checkout")
                    # Nothing was read, so the checkout page looks nothing up and says so at once,
                    # in place of the login's toast.
                    window.wait_toast(window.texts["noScannedBarcodes"], "info")
                    self.assertTrue(window.absent('[data-testid="loading-overlay"]'))
                    self.assertEqual(len(self.product_lookups()), lookups)
                self.close(program)

    def test_closing_the_window_while_the_shop_has_not_answered_ends_with_0(self):
        # The stopped shop takes the connection but answers nothing, so the login stays in flight.
        program, window = self.start()
        self.to_login(window)
        window.fill_login(DEMO_USER, PASSWORD, False)
        with peers.shop.paused():
            window.click(window.texts["btnLogin"])
            window.element(css='[data-testid="loading-overlay"]')
            self.close(program)

    def test_refused_login_then_second_factor(self):
        for language in ("en", "de"):
            with self.subTest(language=language):
                self.login_tour(language)

    def login_tour(self, language):
        program, window = self.start(language)
        texts = window.texts
        self.to_login(window)
        self.assertEqual(window.texts_of("form label span"), texts["loginLabels"])
        login = window.button(texts["btnLogin"])
        self.assertFalse(login.enabled(), "disabled while a field is empty")

        window.fill_login(DEMO_USER, "wrong password", False)
        window.shot("05-login")
        window.click(texts["btnLogin"])
        window.wait_toast(texts["loginFailed"], "error")
        window.idle()
        self.assertEqual(window.route(), "/login")
        self.assertEqual(window.login_form(),
                         {"email": DEMO_USER, "password": "wrong password", "remember": False})

        two_factor = '[data-testid="two-factor"]'
        for code, outcome in (("654321", "refused"), (CODE, "accepted")):
            window.fill_login(TWO_FACTOR_USER, PASSWORD, False)
            window.click(texts["btnLogin"])
            window.element(css=two_factor)
            self.assertEqual(window.texts_of(two_factor + " h3"), [texts["twoFactorHeading"]])
            self.assertEqual(window.texts_of(two_factor + " p"), texts["twoFactorLines"])
            field = window.element(css=two_factor + " input")
            self.assertEqual(field.property("value"), "", "a new dialog has an empty code")
            if outcome == "refused":
                window.shot("06-login-second-factor")
            field.send_keys(code)
            window.element(css=two_factor + " button").click()
            if outcome == "refused":
                window.wait_toast(texts["twoFactorFailed"], "error")
                window.idle()
                self.assertTrue(window.absent(two_factor), "no dialog is left on screen")
        window.wait_route("/checkout")
        self.assertNotIn(texts["loggedIn"], [toast["text"] for toast in window.toasts()],
                         "a login with a second factor shows no toast")
        self.close(program)


class Checkout(ProgramTest):
    def test_lookup_moves_and_checkout_open_the_cart_page(self):
        for language in ("en", "de"):
            with self.subTest(language=language):
                self.checkout_tour(language)

    # Ends with the scanner still connected: the window closes all the same.
    def checkout_tour(self, language):
        peers.start_scanner(SCANS)
        program, window = self.start(language)
        texts = window.texts
        window.connect()
        window.read_barcodes(len(ENTRIES))
        window.click(texts["btnGoNext"])
        window.wait_route("/login")
        window.fill_login(DEMO_USER, PASSWORD, False)
        window.click(texts["btnLogin"])
        window.wait_toast(texts["loggedIn"], "success")
        window.wait_route("/checkout")
        window.wait_toast(texts["someCodesNotFound"], "error")
        window.idle()

        lookup = self.product_lookups()[-1]
        self.assertEqual(json.loads(lookup["body"]),
                         {"eanNumbers": DISTINCT_CODES, "language": language})
        sid = dict(lookup["headers"])["cookie"].removeprefix("sid=")
        titles = TITLES[language]
        found = [[ean, titles[pid], amount] for pid, ean, amount in FOUND]
        left, right = window.product_tables()
        self.assertEqual((left["title"], right["title"]),
                         (texts["scannedProducts"], texts["cart"]))
        self.assertEqual([left["headers"], right["headers"]], [texts["productHeaders"]] * 2)
        self.assertEqual((left["rows"], left["selected"]), (found, 0))
        self.assertEqual(right["rows"], [])

        # The third row goes over and the selection moves up one; then the second; one back.
        window.dismiss_toast()
        window.select_row(0, 2)
        window.press("move-one-right")
        left, right = window.product_tables()
        self.assertEqual((left["rows"], left["selected"]), ([found[0], found[1], found[3]], 1))
        self.assertEqual(right["rows"], [found[2]])
        window.press("move-one-right")
        window.press("move-one-left")
        window.press("move-all-right")
        left, right = window.product_tables()
        cart = [found[1], found[0], found[3], found[2]]
        self.assertEqual((left["rows"], right["rows"]), ([], cart))
        window.shot("07-checkout")

        window.click(texts["btnCheckout"])
        window.wait_toast(texts["openingBrowser"], "success")
        address = f"{peers.settings.shop_base_url}/{texts['cartPath']}/?force_sid={sid}"
        self.assertEqual(self.opened_addresses(1), [address])
        basket = [r for r in peers.shop_requests() if r["path"] == "/api/v1/basket/"][-1]
        items = [{"amount": 2, "id": "prod-1003"}, {"amount": 3, "id": "prod-1001"},
                 {"amount": 2, "id": "prod-1004"}, {"amount": 1, "id": "prod-1002"}]
        self.assertEqual(json.loads(basket["body"]), {"basketItems": items})
        cart_page = peers.shop_get(address)
        for item in items:
            self.assertIn(f'<span class="id">{item["id"]}</span> &times; '
                          f'<span class="amount">{item["amount"]}</span>', cart_page)

        # Back on the scan page the lookup's marks show.
        window.click(texts["btnGoBack"])
        window.wait_route("/scan")
        self.assertEqual(window.found_marks(), FOUND_MARKS)
        window.shot("08-scan-marked")
        self.close(program)
        peers.remove_device_tree()


class Routes(ProgramTest):
    def test_an_unknown_route_shows_the_error_page(self):
        for language in ("en", "de"):
            with self.subTest(language=language):
                program, window = self.start(language)
                window.session.navigate("velmora://localhost/nowhere")
                window.element(css="h1")
                self.assertEqual(window.texts_of("main h1"), ["404"])
                self.assertEqual(window.texts_of("main p"), ["Not Found"])
                window.shot("09-error-page")
                self.close(program)


class Update(ProgramTest):
    title = "A new version of Velmora Scanner is available! "
    notes = "Faster reading.\nA clearer cart."

    text = ("Velmora Scanner 1.0.1 is now available -- you have 1.0.0.\n\n"
            "Would you like to install it now?\n\nRelease Notes:\n" + notes)

    @classmethod
    def setUpClass(cls):
        peers.start_accessibility_bus()

    def offered(self, answer, **package):
        """Starts the program with an update on offer (`package` as `UpdateServer.offer` takes
        it); its question shows after start-up."""
        marker = os.path.join(peers.root, "update", f"installed-{answer}.txt")
        update_server.offer("1.0.1", self.notes, marker, **package)
        self.addCleanup(update_server.withdraw)
        program, window = self.start(accessible=True)
        # The title is the X window's; the text and the buttons are read as a screen reader would.
        program.x(self.title, "shot", os.path.join(artifacts, f"update-offer-{answer}.png"))
        contents = wait_until("the update question over the accessibility bus",
                              lambda: harness.dialog_contents(program.process.pid))
        self.assertEqual(contents, {"labels": [self.text], "buttons": ["No", "Yes"]})
        return program, window, marker

    def test_declined_update_downloads_nothing(self):
        program, window, marker = self.offered("no")
        program.x(self.title, "press", "Alt_L", "n")
        # The window goes on; the page still answers.
        self.assertEqual(window.invoke("current_locale"), ["resolved", "en"])
        self.close(program)
        self.assertEqual(update_server.seen(),
                         [{"path": peers.settings.update_path, "accept": "application/json"}])
        self.assertFalse(os.path.exists(marker))

    def test_accepted_update_runs_the_installer_once_and_ends_with_0(self):
        self.accept_and_install(*self.offered("yes"))

    def test_a_slow_3_mb_package_is_installed_and_ends_with_0(self):
        # Longer than the shop's 10-second limit, as a real installer takes on an ordinary line.
        self.accept_and_install(*self.offered("slowly", padding_bytes=3 << 20,
                                              bytes_per_second=256 << 10))

    def accept_and_install(self, program, window, marker):
        program.x(self.title, "press", "Alt_L", "y")
        self.assertEqual(program.process.wait_exit(), 0, program.process.stderr())
        self.assertEqual(update_server.seen(), [
            {"path": peers.settings.update_path, "accept": "application/json"},
            {"path": update_server.package_path, "accept": "application/octet-stream"}])
        def marker_lines():
            if not os.path.exists(marker):
                return None
            with open(marker, encoding="utf-8") as file:
                return file.read().splitlines()
        lines = wait_until("the installer's marker", marker_lines)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("installed 1.0.1 by "), lines)


# What a frame from elsewhere tries once it runs inside the window: the bridge's messages in the
# earlier form and in the present one with a made-up token, and the top page's bridge itself.
INTRUDER = """<!doctype html>
<script>
const handler = window.webkit && window.webkit.messageHandlers.velmora;
const send = (message) => { try { handler.postMessage(JSON.stringify(message)); } catch (e) {} };
for (const token of [undefined, "0".repeat(32)]) {
  send({ token, kind: "open", url: JSON.stringify("https://127.0.0.1/stolen"), resolve: 1, reject: 2 });
  send({ token, kind: "invoke", name: JSON.stringify("open_scanner"), args: "{}", resolve: 3, reject: 4 });
}
send({ kind: "open", url: "https://127.0.0.1/stolen", resolve: 5, reject: 6 });
send({ kind: "invoke", name: "open_scanner", args: {}, resolve: 7, reject: 8 });
try { parent.__velmora.open("https://127.0.0.1/stolen"); } catch (e) {}
try { parent.__velmora.invoke("open_scanner", {}); } catch (e) {}
</script>
<p>elsewhere</p>
"""


class OwnPagesOnly(ProgramTest):
    """The window shows, serves and answers only the program's own pages."""

    @classmethod
    def setUpClass(cls):
        peers.start_accessibility_bus()
        cls.site = harness.RemoteSite(INTRUDER)

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    def test_a_remote_frame_in_the_scan_page_reaches_no_command(self):
        peers.start_scanner(SCANS)
        program, window = self.start()
        # A frame of the program's origin goes in after the remote one: once it has loaded, the
        # remote frame's fate was decided too. A remote frame that loads does so in a few
        # milliseconds from loopback, so two seconds more show one that was let in.
        loaded = window.session.execute_async("""
            const frame = (src) => {
              const element = document.createElement('iframe');
              const loaded = new Promise((resolve) => element.addEventListener('load', resolve));
              element.src = src;
              document.body.appendChild(element);
              return loaded;
            };
            const remote = frame(arguments[0]).then(() => 'remote loaded');
            frame('velmora://localhost/favicon.png')
              .then(() => Promise.race([remote, new Promise((r) => setTimeout(r, 2000))]))
              .then((outcome) => done(outcome || 'local loaded'));""", self.site.url("/frame"))
        self.assertEqual(loaded, "local loaded")
        # Anything the frame sent was handled before this answer.
        self.assertEqual(window.invoke("current_locale"), ["resolved", "en"])
        self.assertEqual(window.invoke("close_scanner"), ["resolved", "already closed"],
                         "nothing opened the scanner")
        self.assertEqual(desktop.opened(), [])
        self.assertEqual(self.site.seen(), [], "the frame from elsewhere is not even fetched")
        window.connect()
        self.close(program)
        self.assertEqual(desktop.opened(), [])
        peers.remove_device_tree()

    def test_the_window_does_not_leave_its_pages_and_the_scan_page_keeps_working(self):
        peers.start_scanner(SCANS)
        program, window = self.start()
        window.read("window.location = arguments[0];", self.site.url("/location"))
        window.read("""
            const link = document.createElement('a');
            link.href = arguments[0];
            link.textContent = 'elsewhere';
            link.id = 'elsewhere';
            document.body.prepend(link);""", self.site.url("/link"))
        window.element(css="#elsewhere").click()
        self.assertIsNone(window.read("return window.open(arguments[0]);", self.site.url("/new")))
        # The scan page is the same document, with its bridge, and the site was never asked.
        window.connect()
        window.read_barcodes(len(ENTRIES))
        self.assertEqual(window.route(), "/scan")
        self.assertTrue(window.read("return Boolean(window.__e2e);"), "the same document")
        self.assertEqual(self.site.seen(), [])
        self.close(program)
        peers.remove_device_tree()

    def test_the_context_menu_offers_editing_but_nothing_that_navigates_or_reloads(self):
        program, window = self.start(accessible=True)
        # On the page itself, where the web view would offer Back, Forward, Stop and Reload.
        window.read("document.activeElement && document.activeElement.blur();")
        program.x(PROGRAM_TITLE, "press", "Menu")
        # In a text field, where copy and paste stay.
        window.click(window.texts["btnGoNext"])
        window.wait_route("/login")
        window.element(css='input[type="email"]').click()
        program.x(PROGRAM_TITLE, "press", "Menu")
        items = wait_until("the context menu", lambda: harness.menu_items(program.process.pid))
        self.assertIn("Copy", items)
        self.assertIn("Paste", items)
        for navigating in ("Back", "Forward", "Stop", "Reload", "Open Link"):
            self.assertFalse([item for item in items if navigating in item], items)
        program.x(PROGRAM_TITLE, "press", "Escape")
        self.close(program)

    def test_an_unreadable_argument_is_rejected_once_with_the_readers_message(self):
        program, window = self.start()
        lookups = len(self.product_lookups())
        answers = window.session.execute_async("""
            const warnings = [];
            console.warn = (...args) => warnings.push(args.join(' '));
            const settle = (promise) => promise.then((value) => ['resolved', value],
                                                     (reason) => ['rejected', String(reason)]);
            const deep = JSON.parse('['.repeat(200) + ']'.repeat(200));
            (async () => {
              const answers = [
                await settle(window.__velmora.invoke('scanner_command', { command: '\\uD800' })),
                await settle(window.__velmora.invoke('fetch_products',
                                                     { eanNumbers: deep, sid: 's', locale: 'en' })),
              ];
              // A second answer to either would have come before this one.
              answers.push(await settle(window.__velmora.invoke('current_locale', {})));
              answers.push(warnings);
              done(answers);
            })();""")
        self.assertEqual(answers, [
            ["rejected", "unexpected end of hex escape at line 1 column 19"],
            ["rejected", "recursion limit exceeded at line 1 column 142"],
            ["resolved", "en"],
            [],
        ])
        self.assertEqual(len(self.product_lookups()), lookups, "the shop was not asked")
        self.close(program)


# Keyboard, themes and text scale ------------------------------------------------------------

KEY = harness.KEYS
DARK_THEME = {"GTK_THEME": "Adwaita:dark"}
# A dark desktop with its text scaled by 1.25, as a larger-text setting gives it.
DARK_LARGE_TEXT = {**DARK_THEME, "GDK_DPI_SCALE": "1.25"}


def focused(window):
    """What has the keyboard focus: its accessible name, else its text, else its tag; None for
    nothing."""
    return window.read("""
        const e = document.activeElement;
        if (e === null || e === document.body) return null;
        return e.getAttribute('aria-label') || e.textContent.trim() || e.tagName.toLowerCase();""")


def wait_focus(window, name):
    wait_until(f"the focus on {name!r}", lambda: focused(window) == name)


def screen_colours(window, name):
    """Takes the screenshot `name`; gives the luminance of the window's background (its top left
    corner) and the contrast of the logo's wordmark (the part right of its mark): between the
    lightest and the darkest tenth of its pixels, as the window shows them."""
    window.shot(name)
    box = window.read("""
        const r = document.querySelector('header img').getBoundingClientRect();
        return [r.left, r.top, r.width, r.height, innerWidth];""")
    left, top, width, height, css_width = box
    rows = harness.png_rows(os.path.join(artifacts, window.language, name + ".png"),
                            bottom=round((top + height) * 3))
    scale = len(rows[0]) / css_width
    ys = range(round((top + 0.2 * height) * scale), round((top + 0.8 * height) * scale))
    xs = range(round((left + 0.2 * width) * scale), round((left + 0.98 * width) * scale))
    shades = sorted(harness.luminance(rows[y][x]) for y in ys for x in xs)
    tenth = len(shades) // 10
    return harness.luminance(rows[2][2]), harness.contrast(shades[tenth], shades[-tenth - 1])


# What a person sees of the focus, and how the window's pixels contrast -------------------------

# Counts the key presses that reach the page, so that a test waits for each real X key to arrive
# before it looks at where the focus went.
KEY_COUNTER = """
if (!window.__keys) {
  window.__keys = 0;
  document.addEventListener('keydown', () => window.__keys++, true);
}
return window.__keys;
"""

# The page's visible Tab stops in document order, by name.
TAB_STOPS = """
const name = e => e.getAttribute('aria-label') || e.textContent.trim() || e.type || e.tagName;
return Array.from(document.querySelectorAll('a[href], button, input, select, textarea, [tabindex]'))
  .filter(e => e.tabIndex >= 0 && !e.disabled && e.closest('[inert]') === null
               && getComputedStyle(e).visibility === 'visible')
  .filter(e => { const r = e.getBoundingClientRect(); return r.width > 2 && r.height > 2; })
  .map(name);
"""

# Where the focus is as a person sees it: the focused control's name and whether it shows a ring
# (its outline, or for a table row the ring its cells draw); None when no visible control of the
# page has the focus (it went to the window, or to nothing).
FOCUS_SEEN = """
const e = document.activeElement;
if (!document.hasFocus() || e === null || e === document.body) return null;
const r = e.getBoundingClientRect();
if (r.width <= 2 || r.height <= 2) return null;
const name = e.getAttribute('aria-label') || e.textContent.trim() || e.type || e.tagName;
const drawn = e.tagName === 'TR' ? getComputedStyle(e.cells[0]).boxShadow !== 'none'
  : getComputedStyle(e).outlineStyle !== 'none' && parseFloat(getComputedStyle(e).outlineWidth) >= 2;
return [name, e.matches(':focus-visible') && drawn];
"""


def x_keys(window, *keys):
    """Types one chord of real X key events (keysym names) and waits until the page had it."""
    before = window.read(KEY_COUNTER)
    window.program.x(PROGRAM_TITLE, "press", *keys)
    wait_until(f"the page to get {'+'.join(keys)}", lambda: window.read(KEY_COUNTER) > before)
    window.session.execute_async(
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")


def log_in_by_keys(window, user, password):
    """Types the login into the form, whose e-mail field has the focus, and sends it with real X
    keys; waits for the checkout page."""
    window.session.type(user)
    x_keys(window, "Tab")
    window.session.type(password)
    x_keys(window, "Return")
    window.wait_route("/checkout")


def rect(window, css):
    return window.read("""
        const r = document.querySelector(arguments[0]).getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];""", css)


def x_click(window, box, count):
    """Clicks `count` times with real X pointer events in the middle of `box` (CSS pixels)."""
    scale = 1000 / window.read("return innerWidth")
    left, top, width, height = box
    window.program.x(PROGRAM_TITLE, "click", str(round((left + width / 2) * scale)),
                     str(round((top + height / 2) * scale)), str(count))


class Shot:
    """A screenshot of the window, read in the page's CSS pixels."""

    def __init__(self, window, name):
        window.shot(name)
        self.rows = harness.png_rows(os.path.join(artifacts, window.language, name + ".png"))
        self.scale = len(self.rows[0]) / window.read("return innerWidth")

    def at(self, x, y):
        return self.rows[round(y * self.scale)][round(x * self.scale)]

    def strongest(self, box, against):
        """The highest contrast of any pixel in `box` (left, top, right, bottom) against the
        pixel at the point `against`: the full colour of a line or of text that the box holds."""
        left, top, right, bottom = (round(v * self.scale) for v in box)
        ground = harness.luminance(self.at(*against))
        return max(harness.contrast(harness.luminance(self.rows[y][x]), ground)
                   for y in range(top, max(bottom, top + 1)) for x in range(left, max(right, left + 1)))

    def ring(self, box):
        """The contrast of the focus ring around a control (drawn 2 to 4 pixels outside it)
        against what it sits on, along the middle of its top edge."""
        left, top, width, _ = box
        return self.strongest((left + width * 0.3, top - 4, left + width * 0.7, top - 2),
                              (left + width / 2, top - 8))

    def left_border(self, box):
        """The contrast of a control's left border against the page beside it."""
        left, top, _, height = box
        return self.strongest((left - 0.5, top + height * 0.3, left + 1.5, top + height * 0.7),
                              (left - 6, top + height / 2))


class OneCommandAtATime(ProgramTest):
    def test_repeated_enter_sends_one_login_and_fills_the_basket_once(self):
        peers.start_scanner(SCANS)
        program, window = self.start()
        texts = window.texts
        window.connect()
        window.read_barcodes(len(ENTRIES))
        window.click(texts["btnGoNext"])
        window.wait_route("/login")
        window.fill_login(DEMO_USER, PASSWORD, False)
        logins = len(self.requests_to("/api/v1/login/"))
        # The shop holds the first login; the Enters after it meet the busy page.
        with peers.shop.paused():
            window.element(css='input[type="password"]').send_keys(KEY["enter"] * 3)
            window.element(css='[data-testid="loading-overlay"]')
            window.session.keys(KEY["enter"], KEY["tab"], KEY["enter"])
        window.wait_toast(texts["loggedIn"], "success")
        window.wait_route("/checkout")
        window.wait_toast(texts["someCodesNotFound"], "error")
        window.idle()
        self.assertEqual(len(self.requests_to("/api/v1/login/")) - logins, 1, "logins sent")

        window.dismiss_toast()
        window.press("move-all-right")
        baskets = len(self.requests_to("/api/v1/basket/"))
        window.button(texts["btnCheckout"]).send_keys(KEY["enter"] * 2)
        window.wait_toast(texts["openingBrowser"], "success")
        [address] = self.opened_addresses(1)
        self.assertEqual(len(self.requests_to("/api/v1/basket/")) - baskets, 1, "baskets sent")
        cart_page = peers.shop_get(address)
        for pid, _, amount in FOUND:
            self.assertIn(f'<span class="id">{pid}</span> &times; '
                          f'<span class="amount">{amount}</span>', cart_page)
        self.assertEqual(len(desktop.opened()), 1, "the browser opened once")
        self.close(program)
        peers.remove_device_tree()


class Themes(ProgramTest):
    def test_the_logo_reads_on_a_light_and_on_a_dark_desktop(self):
        for theme, desktop_env, dark in (("light", {}, False), ("dark", DARK_THEME, True)):
            with self.subTest(theme=theme):
                program, window = self.start(desktop_env=desktop_env)
                self.assertEqual(window.read(
                    "return matchMedia('(prefers-color-scheme: dark)').matches"), dark)
                background, logo = screen_colours(window, f"15-logo-{theme}")
                if dark:
                    self.assertLess(background, 0.1, "a dark page")
                else:
                    self.assertGreater(background, 0.8, "a light page")
                self.assertGreaterEqual(logo, 4.5, "the wordmark's contrast")
                self.close(program)


class Keyboard(ProgramTest):
    def test_a_dark_desktop_with_larger_text_by_keyboard_alone(self):
        for language in ("en", "de"):
            with self.subTest(language=language):
                self.keyboard_tour(language)

    def keyboard_tour(self, language):
        peers.start_scanner(SCANS)
        program, window = self.start(language, desktop_env=DARK_LARGE_TEXT)
        texts, session = window.texts, window.session
        # The larger text lays the window out on 800 by 440 CSS pixels.
        self.assertEqual(window.read("""return [innerWidth, document.documentElement.lang,
            matchMedia('(prefers-color-scheme: dark)').matches]"""), [800, language, True])

        # The page starts on its first control.
        wait_focus(window, texts["connectScanner"])
        session.keys(KEY["enter"])
        window.wait_toast(texts["connected"], "success")
        window.idle()
        wait_focus(window, texts["disconnectScanner"])
        session.keys(KEY["tab"], KEY["enter"])
        window.wait_toast(texts["readBarcodes"].format(len=len(ENTRIES)), "success")
        window.idle()
        self.assertEqual(window.barcode_rows(), ENTRIES)
        background, logo = screen_colours(window, "10-dark-scan")
        self.assertLess(background, 0.1)
        self.assertGreaterEqual(logo, 4.5, "the wordmark's contrast")

        # The dialog opens on "No"; Tab stays in it; Enter answers "No".
        wait_focus(window, texts["btnReadBarcodes"])
        session.keys(KEY["tab"], KEY["enter"])
        dialog = "#confirm-delete[open]"
        window.element(css=dialog)
        self.assertEqual(focused(window), texts["no"])
        for name in (texts["yes"], texts["no"], texts["yes"]):
            session.keys(KEY["tab"])
            self.assertEqual(focused(window), name)
        window.shot("11-dark-delete-dialog")
        session.keys((KEY["shift"], KEY["tab"]), KEY["enter"])
        wait_until("the dialog to close", lambda: window.absent(dialog))
        wait_focus(window, texts["btnDeleteBarcodes"])
        self.assertNotIn(texts["deletedAllBarcodes"], [t["text"] for t in window.toasts()])

        session.keys(KEY["tab"], KEY["enter"])
        window.wait_route("/login")
        wait_until("the focus in the e-mail field",
                   lambda: window.read("return document.activeElement.type") == "email")
        session.type(TWO_FACTOR_USER)
        session.keys(KEY["tab"])
        session.type(PASSWORD)
        window.shot("12-dark-login")
        session.keys(KEY["enter"])
        two_factor = '[data-testid="two-factor"]'
        window.element(css=two_factor)
        wait_focus(window, "input")
        session.type(CODE)
        self.assertEqual(window.element(css=two_factor + " input").property("value"), CODE)
        self.assertEqual(window.login_form()["password"], PASSWORD)
        window.shot("13-dark-second-factor")
        session.keys(KEY["tab"])
        self.assertEqual(focused(window), texts["btnLogin"])
        session.keys(KEY["tab"], KEY["tab"], KEY["enter"])
        window.wait_route("/checkout")
        window.wait_toast(texts["someCodesNotFound"], "error")
        window.idle()

        # Rows picked with the arrow keys; the arrow buttons named in the page's language.
        titles = TITLES[language]
        found = [[ean, titles[pid], amount] for pid, ean, amount in FOUND]
        wait_until("the focus on the first row",
                   lambda: window.read("return document.activeElement.rowIndex") == 1)
        session.keys(KEY["down"], KEY["down"], KEY["down"], KEY["up"])
        left, _ = window.product_tables()
        self.assertEqual((left["rows"], left["selected"]), (found, 2))
        names = window.read("""
            return Array.from(document.querySelectorAll('[data-testid^="move-"]'),
                              button => button.getAttribute('aria-label'));""")
        self.assertEqual(names, texts["arrowNames"])
        session.keys(KEY["tab"])
        self.assertEqual(focused(window), texts["arrowNames"][0])
        session.keys(KEY["enter"])
        left, right = window.product_tables()
        self.assertEqual((left["rows"], left["selected"]), ([found[0], found[1], found[3]], 1))
        self.assertEqual(right["rows"], [found[2]])

        window.shot("14-dark-checkout")
        # No header runs past its table's edge: it fits, or is cut inside its cell with its
        # text as the tooltip; every code shows whole (the titles give way), with itself as the
        # tooltip.
        headers = window.read("""
            return Array.from(document.querySelectorAll('main table'), table => {
              const edge = table.getBoundingClientRect().right;
              return Array.from(table.tHead.rows[0].cells, cell => {
                const text = document.createRange();
                text.selectNodeContents(cell);
                return [cell.textContent.trim(), text.getBoundingClientRect().right <= edge + 0.5
                        || (getComputedStyle(cell).overflowX === 'hidden'
                            && cell.title === cell.textContent.trim())];
              });
            });""")
        for table in headers:
            self.assertEqual([header for header, _ in table], texts["productHeaders"])
            self.assertEqual([header for header, inside in table if not inside], [])
        codes = window.read("""
            return Array.from(document.querySelectorAll('main tbody tr'), row => row.cells[0])
              .filter(cell => cell.textContent.trim() !== '')
              .map(cell => [cell.textContent.trim(), cell.title,
                            cell.scrollWidth > cell.clientWidth]);""")
        self.assertEqual([[code, title] for code, title, _ in codes],
                         [[row[0], row[0]] for row in left["rows"] + right["rows"]])
        self.assertEqual([code for code, _, cut in codes if cut], [], "codes cut")
        self.assertTrue(window.read("""return Array.from(document.querySelectorAll('main tbody tr'),
            row => row.cells[1]).some(cell => cell.scrollWidth > cell.clientWidth)"""),
                        "the titles give way")
        self.close(program)
        peers.remove_device_tree()


# Keys from the X server, as the keyboard sends them -------------------------------------------

def focus_ring(window):
    """Whether the focused element shows its focus as the keyboard's."""
    return window.read("return document.activeElement.matches(':focus-visible')")


def toast_pixels(window, name):
    """Takes the screenshot `name`; the pixels of the toast's box in it, row by row."""
    window.shot(name)
    left, top, width, height, css_width = window.read("""
        const r = document.querySelector('[data-testid="toast"] button').getBoundingClientRect();
        return [r.left, r.top, r.width, r.height, innerWidth];""")
    # The toast sits at the top: the rows down to its bottom are all that need reading.
    path = os.path.join(artifacts, window.language, name + ".png")
    scale = len(harness.png_rows(path, bottom=1)[0]) / css_width
    rows = harness.png_rows(path, bottom=round((top + height) * scale))
    return [row[round(left * scale):round((left + width) * scale)]
            for row in rows[round(top * scale):]]


class KeysFromTheServer(ProgramTest):
    """Keys typed through the X server (XTest), which reach the page as WebKitGTK makes them of
    X key events: Shift+Tab, for one, arrives as the key "Unidentified" with the code "Tab"."""

    def press(self, program, *keys):
        program.x(PROGRAM_TITLE, "press", *keys)

    def tap(self, program, *keys):
        program.x(PROGRAM_TITLE, "tap", *keys)

    def walk(self, program, window, steps):
        """Presses each chord and checks where the focus went, and that it shows."""
        for keys, name in steps:
            self.press(program, *keys)
            wait_focus(window, name)
            self.assertTrue(focus_ring(window), f"{name} shows its focus after {keys}")

    def enter_twice(self, program, window, refusal, pause=0):
        """Enter twice, `pause` seconds apart, on a form whose sending the shop refuses; waits
        until the page has had both keys and is idle again. The refusal's toast."""
        let_go = window.read("return window.__e2e.released.length")
        if pause:
            self.tap(program, "Return")
            time.sleep(pause)
            self.tap(program, "Return")
        else:
            self.tap(program, "Return", "Return")
        toast = window.wait_toast(refusal, "error")
        wait_until("both keys let go",
                   lambda: window.read("return window.__e2e.released.length") >= let_go + 2)
        window.idle()
        return toast

    def test_shift_tab_stays_inside_both_dialogs(self):
        peers.start_scanner(SCANS)
        program, window = self.start()
        texts = window.texts
        window.connect()
        window.dismiss_toast()
        window.button(texts["btnDeleteBarcodes"]).click()
        dialog = "#confirm-delete[open]"
        window.element(css=dialog)
        wait_focus(window, texts["no"])
        back, on = ("Shift_L", "Tab"), ("Tab",)
        self.walk(program, window, ((back, texts["yes"]), (back, texts["no"]),
                                    (back, texts["yes"]), (on, texts["no"])))
        self.tap(program, "Return")
        wait_until("the dialog to close", lambda: window.absent(dialog))
        wait_focus(window, texts["btnDeleteBarcodes"])
        self.assertNotIn(texts["deletedAllBarcodes"], [t["text"] for t in window.toasts()])

        window.click(texts["btnGoNext"])
        window.wait_route("/login")
        window.fill_login(TWO_FACTOR_USER, PASSWORD, False)
        window.click(texts["btnLogin"])
        two_factor = '[data-testid="two-factor"]'
        window.element(css=two_factor)
        wait_focus(window, "input")
        window.element(css=two_factor + " input").send_keys(CODE)
        self.walk(program, window, ((back, texts["btnLogin"]), (back, "input"),
                                    (back, texts["btnLogin"]), (on, "input")))
        self.assertEqual(window.login_form()["password"], PASSWORD, "the form behind is as typed")
        self.close(program)
        peers.remove_device_tree()

    def test_a_toast_stays_in_front_of_the_delete_dialog_and_gives_the_focus_back(self):
        for theme, desktop_env in (("light", {}), ("dark", DARK_THEME)):
            with self.subTest(theme=theme):
                peers.start_scanner(SCANS)
                program, window = self.start(desktop_env=desktop_env)
                texts = window.texts
                # The toast of the connect is still up when the dialog opens over the page.
                window.connect()
                alone = toast_pixels(window, f"16-toast-{theme}")
                window.session.keys(KEY["tab"], KEY["tab"], KEY["enter"])
                window.element(css="#confirm-delete[open]")
                over_dialog = toast_pixels(window, f"17-toast-over-dialog-{theme}")
                self.assertEqual(window.toasts()[-1]["text"], texts["connected"],
                                 "the same toast in both pictures")
                self.assertEqual(len(over_dialog), len(alone))
                changed = sum(1 for row, before in zip(over_dialog, alone)
                              for pixel, was in zip(row, before)
                              if max(abs(a - b) for a, b in zip(pixel, was)) > 24)
                self.assertLess(changed, 0.02 * len(alone) * len(alone[0]),
                                "toast pixels changed by the dialog's dimming")
                self.tap(program, "Escape")
                wait_until("the dialog to close", lambda: window.absent("#confirm-delete[open]"))

                # Enter on the toast takes it away; the focus goes back to the page.
                window.read_barcodes(len(ENTRIES))
                toast = texts["readBarcodes"].format(len=len(ENTRIES))
                for _ in range(12):
                    if focused(window) == toast:
                        break
                    before = focused(window)
                    self.tap(program, "Tab")
                    wait_until("the focus to move", lambda: focused(window) != before)
                self.assertEqual(focused(window), toast, "Tab reaches the toast")
                self.tap(program, "Return")
                wait_until("the toast to go", lambda: window.absent('[data-testid="toast"]'))
                wait_until("the focus back on the page", lambda: focused(window) is not None)
                self.assertEqual(window.read("""
                    const e = document.activeElement;
                    return document.querySelector('main').contains(e)
                           && e.getClientRects().length > 0 && !e.disabled;"""), True,
                                 f"the focus on {focused(window)!r}")
                self.assertTrue(focus_ring(window), "the focus that came back shows")
                self.close(program)
                peers.remove_device_tree()

    def test_enter_twice_after_a_refusal_sends_one_request(self):
        program, window = self.start()
        texts = window.texts
        window.click(texts["btnGoNext"])
        window.wait_route("/login")
        window.fill_login(DEMO_USER, "wrong password", False)
        logins = lambda: len(self.requests_to("/api/v1/login/"))
        codes = lambda: len(self.requests_to("/api/v1/login2fa/"))
        # Seconds between the two Enters: none, as keys pressed in one go; and a hurried double.
        for round_number, pause in enumerate((0, 0, 0, 0.15), 1):
            with self.subTest(form="login", round=round_number, pause=pause):
                sent = logins()
                refused = self.enter_twice(program, window, texts["loginFailed"], pause)
                self.assertEqual(logins() - sent, 1, "logins sent")
                # The next round's first Enter is a key of its own, well after this refusal.
                wait_until("a moment after the refusal", lambda: window.read(
                    "return performance.now()") > refused["at"] + 1000)

        two_factor = '[data-testid="two-factor"]'
        for round_number in (1, 2):
            with self.subTest(form="second factor", round=round_number):
                window.fill_login(TWO_FACTOR_USER, PASSWORD, False)
                window.click(texts["btnLogin"])
                window.element(css=two_factor + " input").send_keys("654321")
                self.press(program, "Tab")
                wait_focus(window, texts["btnLogin"])
                sent, codes_sent = logins(), codes()
                self.enter_twice(program, window, texts["twoFactorFailed"])
                self.assertEqual((codes() - codes_sent, logins() - sent), (1, 0),
                                 "second-factor logins and logins sent")
                self.assertTrue(window.absent(two_factor), "no dialog is left on screen")
        self.close(program)



def sharpness(rows, box, scale):
    """The steepest step of luminance between neighbouring pixels inside `box` (left, top,
    width, height in CSS pixels) of a screenshot: near 1 where crisp text stands on a plain
    ground, far less once it is blurred."""
    left, top, width, height = (round(value * scale) for value in box)
    steepest = 0.0
    for y in range(top, top + height):
        shades = [harness.luminance(rows[y][x]) for x in range(left, left + width + 1)]
        below = [harness.luminance(rows[y + 1][x]) for x in range(left, left + width + 1)]
        steepest = max(steepest, *(abs(a - b) for a, b in zip(shades, shades[1:])),
                       *(abs(a - b) for a, b in zip(shades, below)))
    return steepest


def box_of(window, css):
    return window.read("""
        const r = document.querySelector(arguments[0]).getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];""", css)


def apart(box, other):
    """Whether two boxes (left, top, width, height) do not meet."""
    return (box[0] + box[2] < other[0] or other[0] + other[2] < box[0]
            or box[1] + box[3] < other[1] or other[1] + other[3] < box[1])


class LayersBlurThePage(ProgramTest):
    def test_the_busy_overlay_and_the_second_factor_dialog_blur_the_text_behind_them(self):
        for theme, desktop_env in (("light", {}), ("dark", DARK_THEME)):
            with self.subTest(theme=theme):
                self.blur_tour(theme, desktop_env)

    def blur_tour(self, theme, desktop_env):
        program, window = self.start(desktop_env=desktop_env)
        texts = window.texts
        window.click(texts["btnGoNext"])
        window.wait_route("/login")
        window.fill_login(TWO_FACTOR_USER, PASSWORD, False)
        window.read("document.activeElement && document.activeElement.blur();")
        labels = window.read("""
            return Array.from(document.querySelectorAll('form label > span'), span => {
              const r = span.getBoundingClientRect();
              return [r.left, r.top, r.width, r.height];
            });""")
        self.assertEqual(len(labels), 3, "the form's three labels")

        def shot(name):
            window.shot(name)
            rows = harness.png_rows(os.path.join(artifacts, window.language, name + ".png"))
            return rows, len(rows[0]) / window.read("return innerWidth")

        plain, scale = shot(f"16-{theme}-login")
        crisp = [sharpness(plain, box, scale) for box in labels]
        for step in crisp:
            self.assertGreater(step, 0.3, "the labels are drawn crisp without a layer")

        def assert_blurred(rows, drawn, own_text, where):
            """The labels that the layer's own drawing (box `drawn`) leaves free are blurred;
            the layer's own text (box `own_text`) is not."""
            behind = [(box, step) for box, step in zip(labels, crisp) if apart(box, drawn)]
            self.assertTrue(behind, f"a label lies outside what the {where} draws")
            for box, step in behind:
                self.assertLess(sharpness(rows, box, scale), step / 2, f"under the {where}: {box}")
            self.assertGreater(sharpness(rows, own_text, scale), max(crisp) / 2,
                               f"the {where} itself stays crisp")

        overlay = '[data-testid="loading-overlay"]'
        with peers.shop.paused():
            window.button(texts["btnLogin"]).click()
            window.element(css=overlay)
            busy, _ = shot(f"17-{theme}-login-busy")
            ring = box_of(window, overlay + " svg")
            assert_blurred(busy, ring, ring, "busy overlay")

        window.element(css='[data-testid="two-factor"]')
        window.idle()
        asked, _ = shot(f"18-{theme}-second-factor")
        assert_blurred(asked, box_of(window, '[data-testid="two-factor"] > div'),
                       box_of(window, "#two-factor-heading"), "second-factor dialog")
        self.close(program)


class VisibleFocus(ProgramTest):
    def focus_seen(self, window):
        return window.read(FOCUS_SEEN)

    def wait_start(self, window, name):
        """A page starts with the focus on its first control."""
        wait_until(f"the page to start on {name!r}",
                   lambda: (self.focus_seen(window) or [None])[0] == name)

    def cycle(self, window):
        """Tab all the way round the page's stops and back, then Shift+Tab, with real keys: every
        stop is a visible control of the page, showing its ring, in the page's order."""
        stops = window.read(TAB_STOPS)
        at = stops.index(self.focus_seen(window)[0])
        for keys, step in ((["Tab"], 1), (["Shift_L", "Tab"], -1)):
            for _ in range(len(stops) + 1):
                x_keys(window, *keys)
                before, at = stops[at], (at + step) % len(stops)
                self.assertEqual(self.focus_seen(window), [stops[at], True],
                                 f"{'+'.join(keys)} from {before!r} in {stops}")

    def test_tab_goes_round_each_pages_controls_and_each_page_starts_on_its_first(self):
        program, window = self.start()
        texts = window.texts
        self.wait_start(window, texts["connectScanner"])
        self.cycle(window)

        x_keys(window, "Tab")
        self.assertEqual(self.focus_seen(window), [texts["btnGoNext"], True])
        x_keys(window, "Return")
        window.wait_route("/login")
        self.wait_start(window, "email")
        self.cycle(window)
        window.session.type(DEMO_USER)
        x_keys(window, "Tab")
        window.session.type(PASSWORD)
        self.cycle(window)
        window.shot("16-login-focus")

        x_keys(window, "Return")
        window.wait_route("/checkout")
        window.wait_toast(texts["noScannedBarcodes"], "info")
        wait_until("the toast to go", lambda: window.absent('[data-testid="toast"]'))
        self.wait_start(window, texts["arrowNames"][0])
        self.cycle(window)
        for _ in range(4):
            x_keys(window, "Tab")
        self.assertEqual(self.focus_seen(window), [texts["btnGoBack"], True])
        x_keys(window, "Return")
        window.wait_route("/scan")
        self.wait_start(window, texts["connectScanner"])
        self.close(program)

    def test_rings_borders_marks_and_grey_text_stand_out_on_both_themes(self):
        for theme, desktop_env in (("light", {}), ("dark", DARK_THEME)):
            with self.subTest(theme=theme):
                self.contrasts(theme, desktop_env)

    def contrasts(self, theme, desktop_env):
        peers.start_scanner(SCANS)
        self.addCleanup(peers.remove_device_tree)
        program, window = self.start(desktop_env=desktop_env)
        texts = window.texts
        found = {}

        def ring(name, css):
            found[f"ring on {name}"] = Shot(window, f"17-{theme}-ring-{name}").ring(rect(window, css))

        focused_button = "button:focus"
        x_keys(window, "Tab")
        x_keys(window, "Shift_L", "Tab")
        ring("green", focused_button)
        x_keys(window, "Return")
        window.wait_toast(texts["connected"], "success")
        window.idle()
        wait_focus(window, texts["disconnectScanner"])
        ring("red", focused_button)
        x_keys(window, "Tab")
        ring("blue", focused_button)
        x_keys(window, "Return")
        window.wait_toast(texts["readBarcodes"].format(len=len(ENTRIES)), "success")
        window.idle()
        mark = rect(window, ".fixed.bottom-4")
        shot = Shot(window, f"17-{theme}-version")
        found["version mark (text)"] = shot.strongest(
            (mark[0], mark[1], mark[0] + mark[2], mark[1] + mark[3]), (mark[0] - 4, mark[1] + 2))

        window.click(texts["btnGoNext"])
        window.wait_route("/login")
        wait_focus(window, "input")
        shot = Shot(window, f"17-{theme}-login")
        email = rect(window, 'input[type="email"]')
        found["ring on the e-mail field"] = shot.ring(email)
        found["border of the password field"] = shot.left_border(rect(window, 'input[type="password"]'))
        found["border of the check box"] = shot.left_border(rect(window, 'input[type="checkbox"]'))
        left, top, width, height = email
        found["placeholder (text)"] = shot.strongest(
            (left + 16, top + 4, left + width * 0.8, top + height - 4), (left + 5, top + height / 2))
        log_in_by_keys(window, DEMO_USER, PASSWORD)
        window.wait_toast(texts["someCodesNotFound"], "error")
        window.idle()
        x_keys(window, "Tab")
        x_keys(window, "Shift_L", "Tab")
        left, top, width, height = rect(window, "tr:focus")
        shot = Shot(window, f"17-{theme}-row")
        inside = (left + width - 4, top + height / 2)
        found["ring of the selected row, top"] = shot.strongest(
            (left + width * 0.3, top, left + width * 0.7, top + 2), inside)
        found["ring of the selected row, left"] = shot.strongest(
            (left, top + 0.3 * height, left + 2, top + 0.7 * height), inside)

        window.click(texts["btnGoBack"])
        window.wait_route("/scan")
        window.idle()
        shot = Shot(window, f"17-{theme}-marks")
        for kind in ("true", "false"):
            left, top, width, height = rect(window, f'[data-found="{kind}"]')
            found[f"mark {kind}"] = shot.strongest((left, top, left + width, top + height),
                                                  (left - 6, top + height / 2))

        self.assertEqual({what: round(ratio, 2) for what, ratio in found.items()
                          if ratio < (4.5 if "(text)" in what else 3)}, {}, f"{theme}: too faint")
        self.close(program)
        peers.remove_device_tree()


class Look(ProgramTest):
    def test_german_buttons_stay_put_when_the_connect_label_changes(self):
        for scale in ("1", "1.25"):
            with self.subTest(scale=scale):
                peers.start_scanner(SCANS)
                self.addCleanup(peers.remove_device_tree)
                program, window = self.start("de", desktop_env={"GDK_DPI_SCALE": scale})
                texts = window.texts
                places = """return Array.from(document.querySelectorAll('main button'),
                    b => { const r = b.getBoundingClientRect(); return [r.left, r.top, r.height]; });"""
                before = window.read(places)
                x_click(window, rect(window, "main button"), 1)
                window.wait_toast(texts["connected"], "success")
                window.idle()
                self.assertEqual(window.read(places), before)
                label = window.button(texts["disconnectScanner"])
                self.assertLessEqual(label.property("scrollHeight"), label.property("clientHeight"),
                                     "the label shows whole")
                window.shot(f"18-scan-connected-{scale}")
                self.close(program)
                peers.remove_device_tree()

    def test_a_long_german_toast_leaves_the_logo_free_at_larger_text(self):
        program, window = self.start("de", desktop_env={"GDK_DPI_SCALE": "1.25"})
        texts = window.texts
        # By keyboard: WebDriver's clicks miss in a page shown at a larger text scale.
        wait_focus(window, texts["connectScanner"])
        x_keys(window, "Tab")
        x_keys(window, "Return")
        window.wait_route("/login")
        wait_until("the focus in the e-mail field",
                   lambda: window.read("return document.activeElement.type") == "email")
        log_in_by_keys(window, DEMO_USER, PASSWORD)
        window.wait_toast(texts["noScannedBarcodes"], "info")
        toast, logo = window.read("""
            const box = e => { const r = e.getBoundingClientRect(); return [r.left, r.right]; };
            return [box(document.querySelector('[data-testid="toast"]')),
                    box(document.querySelector('header img'))];""")
        self.assertGreater(toast[0], logo[1], "the toast starts right of the logo")
        self.assertLessEqual(toast[1], window.read("return innerWidth"))
        window.shot("19-toast-beside-logo")
        self.close(program)

    def test_a_double_click_on_a_button_that_makes_the_page_busy_selects_nothing(self):
        peers.unplug_scanner()
        self.addCleanup(peers.remove_device_tree)
        program, window = self.start()
        texts = window.texts
        selection = "return getSelection().toString()"
        user_select = """return ['header img', 'main button', 'th', 'td']
            .map(css => getComputedStyle(document.querySelector(css)).webkitUserSelect);"""
        x_click(window, rect(window, "main button"), 2)
        window.wait_toast(NO_SCANNER, "error")
        window.idle()
        self.assertEqual(window.read(selection), "")
        # What is no content cannot be selected at all; the table's cells (codes to copy) can.
        self.assertEqual(window.read(user_select), ["none", "none", "none", "text"])

        window.click(texts["btnGoNext"])
        window.wait_route("/login")
        window.fill_login(DEMO_USER, "wrong password", True)
        x_click(window, rect(window, 'button[type="submit"]'), 2)
        window.wait_toast(texts["loginFailed"], "error")
        window.idle()
        self.assertEqual(window.read(selection), "")
        self.close(program)


def web_processes(root):
    """The web processes below process `root` (they may sit inside a sandbox of their own)."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as file:
                stat = file.read()
        except OSError:
            continue
        # "pid (name) state ppid ...": the name may hold blanks and brackets.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parents[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
        names[int(entry)] = name

    def below(pid):
        while pid > 1:
            pid = parents.get(pid, 0)
            if pid == root:
                return True
        return False
    # The kernel keeps 15 bytes of a process name.
    return [pid for pid, name in names.items() if name == "WebKitWebProces" and below(pid)]


class WebProcessEnd(ProgramTest):
    """A web process that ends takes none of the program's state with it."""

    def page_answers(self, window):
        try:
            return window.invoke("current_locale") == ["resolved", "en"]
        except (harness.HarnessError, OSError):
            return False

    def reattached(self, program):
        """The window through a new WebKitWebDriver, once its page answers; None before. WebDriver's
        session ends with the page's process, and a call made while the new page is still on its
        way can hang, so each try gets a new driver and a short patience."""
        program.driver.close()
        program.driver = harness.Driver(peers.processes, program.inspector_port)
        try:
            program.session = harness.Session(program.driver.port, patience=10)
            window = Window(self, program, "en")
        except (harness.HarnessError, OSError):
            return None
        if not self.page_answers(window):
            return None
        program.session.patience = harness.PATIENCE
        return window

    def test_a_killed_web_process_gives_the_scan_page_again_with_the_scanner_still_open(self):
        peers.start_scanner(SCANS)
        program, window = self.start()
        window.connect()
        before = window.invoke("scanner_command", {"command": "get_barcodes"})
        self.assertEqual(before[0], "resolved", before)
        killed = web_processes(program.process.pid)
        self.assertTrue(killed, "a web process below the program")
        for pid in killed:
            os.kill(pid, 9)
        ended = time.monotonic()
        wait_until("a new web process",
                   lambda: set(web_processes(program.process.pid)) - set(killed))
        # A driver that attaches while the new page is still loading can be left without a page
        # for good, so it attaches once the page has had time to load.
        time.sleep(3)
        window = wait_until("the page to answer again", lambda: self.reattached(program))
        # A few seconds on a quiet machine; the bound leaves room for a loaded one.
        self.assertLess(time.monotonic() - ended, 30)
        self.assertTrue(program.process.running())
        self.assertEqual(window.route(), "/scan")
        self.assertEqual(window.invoke("open_scanner"), ["resolved", "already opened"],
                         "the scanner stayed open")
        self.assertEqual(window.invoke("scanner_command", {"command": "get_barcodes"}), before)
        self.close(program)
        peers.remove_device_tree()


if __name__ == "__main__":
    harness.stop_on_signals()
    run = unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2, exit=False)
    if peers is not None:
        if run.result.wasSuccessful():
            shutil.rmtree(peers.root, ignore_errors=True)
        else:
            print(f"the processes' output is kept in {peers.logs}", file=sys.stderr)
    sys.exit(0 if run.result.wasSuccessful() else 1)
