"""The program's peers for the end-to-end suite and the demo, and a small WebDriver client.

Everything here runs on loopback or in the build's peers folder: a private X server, the scanner
simulator behind a fake device tree, the TLS test shop, an update server, the desktop's handler
for https addresses, the program itself and WebKitWebDriver attached to it. Every process is
started in a session of its own and stopped with its children when the harness ends, also when a
test fails or the harness is stopped by a signal.
"""

import base64
import contextlib
import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
import warnings
import zipfile

# Generous: a loaded two-core machine may take long to start a web view.
PATIENCE = 90.0
PROGRAM_TITLE = "Velmora Scanner"


class HarnessError(Exception):
    pass


def wait_until(what, probe, timeout=PATIENCE, interval=0.05):
    """Polls `probe` until it gives a true value, which is returned; no time-out when `timeout`
    is None."""
    deadline = None if timeout is None else time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if deadline is not None and time.monotonic() > deadline:
            raise HarnessError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def port_accepts(port):
    with socket.socket() as probe:
        probe.settimeout(1)
        return probe.connect_ex(("127.0.0.1", port)) == 0


# The peers of this process, stopped by `stop_on_signals` when the harness is stopped.
_open_peers = []


def stop_on_signals():
    """On SIGTERM, SIGHUP or SIGINT: stops every process the harness started, then ends with
    128 + the signal's number. (An exception would only fail the test that happens to run.)"""
    def leave(number, _frame):
        for peers in list(_open_peers):
            with contextlib.suppress(Exception):
                peers.close()
        os._exit(128 + number)
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, leave)


