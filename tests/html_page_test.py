#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The page of uritally-merge --format html, opened in headless Chromium.

The page is made from a report of URIs with every kind of escape that
uritally writes and with text that HTML would take for markup. Chromium is
driven over the DevTools protocol on a pipe (--remote-debugging-pipe), so
nothing but the standard library is needed. Checked: the page loads
without an error or a warning in the console and asks for nothing but its
own file; the table lists every URI as the report writes it, with bars in
proportion to the counts; typing in the filter narrows the rows (and the
screenshot changes); the header's buttons sort by URI and by count.

    tests/html_page_test.py URITALLY URITALLY_MERGE OUT_DIR

Leaves OUT_DIR/page.html and its screenshots, page.png and filtered.png.
Exits 77 when Chromium is not installed (scripts/deps.sh test).
"""

import base64
import fcntl
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

TIMEOUT = 60  # seconds for the whole browser session


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


class Browser:
    """Headless Chromium, spoken to over its DevTools pipe."""

    def __init__(self, profile):
        binary = shutil.which("chromium")
        if binary is None:
            print("SKIP: chromium is not installed (scripts/deps.sh test)")
            sys.exit(77)
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def descriptors():  # the pipe's ends where Chromium expects them
            high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_browser_r, from_browser_w)]
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)

        self.process = subprocess.Popen(
            [binary, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--no-default-browser-check", "--remote-debugging-pipe",
             f"--user-data-dir={profile}", "--window-size=1100,800", "about:blank"],
            preexec_fn=descriptors, pass_fds=(3, 4), start_new_session=True,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.deadline = time.monotonic() + TIMEOUT
        self.next_id = 0
        self.messages = queue.Queue()
        self.events = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        while True:
            data = os.read(self.from_browser, 1 << 16)
            if not data:
                self.messages.put(None)
                return
            pending += data
            *whole, pending = pending.split(b"\0")
            for message in whole:
                self.messages.put(json.loads(message))

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            reply = self._next(f"the reply to {method}")
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    fail(f"{method}: {reply['error']}")
                return reply["result"]
            self.events.append(reply)

    def wait_for(self, method):
        for i, event in enumerate(self.events):
            if event.get("method") == method:
                return self.events.pop(i)
        while True:
            event = self._next(method)
            if event.get("method") == method:
                return event
            self.events.append(event)

    def _next(self, what):
        left = self.deadline - time.monotonic()
        try:
            message = self.messages.get(timeout=max(left, 0.01))
        except queue.Empty:
            fail(f"no {what} within {TIMEOUT} s")
        if message is None:
            fail(f"Chromium ended while waiting for {what}")
        return message

    def close(self):
        # The browser's helper processes write to the profile too: the
        # whole session goes, before the profile is removed.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()


# (the URI as it stands in the log, its count); the log's fields are split
# at spaces, so none holds one.
URIS = [
    ("/api/v1/items", 40),
    ("/index.html", 30),
    ('/q"uote', 20),
    ("/back\\slash", 12),
    ("/tab\there", 10),
    ("/ctl\x01x", 9),
    ("/del\x7fx", 8),
    ("/bad\udcffbyte", 7),  # the byte 0xff, which is not UTF-8
    ("/%E4%B8%AD/中文", 6),
    ("/<img/src=x/onerror=alert(1)>", 5),
    ("/a&amp;b,c", 4),
    ("/it's", 3),
    ("/API/V2/Upper", 2),
    ("/search?q=x", 1),
]


def make_page(uritally, merge, out_dir):
    log = os.path.join(out_dir, "access.log")
    with open(log, "wb") as f:
        for uri, count in URIS:
            line = ('10.0.0.1 - - [01/Dec/2026:08:00:00 +0800] "GET ' + uri +
                    ' HTTP/1.1" 200 5 "-" "-"\n')
            f.write(line.encode("utf-8", "surrogateescape") * count)
    report = subprocess.run(
        [uritally, "-f", log, "-start_time", "1796054400", "-end_time", "1796140799",
         "-time_position", "3", "-uri_position", "6"],
        check=True, capture_output=True).stdout.decode()
    # The URIs as the report writes them, in its order.
    shown = [line.rsplit(" ", 1)[0] for line in report.split("\n")[6:] if line]
    if len(shown) != len(URIS):
        fail(f"the report lists {len(shown)} URIs:\n{report}")
    page = os.path.join(out_dir, "page.html")
    with open(page, "wb") as f:
        subprocess.run([merge, "--format", "html"], input=report.encode(), stdout=f, check=True)
    return page, shown


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    uritally, merge, out_dir = sys.argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    page, shown = make_page(uritally, merge, out_dir)

    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
        browser = Browser(profile)
        try:
            check_page(browser, page, shown, out_dir)
        finally:
            browser.close()
    print("ok")


def check_page(browser, page, shown, out_dir):
    target = browser.call("Target.createTarget", url="about:blank")["targetId"]
    session = browser.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
    for domain in ("Page", "Runtime", "Log", "Network"):
        browser.call(f"{domain}.enable", session)
    browser.call("Emulation.setDeviceMetricsOverride", session, width=1100, height=800,
                 deviceScaleFactor=1, mobile=False)
    url = "file://" + os.path.abspath(page)
    browser.call("Page.navigate", session, url=url)
    browser.wait_for("Page.loadEventFired")

    def evaluate(expression):
        result = browser.call("Runtime.evaluate", session, expression=expression,
                              returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            fail(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def screenshot(name):
        data = browser.call("Page.captureScreenshot", session, format="png")["data"]
        png = base64.b64decode(data)
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(png)
        return png

    def visible_uris():
        return evaluate("""Array.from(document.querySelectorAll('#ranking tbody tr'))
            .filter(r => !r.hidden && r.offsetParent !== null)
            .map(r => r.cells[1].textContent)""")

    # Every URI, in the ranking's order and as the report writes it: the
    # markup among them is text, not elements.
    if visible_uris() != shown:
        fail(f"the table lists {visible_uris()}, not {shown}")
    if evaluate("document.querySelectorAll('#ranking tbody img').length") != 0:
        fail("a URI became an element")
    # The bars: as wide as their count's share of the largest.
    widths = evaluate("""Array.from(document.querySelectorAll('#ranking tbody tr')).map(r =>
        r.cells[3].firstElementChild.getBoundingClientRect().width)""")
    shares = [w / widths[0] for w in widths]
    counts = [c for _, c in sorted(URIS, key=lambda u: -u[1])]
    for share, count in zip(shares, counts):
        if abs(share - count / counts[0]) > 0.02:
            fail(f"a bar of {count} takes {share:.3f} of its cell, not {count / counts[0]:.3f}")
    before = screenshot("page.png")

    # Typing in the filter, key by key as a user does: the rows narrow to
    # the URIs that hold the text, whatever its case.
    evaluate("document.getElementById('filter').focus()")
    for key in "api":
        browser.call("Input.dispatchKeyEvent", session, type="keyDown", key=key, text=key)
        browser.call("Input.dispatchKeyEvent", session, type="keyUp", key=key)
    expected = [u for u in shown if "api" in u.lower()]
    if visible_uris() != expected:
        fail(f"filtered on 'api', the table lists {visible_uris()}, not {expected}")
    if evaluate("document.getElementById('shown').textContent") != f"显示 {len(expected)} / {len(shown)} 行":
        fail("the count of rows shown: " + evaluate("document.getElementById('shown').textContent"))
    if screenshot("filtered.png") == before:
        fail("the screenshot did not change when the filter narrowed the rows")
    browser.call("Input.insertText", session, text="\\")  # "api\": no URI holds it
    if visible_uris() != []:
        fail(f"filtered on 'api\\', the table lists {visible_uris()}")
    evaluate("var f = document.getElementById('filter'); f.value = '';"
             "f.dispatchEvent(new Event('input'))")

    # Sorting, by a click of the mouse on the header's buttons.
    def click(selector):
        box = evaluate(f"""(() => {{ const r = document.querySelector("{selector}")
            .getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; }})()""")
        for kind in ("mousePressed", "mouseReleased"):
            browser.call("Input.dispatchMouseEvent", session, type=kind, x=box[0], y=box[1],
                         button="left", clickCount=1)

    by_uri = sorted(shown, key=lambda u: u.encode("utf-16-le"))
    # UTF-16 code units compare as JavaScript's < does; these URIs sort
    # alike in code points.
    click("th[data-sort=uri] button")
    if visible_uris() != by_uri:
        fail(f"sorted by URI: {visible_uris()}")
    click("th[data-sort=uri] button")
    if visible_uris() != by_uri[::-1]:
        fail(f"sorted by URI, descending: {visible_uris()}")
    click("th[data-sort=count] button")
    if visible_uris() != shown:
        fail(f"sorted by count: {visible_uris()}")
    click("th[data-sort=count] button")
    if visible_uris() != shown[::-1]:
        fail(f"sorted by count, ascending: {visible_uris()}")

    # Nothing went wrong, and nothing but the page itself was asked for.
    problems = []
    for event in browser.events:
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.exceptionThrown":
            problems.append(f"exception: {params['exceptionDetails']}")
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "warning", "assert"):
            problems.append(f"console {params['type']}: {params.get('args')}")
        elif method == "Log.entryAdded" and params["entry"]["level"] in ("error", "warning"):
            problems.append(f"log {params['entry']['level']}: {params['entry'].get('text')}")
        elif method == "Network.requestWillBeSent" and params["request"]["url"] != url:
            problems.append(f"request for {params['request']['url']}")
        elif method == "Page.javascriptDialogOpening":
            problems.append(f"a dialog: {params.get('message')}")
    if problems:
        fail("\n".join(problems))


if __name__ == "__main__":
    main()
