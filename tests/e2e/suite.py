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
# page's clock, so that order and waits can be checked afterwards.
RECORDER = """
if (!window.__e2e) {
  const record = window.__e2e = { toasts: [], clicks: [] };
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
    def start(self, language="en", args=(), accessible=False):
        """Starts the program and waits for its scan page."""
        desktop.forget_opened()
        program = harness.RunningProgram(peers, desktop, language, args, accessible)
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

    def product_lookups(self):
        return [r for r in peers.shop_requests() if r["path"] == "/api/v1/products/"]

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

    def offered(self, answer):
        """Starts the program with an update on offer; its question shows after start-up."""
        marker = os.path.join(peers.root, "update", f"installed-{answer}.txt")
        update_server.offer("1.0.1", self.notes, marker)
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
        program, window, marker = self.offered("yes")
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


if __name__ == "__main__":
    harness.stop_on_signals()
    run = unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2, exit=False)
    if peers is not None:
        if run.result.wasSuccessful():
            shutil.rmtree(peers.root, ignore_errors=True)
        else:
            print(f"the processes' output is kept in {peers.logs}", file=sys.stderr)
    sys.exit(0 if run.result.wasSuccessful() else 1)