class Settings:
    """What the build compiled in and where its programs are (tests/e2e/settings.json)."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as file:
            self.values = json.load(file)
        shop = urllib.parse.urlsplit(self.shop_base_url)
        if shop.scheme != "https" or shop.hostname != "127.0.0.1" or shop.port is None:
            raise HarnessError(f"the build's shop is not on loopback: {self.shop_base_url}")
        self.shop_port = shop.port
        update = urllib.parse.urlsplit(self.update_endpoint)
        self.update_port = update.port if update.hostname == "127.0.0.1" else None
        self.update_path = update.path

    def __getattr__(self, name):
        try:
            return self.values[name]
        except KeyError:
            raise AttributeError(name) from None


class Process:
    def __init__(self, name, argv, env, log_dir, pass_fds=()):
        self.name = name
        self.stdout_path = os.path.join(log_dir, name + ".stdout")
        self.stderr_path = os.path.join(log_dir, name + ".stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.started = time.time()
            self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                          stderr=err, pass_fds=pass_fds,
                                          start_new_session=True)
        self.pid = self.popen.pid

    def running(self):
        return self.popen.returncode is None and self._state() not in (None, "Z")

    def wait_exit(self, timeout=PATIENCE):
        """The exit code; what is left of its session is stopped."""
        if self.popen.returncode is None:
            wait_until(f"{self.name} to exit", lambda: not self.running(), timeout, 0.1)
        return self._reap()

    @contextlib.contextmanager
    def paused(self):
        """Stops the process (SIGSTOP) for the block: its sockets still accept connections, but
        nothing is read or answered until it continues."""
        self._signal_group(signal.SIGSTOP)
        try:
            yield
        finally:
            self._signal_group(signal.SIGCONT)

    def stop(self):
        """Stops the process and everything in its session; idempotent."""
        if self.popen.returncode is not None:
            return
        if self.running():
            self._signal_group(signal.SIGTERM)
            with contextlib.suppress(HarnessError):
                wait_until(f"{self.name} to stop", lambda: not self.running(), 15)
        self._reap()

    def _reap(self):
        if self.popen.returncode is None:
            # While the leader is not reaped its id cannot name another session.
            self._signal_group(signal.SIGKILL)
            self.popen.wait()
        return self.popen.returncode

    def _state(self):
        try:
            with open(f"/proc/{self.pid}/stat", encoding="ascii", errors="replace") as file:
                return file.read().rsplit(")", 1)[1].split()[0]
        except (FileNotFoundError, IndexError):
            return None

    def _signal_group(self, number):
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(self.pid, number)

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as file:
            return file.read()

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as file:
            return file.read()


class Processes:
    """The processes of one harness run; `stop_all` stops the ones still running, newest first."""

    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.started = []
        self.counter = 0

    def start(self, name, argv, env=None, pass_fds=()):
        self.counter += 1
        process = Process(f"{self.counter:02d}-{name}", argv, env or os.environ.copy(),
                          self.log_dir, pass_fds)
        self.started.append(process)
        return process

    def stop_all(self):
        while self.started:
            self.started.pop().stop()


class Peers:
    """The peers folder of the build and the processes in it, for one harness run."""

    def __init__(self, settings):
        self.settings = settings
        self.root = settings.peers_dir
        if os.path.exists(self.root):
            shutil.rmtree(self.root)
        self.logs = os.path.join(self.root, "logs")
        os.makedirs(self.logs)
        self.processes = Processes(self.logs)
        self.display = None
        self.scanner = None
        self.remove_on_close = False  # else the folder stays, with the logs, until the next run
        _open_peers.append(self)

    def close(self):
        self.processes.stop_all()
        if self in _open_peers:
            _open_peers.remove(self)
        if self.remove_on_close:
            shutil.rmtree(self.root, ignore_errors=True)

    # The X server --------------------------------------------------------------------------

    def start_display(self):
        read_end, write_end = os.pipe()
        try:
            self.processes.start("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                          "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                                 pass_fds=(write_end,))
        finally:
            os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise HarnessError("Xvfb did not start")
        self.display = ":" + number
        return self.display

    # Locales -------------------------------------------------------------------------------

    def make_locales(self):
        """The locales the program runs under, compiled here (the machine may have none but C);
        the C library finds them through LOCPATH."""
        self.locales = os.path.join(self.root, "locales")
        os.makedirs(self.locales)
        for name in LANGUAGES.values():
            source, charmap = name.split(".")
            subprocess.run(["localedef", "-i", source, "-f", charmap,
                            os.path.join(self.locales, name)], check=True)

    # Accessibility -------------------------------------------------------------------------

    def start_accessibility_bus(self):
        """The accessibility bus on the private session bus, through which the harness reads
        native dialogs and menus; programs started with `accessible` report to it. Started once
        per run."""
        if getattr(self, "accessibility_bus", None) is not None:
            return
        self.accessibility_bus = self.processes.start(
            "a11y-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        subprocess.run(["gdbus", "wait", "--session", "--timeout", str(int(PATIENCE)),
                        "org.a11y.Bus"], check=True)

    # Certificates and the shop -------------------------------------------------------------

    def make_certificates(self):
        certs = os.path.dirname(self.settings.extra_ca_file)
        subprocess.run([self.settings.make_certs, certs], check=True)
        self.server_cert = os.path.join(certs, "server.pem")
        self.server_key = os.path.join(certs, "server-key.pem")
        self.ca_file = self.settings.extra_ca_file

    def start_shop(self, data_file=None):
        port_file = os.path.join(self.root, "shop.port")
        argv = [self.settings.shop, "--cert", self.server_cert, "--key", self.server_key,
                "--port", str(self.settings.shop_port), "--port-file", port_file,
                "--log", os.path.join(self.logs, "shop-requests.jsonl")]
        if data_file:
            argv += ["--data", data_file]
        shop = self.processes.start("shop", argv)
        wait_until("the test shop to listen",
                   lambda: os.path.exists(port_file) or not shop.running())
        if not shop.running():
            raise HarnessError("the test shop did not start:\n" + shop.stderr())
        self.shop = shop
        return shop

    def shop_requests(self):
        path = os.path.join(self.logs, "shop-requests.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as file:
            return [json.loads(line) for line in file if line.strip()]

    def shop_get(self, url):
        """A page of the shop, fetched as a browser that trusts the test CA would."""
        context = ssl.create_default_context(cafile=self.ca_file)
        with urllib.request.urlopen(url, context=context, timeout=30) as answer:
            return answer.read().decode("utf-8")

    # The scanner ---------------------------------------------------------------------------

    def start_scanner(self, scans):
        """The simulator behind the fake device tree; `scans` are (symbology byte, code, time)."""
        self.remove_device_tree()
        ready = os.path.join(self.root, "scanner.ready")
        with contextlib.suppress(FileNotFoundError):
            os.remove(ready)
        argv = [self.settings.simulator, "--tree=" + self.settings.device_root, "--ready=" + ready]
        argv += [f"--scan={symbology},{code},{at}" for symbology, code, at in scans]
        self.scanner = self.processes.start("scanner", argv)
        wait_until("the scanner simulator", lambda: os.path.exists(ready) or not self.scanner.running())
        if not self.scanner.running():
            raise HarnessError("the scanner simulator did not start:\n" + self.scanner.stderr())

    def unplug_scanner(self):
        """No scanner at all: a device tree with no serial port in it."""
        self.remove_device_tree()
        for folder in ("sys/class/tty", "dev"):
            os.makedirs(os.path.join(self.settings.device_root, folder))

    def remove_device_tree(self):
        if self.scanner is not None:
            self.scanner.stop()  # removes its tree
            self.scanner = None
        if os.path.exists(self.settings.device_root):
            shutil.rmtree(self.settings.device_root)


class Desktop:
    """XDG folders of their own, where the desktop's handler for https addresses (a MIME handler
    for x-scheme-handler/https) writes each address it is given into a file."""

    def __init__(self, root, identifier):
        self.root = root
        self.identifier = identifier
        for folder in ("data/applications", "cache", "config", "runtime"):
            os.makedirs(os.path.join(root, folder), exist_ok=True)
        os.chmod(os.path.join(root, "runtime"), 0o700)
        self.opened_file = os.path.join(root, "opened.txt")
        opener = os.path.join(root, "opener.sh")
        with open(opener, "w", encoding="utf-8") as file:
            file.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened_file}'\n")
        os.chmod(opener, 0o755)
        with open(os.path.join(root, "data/applications/velmora-test-opener.desktop"), "w",
                  encoding="utf-8") as file:
            file.write("[Desktop Entry]\nType=Application\nName=Test opener\n"
                       f"Exec={opener} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n")
        with open(os.path.join(root, "config/mimeapps.list"), "w", encoding="utf-8") as file:
            file.write("[Default Applications]\n"
                       "x-scheme-handler/https=velmora-test-opener.desktop\n")

    def environment(self):
        return {"XDG_DATA_HOME": os.path.join(self.root, "data"),
                "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
                "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
                "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime")}

    def opened(self):
        if not os.path.exists(self.opened_file):
            return []
        with open(self.opened_file, encoding="utf-8") as file:
            return file.read().splitlines()

    def forget_opened(self):
        with contextlib.suppress(FileNotFoundError):
            os.remove(self.opened_file)


LANGUAGES = {"en": "en_US.UTF-8", "de": "de_DE.UTF-8"}


def program_environment(peers, desktop, language, accessible=False):
    env = os.environ.copy()
    for name in ("WAYLAND_DISPLAY", "LC_ALL", "LC_MESSAGES", "LANGUAGE", "WEBKIT_INSPECTOR_SERVER"):
        env.pop(name, None)
    env.update(desktop.environment())
    env.update({"DISPLAY": peers.display, "GDK_BACKEND": "x11", "LANG": LANGUAGES[language],
                "LOCPATH": peers.locales})
    if not accessible:
        env["NO_AT_BRIDGE"] = "1"
    return env


# The update server ---------------------------------------------------------------------------

class UpdateServer:
    """The update endpoint on loopback HTTPS: 204 (no update) until `offer` is called, then the
    manifest of a newer version and its package, a zip archive with an installer script signed
    with the build's test key, sent at once or at a given pace."""

    def __init__(self, peers):
        settings = peers.settings
        self.path = settings.update_path
        self.requests = []
        self.lock = threading.Lock()
        self.manifest = None
        self.package = None
        self.bytes_per_second = None
        self.package_path = "/velmora-scanner/packages/velmora-scanner-1.0.1.zip"
        self.work = os.path.join(peers.root, "update")
        os.makedirs(self.work)
        self.key_dir = settings.update_key_dir
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with server.lock:
                    server.requests.append({"path": self.path, "accept": self.headers.get("Accept")})
                    manifest, package = server.manifest, server.package
                    pace = server.bytes_per_second
                if self.path == server.path and manifest is None:
                    self.answer(204, b"", None)
                elif self.path == server.path:
                    self.answer(200, manifest, "application/json")
                elif self.path == server.package_path and package is not None:
                    self.answer(200, package, "application/zip", pace)
                else:
                    self.answer(404, b"not found", "text/plain")

            def answer(self, status, body, content_type, bytes_per_second=None):
                self.send_response(status)
                if content_type:
                    self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if bytes_per_second is None:
                    self.wfile.write(body)
                    return
                # An eighth of a second's worth at a time.
                chunk = max(1, bytes_per_second // 8)
                for start in range(0, len(body), chunk):
                    time.sleep(0.125)
                    self.wfile.write(body[start:start + chunk])
                    self.wfile.flush()

            def log_message(self, *args):
                pass

        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(peers.server_cert, peers.server_key)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", settings.update_port), Handler)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def offer(self, version, notes, marker, padding_bytes=0, bytes_per_second=None):
        """Offers `version`; its installer appends one line to `marker` each time it runs. The
        installer carries `padding_bytes` of random bytes after its end, and the package is sent
        at `bytes_per_second` when that is given."""
        # It cleans up after itself: the folder it was unpacked into is its own.
        installer = ("#!/bin/sh\n"
                     f"printf 'installed %s by %s\\n' '{version}' \"$$\" >> '{marker}'\n"
                     'rm -rf "$(dirname "$0")"\n'
                     "exit 0\n").encode("utf-8") + os.urandom(padding_bytes)
        archive = os.path.join(self.work, "package.zip")
        with zipfile.ZipFile(archive, "w") as package:
            package.writestr("install-velmora-scanner.sh", installer)
        subprocess.run(["minisign", "-S", "-s", os.path.join(self.key_dir, "update.key"),
                        "-m", archive, "-x", archive + ".minisig",
                        "-t", f"velmora-scanner {version}"],
                       check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        with open(archive, "rb") as file:
            package_bytes = file.read()
        with open(archive + ".minisig", "rb") as file:
            signature = base64.b64encode(file.read()).decode("ascii")
        manifest = {"version": version, "notes": notes, "pub_date": "2024-05-17T09:00:00Z",
                    "platforms": {"linux-x86_64": {"url": self.url(self.package_path),
                                                   "signature": signature}}}
        with self.lock:
            self.manifest = json.dumps(manifest).encode("utf-8")
            self.package = package_bytes
            self.bytes_per_second = bytes_per_second
            self.requests.clear()

    def withdraw(self):
        with self.lock:
            self.manifest = None
            self.package = None
            self.bytes_per_second = None
            self.requests.clear()

    def url(self, path):
        return f"https://127.0.0.1:{self.httpd.server_address[1]}{path}"

    def seen(self):
        with self.lock:
            return list(self.requests)


class RemoteSite:
    """A site elsewhere, as injected content would bring it into the window: plain HTTP on
    loopback, `page` at every path, and the path of every request it was asked for."""

    def __init__(self, page):
        self.requests = []
        self.lock = threading.Lock()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with site.lock:
                    site.requests.append(self.path)
                body = page.encode("utf-8")
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}{path}"

    def seen(self):
        with self.lock:
            return list(self.requests)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# WebDriver -----------------------------------------------------------------------------------

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(HarnessError):
    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error


class Element:
    def __init__(self, session, reference):
        self.session = session
        self.id = reference

    def _call(self, method, path, body=None):
        return self.session.call(method, f"/element/{self.id}{path}", body)

    def click(self):
        self._call("POST", "/click", {})

    def clear(self):
        self._call("POST", "/clear", {})

    def send_keys(self, text):
        self._call("POST", "/value", {"text": text})

    def text(self):
        """The rendered text (CSS text transforms applied)."""
        return self._call("GET", "/text")

    def property(self, name):
        return self._call("GET", f"/property/{name}")

    def attribute(self, name):
        return self._call("GET", f"/attribute/{name}")

    def enabled(self):
        return self._call("GET", "/enabled")

    def find_all(self, css):
        found = self._call("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self.session, item[ELEMENT]) for item in found]


class Session:
    def __init__(self, driver_port, patience=PATIENCE):
        """`patience`: how long one call may take before it counts as hung."""
        self.patience = patience
        self.base = f"http://127.0.0.1:{driver_port}/session"
        answer = self._request("POST", self.base, {"capabilities": {"alwaysMatch": {}}})
        self.base += "/" + answer["sessionId"]
        self.capabilities = answer["capabilities"]

    def _request(self, method, url, body=None):
        data = None if body is None else json.dumps(body).encode("utf-8")
        request = urllib.request.Request(url, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=self.patience) as answer:
                return json.loads(answer.read())["value"]
        except urllib.error.HTTPError as failure:
            value = json.loads(failure.read() or b"{}").get("value", {})
            raise WebDriverError(value.get("error", str(failure.code)),
                                 value.get("message", "")) from None

    def call(self, method, path, body=None):
        return self._request(method, self.base + path, body)

    def url(self):
        return self.call("GET", "/url")

    def navigate(self, url):
        self.call("POST", "/url", {"url": url})

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` ends by calling `done(value)`."""
        body = "const done = arguments[arguments.length - 1];\n" + script
        return self.call("POST", "/execute/async", {"script": body, "args": list(args)})

    def find_all(self, css=None, xpath=None):
        using, value = ("xpath", xpath) if xpath else ("css selector", css)
        found = self.call("POST", "/elements", {"using": using, "value": value})
        return [Element(self, item[ELEMENT]) for item in found]

    def keys(self, *keys):
        """Presses keys, one after the other, into whatever has the focus, as the keyboard
        does. A key is a character or a WebDriver key code (KEYS); a tuple is a chord, its keys
        held down in order and let go in reverse."""
        actions = []
        for key in keys:
            chord = key if isinstance(key, tuple) else (key,)
            actions += [{"type": "keyDown", "value": k} for k in chord]
            actions += [{"type": "keyUp", "value": k} for k in reversed(chord)]
        self.call("POST", "/actions",
                  {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.call("DELETE", "/actions")

    def type(self, text):
        self.keys(*text)


# WebDriver's codes of the keys that type no character.
KEYS = {"tab": "\ue004", "enter": "\ue007", "shift": "\ue008", "up": "\ue013",
        "down": "\ue015", "home": "\ue011", "end": "\ue010"}


class Driver:
    """WebKitWebDriver attached to a program already running with its inspector server on
    `inspector_port` (WEBKIT_INSPECTOR_SERVER, read by WebKit itself)."""

    def __init__(self, processes, inspector_port):
        self.port = free_port()
        self.process = processes.start("webdriver", ["WebKitWebDriver", f"--port={self.port}",
                                                     f"--target=127.0.0.1:{inspector_port}"])
        wait_until("WebKitWebDriver to listen", self._ready)

    def _ready(self):
        if not self.process.running():
            raise HarnessError("WebKitWebDriver ended:\n" + self.process.stderr())
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/status", timeout=5):
                return True
        except OSError:
            return False

    def close(self):
        self.process.stop()


# The program -------------------------------------------------------------------------------

class RunningProgram:
    """One run of the program in its window, with WebDriver attached to it."""

    def __init__(self, peers, desktop, language="en", args=(), accessible=False, desktop_env=None):
        """`desktop_env`: more of the desktop's settings in the program's environment, such as a
        GTK theme or a text scale."""
        self.peers = peers
        inspector_port = free_port()
        env = program_environment(peers, desktop, language, accessible)
        env.update(desktop_env or {})
        env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{inspector_port}"
        self.process = peers.processes.start("program", [peers.settings.program, *args], env)
        wait_until("the program's inspector server",
                   lambda: port_accepts(inspector_port) or not self.process.running())
        if not self.process.running():
            raise HarnessError(f"the program ended with {self.process.wait_exit()}:\n"
                               + self.process.stderr())
        self.inspector_port = inspector_port
        self.driver = Driver(peers.processes, inspector_port)
        self.session = Session(self.driver.port)

    def x(self, title, *action):
        """Acts on a window of the program from the X server (velmora-e2e-x)."""
        subprocess.run([self.peers.settings.x_tool, self.peers.display, str(self.process.pid),
                        title, *action], check=True)

    def close_window(self):
        """Closes the window as a window manager would; the exit code."""
        self.x(PROGRAM_TITLE, "close")
        code = self.process.wait_exit()
        self.driver.close()
        return code

    def stop(self):
        self.driver.close()
        self.process.stop()


def _atspi():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ImportWarning)
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
    return Atspi


def menu_items(pid):
    """The names of the items of the menus that process `pid` shows, read over the
    accessibility bus; empty while it shows none."""
    Atspi = _atspi()
    items = []

    def walk(node):
        if node is None:
            return
        if node.get_role_name() in ("menu item", "check menu item", "radio menu item"):
            if node.get_state_set().contains(Atspi.StateType.SHOWING):
                items.append(node.get_name())
            return
        for index in range(node.get_child_count()):
            walk(node.get_child_at_index(index))

    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is not None and application.get_process_id() == pid:
            walk(application)
    return items


def dialog_contents(pid, role="alert"):
    """The texts of the labels and the names of the buttons of an open dialog of process `pid`,
    read over the accessibility bus; None while there is no such dialog."""
    Atspi = _atspi()

    def walk(node, found):
        kind = node.get_role_name()
        if kind == "label" and node.get_name():
            found["labels"].append(node.get_name())
        elif kind == "push button":
            found["buttons"].append(node.get_name())
        for index in range(node.get_child_count()):
            walk(node.get_child_at_index(index), found)

    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is None or application.get_process_id() != pid:
            continue
        for window_index in range(application.get_child_count()):
            window = application.get_child_at_index(window_index)
            if window is not None and window.get_role_name() == role:
                found = {"labels": [], "buttons": []}
                walk(window, found)
                return found
    return None


# Pixels --------------------------------------------------------------------------------------

def png_rows(path, bottom=None):
    """The pixels of an 8-bit RGB or RGBA PNG (as screenshots are), as rows of (r, g, b) from the
    top, down to row `bottom` (exclusive; all rows when None)."""
    import struct
    import zlib
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise HarnessError(f"{path} is no PNG")
    chunks, at = [], 8
    header = None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise HarnessError(f"{path}: only 8-bit RGB or RGBA without interlacing is read")
    size = 3 if colour == 2 else 4
    stride = width * size
    raw = zlib.decompress(b"".join(chunks))
    rows, previous = [], bytearray(stride)
    for y in range(height if bottom is None else min(bottom, height)):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - size] if x >= size else 0
            up = previous[x]
            corner = previous[x - size] if x >= size else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                guess = left + up - corner
                a, b, c = abs(guess - left), abs(guess - up), abs(guess - corner)
                nearest = left if a <= b and a <= c else up if b <= c else corner
                line[x] = (line[x] + nearest) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, size)])
        previous = line
    return rows


def luminance(rgb):
    """Relative luminance of an sRGB colour (0 black, 1 white)."""
    def channel(value):
        value /= 255
        return value / 12.92 if value <= 0.04045 else ((value + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(first, second):
    """The contrast ratio of two luminances, 1 to 21."""
    light, dark = max(first, second), min(first, second)
    return (light + 0.05) / (dark + 0.05)

