#!/usr/bin/python3
"""The demo (make demo): the demo build's program on your display, against the scanner simulator
with a set of stored scans and the test shop with its built-in catalogue and accounts.

    run-with-keyring demo.py SETTINGS_JSON

The remembered login goes to the private keyring of run-with-keyring. The program's "open" of the
shop's cart page is caught by a handler of this demo, which prints the address and the basket
that the shop now holds for that session. Everything started here is stopped when the window
closes, or when the demo is stopped (Ctrl-C).
"""

import os
import re
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

EAN_13, CODE_39 = 11, 1
# Five of the seven codes are in the test shop's catalogue.
SCANS = [
    (EAN_13, "4006381333931", "2024-05-17T09:00:00"),
    (EAN_13, "5901234123457", "2024-05-17T09:00:20"),
    (EAN_13, "4012345678901", "2024-05-17T09:01:05"),
    (EAN_13, "4006381333931", "2024-05-17T09:01:30"),
    (CODE_39, "LAGER-17", "2024-05-17T09:02:10"),
    (EAN_13, "5901234123457", "2024-05-17T09:02:45"),
    (EAN_13, "0036000291452", "2024-05-17T09:03:15"),
    (EAN_13, "9780201379624", "2024-05-17T09:04:00"),
    (EAN_13, "4260123456789", "2024-05-17T09:04:30"),
    (EAN_13, "5901234123457", "2024-05-17T09:05:00"),
]


def report_cart_pages(peers, desktop, stop):
    """Prints each address the program opens, with the basket the shop holds for it."""
    reported = 0
    while not stop.wait(0.5):
        opened = desktop.opened()
        for address in opened[reported:]:
            print(f"\nThe program opened the cart page: {address}")
            try:
                page = peers.shop_get(address)
                lines = re.findall(r'<span class="id">([^<]*)</span> &times; '
                                   r'<span class="amount">([^<]*)</span>', page)
                for product, amount in lines:
                    print(f"  basket: {product} x {amount}")
            except OSError as error:
                print(f"  (could not read it: {error})")
        reported = len(opened)


def main():
    settings = harness.Settings(sys.argv[1])
    if not os.environ.get("DISPLAY"):
        sys.exit("make demo opens a window: it needs an X display (DISPLAY)")
    peers = harness.Peers(settings)
    peers.remove_on_close = True
    stop = threading.Event()
    try:
        peers.make_certificates()
        peers.start_shop()
        peers.start_scanner(SCANS)
        desktop = harness.Desktop(os.path.join(peers.root, "desktop"), settings.identifier)
        env = os.environ.copy()
        env.update(desktop.environment())
        # The session of run-with-keyring has a runtime folder of its own, so a Wayland socket
        # would not be found; the X display is.
        env.pop("WAYLAND_DISPLAY", None)
        env["GDK_BACKEND"] = "x11"
        reporter = threading.Thread(target=report_cart_pages, args=(peers, desktop, stop),
                                    daemon=True)
        reporter.start()
        print(f"Shop: {settings.shop_base_url} (demo@velmora.example / demo; "
              "2fa@velmora.example / demo, code 123456)")
        print("Scanner: the simulator with 10 stored scans; close the window to end the demo.")
        program = peers.processes.start("program", [settings.program], env)
        code = program.wait_exit(timeout=None)
        stop.set()
        reporter.join()
        if code != 0:
            print(program.stderr(), file=sys.stderr, end="")
        return code
    finally:
        stop.set()
        peers.close()


if __name__ == "__main__":
    harness.stop_on_signals()
    sys.exit(main())
