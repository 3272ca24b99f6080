#!/usr/bin/env python3
"""The single-file page (quarlix.html) opened from disk in headless Firefox,
against the built tool. Debian has no geckodriver, so the test speaks
Firefox's own remote protocol (Marionette) over a local socket.

    firefox_test.py SITE_DIR QUARLIX [unittest arguments]
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from test_files import pattern, write  # noqa: E402

SITE, QUARLIX = (os.path.abspath(p) for p in sys.argv[1:3])
WAIT = 60
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class Marionette:
    """A headless Firefox with a fresh profile, driven over Marionette."""

    def __init__(self, downloads):
        self.profile = tempfile.mkdtemp(prefix="quarlix-firefox-")
        prefs = {
            "marionette.port": 0, "browser.download.dir": downloads, "browser.download.folderList": 2,
            "browser.download.useDownloadDir": True,
            "browser.download.always_ask_before_handling_new_types": False,
            "browser.helperApps.neverAsk.saveToDisk": "application/octet-stream,application/zip",
            "browser.shell.checkDefaultBrowser": False, "datareporting.policy.dataSubmissionEnabled": False,
            "toolkit.telemetry.reportingpolicy.firstRun": False, "app.update.disabledForTesting": True,
            "network.proxy.type": 0, "browser.safebrowsing.malware.enabled": False,
            "browser.safebrowsing.phishing.enabled": False, "extensions.update.enabled": False,
            "browser.newtabpage.enabled": False, "browser.startup.page": 0,
        }
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for name, value in prefs.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        self.process = subprocess.Popen(
            ["firefox-esr", "--headless", "--marionette", "--no-remote", "--profile", self.profile],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "MarionetteActivePort")
        deadline = time.time() + WAIT
        while not os.path.exists(port_file) or not open(port_file).read().strip():
            if time.time() > deadline or self.process.poll() is not None:
                raise RuntimeError("Firefox did not start its remote protocol")
            time.sleep(0.2)
        self.socket = socket.create_connection(("127.0.0.1", int(open(port_file).read())))
        self.buffer = b""
        self.next_id = 0
        self.receive()  # the greeting
        self.call("WebDriver:NewSession", {"strictFileInteractability": False})

    def receive(self):
        while b":" not in self.buffer:
            self.buffer += self.socket.recv(65536)
        length, rest = self.buffer.split(b":", 1)
        while len(rest) < int(length):
            rest += self.socket.recv(65536)
        self.buffer = rest[int(length):]
        return json.loads(rest[:int(length)])

    def call(self, command, parameters):
        self.next_id += 1
        data = json.dumps([0, self.next_id, command, parameters]).encode()
        self.socket.sendall(b"%d:%s" % (len(data), data))
        while True:
            answer = self.receive()
            if answer[0] == 1 and answer[1] == self.next_id:
                break
        if answer[2]:
            raise RuntimeError("%s: %s" % (command, answer[2]))
        result = answer[3]
        return result.get("value", result) if isinstance(result, dict) else result

    def script(self, body, *args):
        return self.call("WebDriver:ExecuteScript", {"script": body, "args": list(args)})

    def close(self):
        try:
            self.call("Marionette:Quit", {})
        except (RuntimeError, OSError):
            pass
        try:
            self.process.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
        shutil.rmtree(self.profile, ignore_errors=True)


class SingleFileInFirefox(unittest.TestCase):
    def setUp(self):
        if not shutil.which("firefox-esr"):
            self.skipTest("firefox-esr is not installed")
        self.work = tempfile.mkdtemp(prefix="quarlix-firefox-test-")
        self.downloads = os.path.join(self.work, "downloads")
        os.mkdir(self.downloads)
        self.firefox = Marionette(self.downloads)

    def tearDown(self):
        self.firefox.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def wait_for(self, condition, what):
        deadline = time.time() + WAIT
        while not condition():
            if time.time() > deadline:
                self.fail("waiting for " + what)
            time.sleep(0.1)

    def message(self):
        return self.firefox.script("return document.getElementById('message').textContent")

    def test_opened_from_disk_it_lists_previews_and_downloads(self):
        tree = {"a.txt": b"alpha\n", "deep/b.bin": pattern(30000, 3)}
        for name, data in tree.items():
            write(os.path.join(self.work, "src", name), data)
        subprocess.run([QUARLIX, "-c", "ff.qlx", "src"], cwd=self.work, check=True,
                       capture_output=True)
        self.firefox.call("WebDriver:Navigate", {"url": "file://" + os.path.join(SITE, "quarlix.html")})
        self.wait_for(lambda: "Open an archive" in self.message(), "the page's scripts")
        field = self.firefox.call("WebDriver:FindElement", {"using": "css selector", "value": "#open-file"})
        self.firefox.call("WebDriver:ElementSendKeys", {"id": field[ELEMENT],
                                                        "text": os.path.join(self.work, "ff.qlx")})
        self.wait_for(lambda: self.message().startswith("ff.qlx: "), "the archive")
        self.assertEqual(self.message(), "ff.qlx: 2 entries.")
        rows = self.firefox.script("""
            return [...document.querySelectorAll('#entries tbody tr[data-pos]')].map(
                (row) => [row.querySelector('.name').textContent, row.querySelector('.usize').title]);""")
        self.assertEqual(sorted(rows), [["src/a.txt", "6 bytes"], ["src/deep/b.bin", "30000 bytes"]])
        row = "[...document.querySelectorAll('#entries tbody tr[data-pos]')].find((row) => " \
              "row.querySelector('.name').textContent === arguments[0])"
        self.firefox.script("%s.querySelector('.name').click()" % row, "src/a.txt")
        self.wait_for(lambda: "alpha" in self.firefox.script(
            "return document.getElementById('viewer-body').textContent"), "the preview")
        self.firefox.script("%s.querySelector('button.save').click()" % row, "src/deep/b.bin")
        target = os.path.join(self.downloads, "b.bin")
        self.wait_for(lambda: os.path.exists(target) and os.path.getsize(target) == 30000, "the download")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), tree["deep/b.bin"])
        # Firefox has no save dialog for pages: the zip is downloaded whole.
        self.firefox.script("document.getElementById('download-all').click()")
        self.wait_for(lambda: self.message() == "2 entries downloaded as ff.zip.", "the zip")
        target = os.path.join(self.downloads, "ff.zip")
        self.wait_for(lambda: os.path.exists(target) and zipfile.is_zipfile(target), "the zip's file")
        with zipfile.ZipFile(target) as whole:
            self.assertEqual({i.filename: (i.compress_type, whole.read(i)) for i in whole.infolist()},
                             {"src/" + n: (zipfile.ZIP_STORED, data) for n, data in tree.items()})
        # A change: the archive without a.txt, as the tool's delete gives it.
        self.firefox.script("%s.querySelector('input[type=checkbox]').click();"
                            "document.getElementById('delete-selected').click()" % row, "src/a.txt")
        self.wait_for(lambda: self.message().startswith("ff.qlx: 1 entry deleted"), "the change")
        self.firefox.script("document.getElementById('save-archive').click()")
        target = os.path.join(self.downloads, "ff.qlx")
        subprocess.run([os.path.join(os.path.dirname(QUARLIX), "qlx"), "delete", "ff.qlx", "src/a.txt"],
                       cwd=self.work, check=True, capture_output=True)
        with open(os.path.join(self.work, "ff.qlx"), "rb") as f:
            expected = f.read()
        self.wait_for(lambda: os.path.exists(target) and os.path.getsize(target) == len(expected),
                      "the changed archive")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), expected)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
