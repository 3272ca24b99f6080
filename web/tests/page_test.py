#!/usr/bin/env python3
"""The web page in headless Chromium, against the built tool.

    page_test.py SITE_DIR QUARLIX FIXTURE_ARCHIVE [unittest arguments]

SITE_DIR is the built page (build/web/site), QUARLIX the tool and
FIXTURE_ARCHIVE the fixture writer (tests/fixtures/fixture_archive_main.cpp),
which writes archives of types 0 and 1 that the tool itself never writes.
The page is served from a local server on a free port; the browser runs with
a fresh profile and no network beyond it.
"""
import base64
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

import browser
import image_fixtures

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import test_files  # noqa: E402
from test_files import pattern, write  # noqa: E402

SITE, QUARLIX, FIXTURE_ARCHIVE = (os.path.abspath(p) for p in sys.argv[1:4])
AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "node_modules", "axe-core",
                   "axe.min.js")
WAIT = 60  # seconds; a loaded CI machine is slow, a hang still fails

# Chromium's own services, which it calls in the background whatever page it
# shows (the flags in browser.py turn most of them off, not all): the
# browser's traffic, not the page's.
BROWSER_SERVICES = {"accounts.google.com:443", "content-autofill.googleapis.com:443",
                    "optimizationguide-pa.googleapis.com:443"}


def run_quarlix(*arguments, cwd):
    return subprocess.run([QUARLIX, *arguments], cwd=cwd, capture_output=True, check=True).stdout


def listed_rows(listing):
    """(name, CSize, USize) of each row of "quarlix -l" output."""
    lines = listing.decode().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("FileName")) + 1
    rows = []
    for line in lines[start:]:
        if not line.strip():
            break
        name, c_size, u_size = line.rstrip().rsplit(None, 2)
        rows.append((name, int(c_size), int(u_size)))
    return rows


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = browser.Browser(SITE)
        cls.driver = cls.browser.driver
        cls.url = cls.browser.url
        cls.driver.set_script_timeout(WAIT)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quarlix-web-test-")
        self.downloads = os.path.join(self.work, "downloads")
        os.mkdir(self.downloads)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})
        self.driver.get(self.url)
        self.wait_for(lambda: "Open an archive" in self.message())
        self.save_dialog_to_private_files()
        # What an earlier test saved there is gone.
        self.driver.execute_async_script("""
            const done = arguments[0];
            navigator.storage.getDirectory().then(async (root) => {
              for (const name of [...await Array.fromAsync(root.keys())]) {
                await root.removeEntry(name, {recursive: true});
              }
            }).then(done, done);""")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    # ---- helpers -------------------------------------------------------------

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def wait_for(self, condition, what="the page"):
        WebDriverWait(self.driver, WAIT).until(lambda _: condition(), "waiting for " + what)

    def message(self):
        return self.driver.find_element(By.ID, "message").text

    def message_after(self, action, begins=""):
        """The page's message after action: the first that is not a working
        message ("…") and begins with begins."""
        self.driver.execute_script("document.getElementById('message').textContent = ''")
        action()
        self.wait_for(lambda: self.message().startswith(begins) and self.message()
                      and not self.message().endswith("…"), "a message")
        return self.message()

    def set_files(self, element_id, path):
        element = self.driver.find_element(By.ID, element_id)
        self.driver.execute_script("arguments[0].hidden = false", element)
        element.send_keys(path)
        self.driver.execute_script("arguments[0].hidden = true", element)

    def open_archive(self, path, demo=False):
        # Switching the key reopens the archive open before: its answer must
        # not be taken for this one's.
        box = self.driver.find_element(By.ID, "demo-key")
        if box.is_selected() != demo:
            box.click()
        return self.message_after(lambda: self.set_files("open-file", path),
                                  begins=os.path.basename(path) + ":")

    def table(self):
        """(name, CSize, USize) of each drawn row; the sizes from the exact
        byte counts each size cell gives as its title."""
        return self.driver.execute_script("""
            const bytes = (cell) => Number(cell.title.replace(/ bytes$/, ''));
            return [...document.querySelectorAll('#entries tbody tr[data-pos]')].map((row) => [
              row.querySelector('.name').textContent,
              bytes(row.querySelector('.csize')), bytes(row.querySelector('.usize'))]);""")

    def row(self, name):
        for row in self.driver.find_elements(By.CSS_SELECTOR, "#entries tbody tr[data-pos]"):
            if row.find_element(By.CLASS_NAME, "name").get_attribute("textContent") == name:
                return row
        self.fail("no row named %r" % name)

    def counts(self):
        return self.driver.find_element(By.ID, "shown").text

    def save_dialog_to_private_files(self):
        """The browser's save dialog answers at once with a file of the
        origin's private file system (which takes the same writes as a file
        on disk), under the name the page suggests."""
        self.driver.execute_script("""
            window.showSaveFilePicker = async ({suggestedName}) =>
              (await navigator.storage.getDirectory()).getFileHandle(suggestedName, {create: true});""")

    SAVED = """
        const [name, done] = arguments;
        (async () => {
          const root = await navigator.storage.getDirectory();
          const file = await (await root.getFileHandle(name)).getFile();
          const bytes = new Uint8Array(await file.arrayBuffer());
          await root.removeEntry(name);
          let text = '';
          for (let at = 0; at < bytes.length; at += 0x8000) {
            text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
          }
          done(btoa(text));
        })().catch((e) => done(null));"""

    def private_files(self):
        return self.driver.execute_async_script("""
            const done = arguments[0];
            (async () => {
              const names = [];
              for await (const name of (await navigator.storage.getDirectory()).keys()) names.push(name);
              done(names);
            })();""")

    def nothing_handed_out(self):
        time.sleep(0.5)
        self.assertEqual(os.listdir(self.downloads), [])
        self.assertEqual(self.private_files(), [])

    def saved(self, name):
        """The bytes the page wrote to the file the save dialog gave, which
        is removed."""
        data = self.driver.execute_async_script(self.SAVED, name)
        self.assertIsNotNone(data, "no file %s was saved" % name)
        return base64.b64decode(data)

    def downloaded(self, name):
        target = os.path.join(self.downloads, name)
        self.wait_for(lambda: os.path.exists(target), "the download of " + name)
        with open(target, "rb") as f:
            return f.read()

    def drop_folder(self, folder):
        """Drops the folder on the page as the user's desktop would."""
        data = {"items": [], "files": [folder], "dragOperationsMask": 1}
        for event in ("dragEnter", "dragOver", "drop"):
            self.driver.execute_cdp_cmd("Input.dispatchDragEvent",
                                        {"type": event, "x": 200, "y": 200, "data": data})

    def fixture(self, name, archive_type, key, entries):
        """An archive written by the fixture writer from (name, bytes)."""
        arguments = []
        for index, (stored, data) in enumerate(entries):
            source = self.path("fixture-sources", str(index))
            write(source, data)
            arguments.append(stored + "=" + source)
        target = self.path(name)
        subprocess.run([FIXTURE_ARCHIVE, target, str(archive_type), key, *arguments], check=True)
        return target

    # ---- tests ---------------------------------------------------------------

    def test_table_equals_the_tools_listing_for_each_type_and_key(self):
        entries = [("readme.txt", b"hello\n" * 40), ("data/level 1/blob.bin", pattern(5000, 1)),
                   ("data/empty", b""), ("z/../odd//name", b"x")]
        for archive_type in (0, 1, 2):
            for key, demo in (("full", False), ("demo", True)):
                with self.subTest(type=archive_type, key=key):
                    archive = self.fixture("t%d-%s.qlx" % (archive_type, key), archive_type, key,
                                           entries)
                    message = self.open_archive(archive, demo=demo)
                    self.assertIn("4 entries", message)
                    listing = run_quarlix("-l" + ("q" if demo else ""), archive, cwd=self.work)
                    self.assertEqual([tuple(row) for row in self.table()], listed_rows(listing))
                    summary = self.driver.find_element(By.ID, "summary").text
                    type_line = next(line for line in listing.decode().split("\n")
                                     if line.startswith("ArchiveType"))
                    self.assertIn(type_line.split(":")[1].strip(), summary)

    def test_archive_made_by_the_tool_lists_and_downloads_byte_for_byte(self):
        tree = {"docs/a.txt": b"alpha\n", "docs/deep/b.bin": pattern(70000, 2), "c": pattern(9, 3)}
        for name, data in tree.items():
            write(self.path("src", name), data)
        run_quarlix("-c", "made.qlx", "src", cwd=self.work)
        self.assertIn("3 entries", self.open_archive(self.path("made.qlx")))
        self.assertEqual([tuple(row) for row in self.table()],
                         listed_rows(run_quarlix("-l", "made.qlx", cwd=self.work)))
        # Sizes for people, and the archive's totals (70,015 bytes unpacked).
        self.assertEqual(self.row("src/docs/deep/b.bin").find_element(By.CLASS_NAME, "usize").text,
                         "68.4 KiB")
        self.assertIn("68.4 KiB unpacked", self.driver.find_element(By.ID, "summary").text)
        self.row("src/docs/deep/b.bin").find_element(By.CLASS_NAME, "save").click()
        self.assertEqual(self.downloaded("b.bin"), tree["docs/deep/b.bin"])

    def test_zip_of_selected_and_of_all_holds_the_extracted_files(self):
        tree = {"a.txt": b"one\n", "sub/b.bin": pattern(3000, 4), "sub/deeper/c.txt": b"three"}
        for name, data in tree.items():
            write(self.path("src", name), data)
        run_quarlix("-c", "z.qlx", "src", cwd=self.work)
        self.open_archive(self.path("z.qlx"))
        self.row("src/sub/b.bin").find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
        self.row("src/a.txt").find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
        self.message_after(lambda: self.driver.find_element(By.ID, "download-selected").click())
        with zipfile.ZipFile(io.BytesIO(self.saved("z-selected.zip"))) as selected:
            self.assertEqual({n: selected.read(n) for n in selected.namelist()},
                             {"src/a.txt": tree["a.txt"], "src/sub/b.bin": tree["sub/b.bin"]})
        message = self.message_after(
            lambda: self.driver.find_element(By.ID, "download-all").click())
        self.assertEqual(message, "3 entries downloaded as z.zip.")
        with zipfile.ZipFile(io.BytesIO(self.saved("z.zip"))) as whole:
            self.assertEqual(len(whole.infolist()), len(tree))  # no entry twice, no folders
            self.assertEqual({n: whole.read(n) for n in whole.namelist()},
                             {"src/" + n: data for n, data in tree.items()})

    def test_zip_stores_entries_and_its_zip64_records_read_back(self):
        # Entries stored as they are (method 0), whatever their size; with
        # the zip64 threshold lowered to 100 bytes, the later entries'
        # offsets, the large entry's size and the directory's place go into
        # the zip64 fields, as they would past 4 GiB.
        # big.bin spans more than one of the pieces the page decodes at a time.
        tree = {"a.txt": b"alpha\n" * 3, "big.bin": pattern(1300000, 4), "sub/c.txt": b"",
                "sub/d.bin": os.urandom(5000)}
        for name, data in tree.items():
            write(self.path("src", name), data)
        run_quarlix("-c", "z.qlx", "src", cwd=self.work)
        expected = {"src/" + name: data for name, data in tree.items()}
        for threshold, zip64 in ((None, False), (100, True)):
            with self.subTest(zip64=zip64):
                if threshold:
                    self.driver.get(self.url + "?zip64-from=%d" % threshold)
                    self.wait_for(lambda: "Open an archive" in self.message())
                    self.save_dialog_to_private_files()
                self.open_archive(self.path("z.qlx"))
                self.message_after(lambda: self.driver.find_element(By.ID, "download-all").click())
                data = self.saved("z.zip")
                with zipfile.ZipFile(io.BytesIO(data)) as whole:
                    self.assertIsNone(whole.testzip())  # every CRC-32 agrees
                    self.assertEqual({i.filename: i.compress_type for i in whole.infolist()},
                                     {name: zipfile.ZIP_STORED for name in expected})
                    self.assertEqual({n: whole.read(n) for n in whole.namelist()}, expected)
                    self.assertEqual(whole.namelist(), [row[0] for row in listed_rows(
                        run_quarlix("-l", "z.qlx", cwd=self.work))])  # the archive's order
                self.assertEqual(b"PK\x06\x06" in data, zip64)  # the zip64 end record
                self.assertEqual(b"PK\x06\x07" in data, zip64)  # and its locator
                end = data[data.rindex(b"PK\x05\x06"):]
                entries, directory = struct.unpack_from("<H4xI", end, 8)
                self.assertEqual((entries, directory) == (0xFFFF, 0xFFFFFFFF), zip64)
                # The zip's size is the entries' own, with headers: nothing compressed.
                self.assertGreater(len(data), sum(map(len, tree.values())))

    def test_extract_into_a_folder_writes_whole_files_only(self):
        for name in ("a.txt", "big.bin", "deep/c.txt"):
            write(self.path("src", name), pattern(20000, 5) if name == "big.bin" else
                  name.encode() * 10)
        run_quarlix("-c", "good.qlx", "src", cwd=self.work)
        with open(self.path("good.qlx"), "rb") as f:
            damaged = bytearray(f.read())
        c_size, offset = test_files.entry_offsets(bytes(damaged))["src/big.bin"]
        for at in range(offset + c_size // 2, offset + c_size // 2 + 16):
            damaged[at] ^= 0x5A
        write(self.path("hurt.qlx"), bytes(damaged))
        # The folder chooser answers with a folder of the private file system.
        self.driver.execute_script("""
            window.showDirectoryPicker = async () => {
              const root = await navigator.storage.getDirectory();
              return root.getDirectoryHandle('chosen', {create: true});
            };""")
        files_in_chosen = """
            const done = arguments[0];
            const files = {};
            const walk = async (folder, prefix) => {
              for await (const [name, handle] of folder.entries()) {
                if (handle.kind === 'directory') await walk(handle, prefix + name + '/');
                else files[prefix + name] = await (await handle.getFile()).text();
              }
            };
            (async () => {
              const root = await navigator.storage.getDirectory();
              await walk(await root.getDirectoryHandle('chosen', {create: true}), '');
              await root.removeEntry('chosen', {recursive: true});
              done(files);
            })();"""
        whole = {"src/a.txt": "a.txt" * 10, "src/deep/c.txt": "deep/c.txt" * 10}
        order = [row[0] for row in listed_rows(run_quarlix("-l", "good.qlx", cwd=self.work))]
        before_damage = {name: whole[name] for name in order[:order.index("src/big.bin")]}
        cases = [  # archive, skip damaged, message, files in the folder
            ("good.qlx", False, "3 entries written into chosen.",
             dict(whole, **{"src/big.bin": pattern(20000, 5).decode("latin-1")})),
            ("hurt.qlx", True, "2 entries written into chosen; 1 damaged entry left out: "
                               "src/big.bin.", whole),
            ("hurt.qlx", False, "Error uncompressing file 'src/big.bin'!", before_damage),
        ]
        for archive, skip, message, files in cases:
            with self.subTest(archive=archive, skip=skip):
                self.open_archive(self.path(archive))
                # The check may turn skipping on: it is set once it is done.
                self.wait_for(lambda: self.driver.find_element(By.ID, "check").text.startswith(
                    ("Checked", "Damaged")), "the check")
                box = self.driver.find_element(By.ID, "skip-damaged")
                if box.is_selected() != skip:
                    box.click()
                button = self.driver.find_element(By.ID, "extract-folder")
                self.assertTrue(button.is_displayed())
                self.assertTrue(self.message_after(button.click).startswith(message), self.message())
                got = self.driver.execute_async_script(files_in_chosen)
                if archive == "good.qlx":
                    got["src/big.bin"] = got["src/big.bin"].encode("utf-8", "surrogateescape") \
                        .decode("utf-8", "replace")
                    files["src/big.bin"] = pattern(20000, 5).decode("utf-8", "replace")
                self.assertEqual(got, files)

    def test_zip_names_follow_the_extraction_rules(self):
        archive = self.fixture("rooted.qlx", 0, "full", [("/etc/x.conf", b"rooted"),
                                                         ("plain", b"p")])
        self.open_archive(archive)
        self.message_after(lambda: self.driver.find_element(By.ID, "download-all").click())
        with zipfile.ZipFile(io.BytesIO(self.saved("rooted.zip"))) as whole:
            self.assertEqual(sorted(whole.namelist()), ["etc/x.conf", "plain"])

    def test_refusals_show_their_message(self):
        write(self.path("src", "big.bin"), pattern(20000, 7))
        write(self.path("src", "small.txt"), b"small")
        run_quarlix("-c", "good.qlx", "src", cwd=self.work)
        with open(self.path("good.qlx"), "rb") as f:
            good = f.read()
        (directory,) = struct.unpack_from("<I", good, 32)
        write(self.path("cut.qlx"), good[:directory + 6])
        write(self.path("plain.txt"), b"just some text, no archive\n" * 4)
        # The big entry's data damaged in its middle; the directory and the
        # small entry stay whole.
        c_size, offset = test_files.entry_offsets(good)["src/big.bin"]
        damaged = bytearray(good)
        for at in range(offset + c_size // 2, offset + c_size // 2 + 16):
            damaged[at] ^= 0x5A
        write(self.path("damaged.qlx"), bytes(damaged))
        unsafe = self.fixture("unsafe.qlx", 0, "full", [("ok.txt", b"fine"),
                                                        ("up/../../evil.txt", b"evil")])
        cases = [
            ("a cut directory", self.path("cut.qlx"), None, "Unexpected end of file!"),
            ("a non-archive", self.path("plain.txt"), None,
             "'plain.txt' is not a valid Refractor2 FinkelArchive 1.0 file."),
            ("a wrong key", self.path("good.qlx"), None,
             "Error uncompressing file 'src/small.txt'! The archive is damaged or the key is "
             "wrong. Try the full key."),
            ("damaged data", self.path("damaged.qlx"), "src/big.bin",
             "Error uncompressing file 'src/big.bin'! The archive is damaged or the key is wrong."),
            ("a '..' name", unsafe, "up/../../evil.txt", "Unsafe file name 'up/../../evil.txt'"),
        ]
        for what, archive, entry, expected in cases:
            with self.subTest(what):
                message = self.open_archive(archive, demo=(what == "a wrong key"))
                if entry is not None:
                    button = self.row(entry).find_element(By.CLASS_NAME, "save")
                    message = self.message_after(button.click)
                self.assertIn(expected, message)
                self.assertEqual(self.driver.find_element(By.ID, "message").get_attribute("class"),
                                 "error")
        # Nothing of the unsafe archive is handed out as a zip either.
        self.open_archive(unsafe)
        message = self.message_after(
            lambda: self.driver.find_element(By.ID, "download-all").click())
        self.assertIn("Unsafe file name", message)
        self.nothing_handed_out()

    def test_skip_damaged_entries_gives_the_rest_and_names_the_others(self):
        for name in ("a.txt", "big.bin", "c.txt"):
            write(self.path("src", name), pattern(20000, len(name)) if name == "big.bin" else
                  name.encode() * 10)
        run_quarlix("-c", "good.qlx", "src", cwd=self.work)
        with open(self.path("good.qlx"), "rb") as f:
            damaged = bytearray(f.read())
        c_size, offset = test_files.entry_offsets(bytes(damaged))["src/big.bin"]
        for at in range(offset + c_size // 2, offset + c_size // 2 + 16):
            damaged[at] ^= 0x5A
        write(self.path("hurt.qlx"), bytes(damaged))
        self.open_archive(self.path("hurt.qlx"))
        # The page checks every entry once the table shows, names the one
        # that does not decode, and turns the choice on.
        check = self.driver.find_element(By.ID, "check")
        self.wait_for(lambda: check.text.startswith("Damaged:"), "the check's warning")
        self.assertTrue(check.text.startswith(
            "Damaged: 1 of 3 entries does not decode: src/big.bin. Error uncompressing file "
            "'src/big.bin'!"), check.text)
        self.assertEqual(check.get_attribute("class"), "warning")
        self.assertTrue(self.driver.find_element(By.ID, "skip-damaged").is_selected())
        message = self.message_after(
            lambda: self.driver.find_element(By.ID, "download-all").click())
        self.assertEqual(message, "2 entries downloaded as hurt.zip; 1 damaged entry left out: "
                                  "src/big.bin.")
        with zipfile.ZipFile(io.BytesIO(self.saved("hurt.zip"))) as whole:
            self.assertEqual({n: whole.read(n) for n in whole.namelist()},
                             {"src/a.txt": b"a.txt" * 10, "src/c.txt": b"c.txt" * 10})
        # Without the choice nothing is given, as the tool stops at the entry.
        self.driver.find_element(By.ID, "skip-damaged").click()
        message = self.message_after(
            lambda: self.driver.find_element(By.ID, "download-all").click())
        self.assertIn("Error uncompressing file 'src/big.bin'!", message)
        self.nothing_handed_out()
        # A whole archive says so, and leaves the choice as it is.
        self.open_archive(self.path("good.qlx"))
        self.wait_for(lambda: check.text.startswith("Checked:"), "the check")
        self.assertEqual(check.text, "Checked: all 3 entries decode.")
        self.assertFalse(self.driver.find_element(By.ID, "skip-damaged").is_selected())

    def test_cancel_stops_a_zip_and_leaves_nothing(self):
        for i in range(120):
            write(self.path("big", "f%03d.bin" % i), os.urandom(400000))
        run_quarlix("-c", "big.qlx", "big", cwd=self.work)
        self.open_archive(self.path("big.qlx"))
        self.driver.find_element(By.ID, "download-all").click()
        self.wait_for(lambda: self.driver.find_element(By.ID, "cancel").is_displayed(), "Cancel")
        self.assertTrue(self.driver.find_element(By.ID, "progress-text").text.startswith(
            ("Reading 120 entries: ", "Writing big.zip: ")))
        message = self.message_after(lambda: self.driver.find_element(By.ID, "cancel").click())
        self.assertEqual(message, "Cancelled: nothing was written.")
        self.nothing_handed_out()
        # The archive is open again in the new worker: its entries still come out.
        self.message_after(self.driver.find_element(
            By.CSS_SELECTOR, "#entries tbody tr[data-pos] .name").click, begins="big/")
        self.assertIn("Binary, 400,000 bytes", self.driver.find_element(By.ID, "viewer-note").text)

    def test_entry_view_shows_text_or_hex(self):
        archive = self.fixture("view.qlx", 2, "full",
                               [("notes.txt", "Grüße\nline two\n".encode()),
                                ("image.bin", bytes(range(256)) * 2)])
        self.open_archive(archive)
        for name, expected in (("notes.txt", "Grüße\nline two"),
                               ("image.bin", "00000010  10 11 12 13 14 15 16 17")):
            with self.subTest(name):
                self.message_after(self.row(name).find_element(By.CLASS_NAME, "name").click)
                self.assertIn(expected, self.driver.find_element(By.ID, "viewer-body").text)

    PREVIEW_PIXELS = """
        // The preview's image as [width, height, [r, g, b, a] ...]: an <img>
        // drawn onto a canvas of its own size, or the page's own canvas.
        const body = document.getElementById('viewer-body');
        const shown = body.querySelector('img, canvas');
        if (!shown) return null;
        let canvas = shown;
        if (shown.tagName === 'IMG') {
          canvas = document.createElement('canvas');
          canvas.width = shown.naturalWidth;
          canvas.height = shown.naturalHeight;
          canvas.getContext('2d').drawImage(shown, 0, 0);
        }
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const pixels = [];
        for (let i = 0; i < data.length; i += 4) pixels.push(Array.from(data.subarray(i, i + 4)));
        return [canvas.width, canvas.height, pixels];"""

    BROWSER_ENCODED = """
        // A 16 x 16 image of four flat quarters, encoded by the browser.
        const [type, done] = arguments;
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 16;
        const context = canvas.getContext('2d');
        [['#ff0000', 0, 0], ['#00ff00', 8, 0], ['#0000ff', 0, 8], ['#ffffff', 8, 8]].forEach(
            ([colour, x, y]) => { context.fillStyle = colour; context.fillRect(x, y, 8, 8); });
        canvas.toBlob(async (blob) => {
          const bytes = new Uint8Array(await blob.arrayBuffer());
          done(btoa(String.fromCharCode(...bytes)));
        }, type, 1.0);"""

    def test_preview_of_each_image_kind_has_its_pixels(self):
        images = image_fixtures.all_images()
        quarters = [[255, 0, 0, 255]] * 8 + [[0, 255, 0, 255]] * 8
        quarters = quarters * 8 + ([[0, 0, 255, 255]] * 8 + [[255, 255, 255, 255]] * 8) * 8
        for name, mime in (("lossy.jpg", "image/jpeg"), ("lossy.webp", "image/webp")):
            encoded = base64.b64decode(self.driver.execute_async_script(self.BROWSER_ENCODED, mime))
            images.append((name, encoded, 16, 16, quarters))
        self.open_archive(self.fixture("images.qlx", 2, "full",
                                       [(name, data) for name, data, *_ in images]))
        for name, _, width, height, expected in images:
            with self.subTest(name):
                self.message_after(self.row(name).find_element(By.CLASS_NAME, "name").click)
                shown = self.driver.execute_script(self.PREVIEW_PIXELS)
                self.assertIsNotNone(shown, self.driver.find_element(By.ID, "viewer").text)
                self.assertEqual(shown[:2], [width, height])
                lossy = name.startswith("lossy")
                for at, (got, want) in enumerate(zip(shown[2], expected)):
                    # Lossy kinds keep flat colours within a few steps; a
                    # colour between two stored ones, and one read back
                    # through a translucent canvas, within one or two.
                    exact = want[3] == 255 and all(float(v).is_integer() for v in want)
                    slack = 12 if lossy else 0 if exact else 2
                    if want[3] == 0:  # a transparent pixel has no colour to compare
                        got, want = got[3:], want[3:]
                    self.assertTrue(all(abs(g - w) <= slack for g, w in zip(got, want)),
                                    "%s pixel %d: %s, not %s" % (name, at, got, want))

    def test_preview_of_sound_empty_and_other_entries(self):
        import wave
        sound = io.BytesIO()
        with wave.open(sound, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(8000)
            w.writeframes(b"\0\1" * 4000)
        cut_tga = image_fixtures.tga_true_colour_bottom_up(image_fixtures.OPAQUE, 3, 2)[:30]
        cases = [  # name, bytes, what the preview holds, its note
            ("beep.wav", sound.getvalue(), "audio", "WAV sound, 0.50 s"),
            ("empty.txt", b"", "pre", ""),
            ("cut.tga", cut_tga, "pre", "TGA image, 30 bytes: The image is cut short."),
            ("not-an-image.tga", b"\0\0\x07" + bytes(40), "pre", "Binary, 43 bytes."),
        ]
        self.open_archive(self.fixture("sounds.qlx", 2, "full",
                                       [(name, data) for name, data, *_ in cases]))
        for name, _, element, note in cases:
            with self.subTest(name):
                self.message_after(self.row(name).find_element(By.CLASS_NAME, "name").click)
                body = self.driver.find_element(By.ID, "viewer-body")
                self.assertEqual(len(body.find_elements(By.TAG_NAME, element)), 1)
                self.assertTrue(self.driver.find_element(By.ID, "viewer-note").text.startswith(note),
                                self.driver.find_element(By.ID, "viewer-note").text)
                if name == "empty.txt":
                    self.assertEqual(body.text, "(empty file)")

    def test_preview_stands_beside_the_table(self):
        count = 3000
        source = self.path("long")
        for i in range(count):
            write(os.path.join(source, "f%04d.txt" % i), b"entry %d\n" % i)
        run_quarlix("-c", "long.qlx", "long", cwd=self.work)
        self.open_archive(self.path("long.qlx"))
        first = self.driver.find_element(By.CSS_SELECTOR, "#entries tbody tr[data-pos] .name")
        entry = first.get_attribute("textContent")
        self.message_after(first.click)
        viewer = self.driver.find_element(By.ID, "viewer")
        table = self.driver.find_element(By.ID, "table-scroll")
        self.assertEqual(viewer.location["y"], table.location["y"])
        self.assertGreater(viewer.location["x"], table.location["x"] + table.size["width"] - 1)
        self.assertIn("entry %d" % int(entry[6:10]), viewer.text)

    def focused(self):
        """The focused element: its id, or its aria-label, or its text."""
        return self.driver.execute_script("""
            const e = document.activeElement;
            if (e.matches('tr[data-pos]')) return 'row ' + e.querySelector('.name').textContent;
            if (e.matches('li[role=treeitem]')) {
              return e.querySelector('.folder-name').textContent + ' ' + e.querySelector('.count').textContent;
            }
            return e.id || e.getAttribute('aria-label') || e.textContent.trim().slice(0, 40);""")

    def press(self, *keys):
        self.driver.switch_to.active_element.send_keys(*keys)

    def small_archive(self, count=60):
        source = self.path("kb")
        for i in range(count):
            write(os.path.join(source, "f%03d.txt" % i), b"line %d\n" % i)
        run_quarlix("-c", "kb.qlx", "kb", cwd=self.work)
        self.open_archive(self.path("kb.qlx"))
        return [row[0] for row in listed_rows(run_quarlix("-l", "kb.qlx", cwd=self.work))]

    def test_keyboard_alone_reaches_and_uses_every_control(self):
        names = self.small_archive()
        # Tab from the top of the page goes through every control once.
        self.driver.execute_script("document.activeElement.blur(); window.focus()")
        self.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.TAB)
        order = [self.focused()]
        for _ in range(30):
            self.press(Keys.TAB)
            order.append(self.focused())
        first = names[0]
        for control in ["open-button", "demo-key", "pack-folder", "keep-folder-name", "filter",
                        "download-all", "add-files", "add-folder", "select-all", "#", "Name", "Stored", "Size", "Ratio",
                        "Select " + first, "Download " + first]:
            self.assertIn(control, order)
        self.assertIn("row " + first, order)
        # The open button opens the file chooser (caught before it shows).
        self.driver.execute_script("""
            document.getElementById('open-file').addEventListener('click', (event) => {
              event.preventDefault();
              document.body.dataset.chooserOpened = 'yes';
            });""")
        self.driver.find_element(By.ID, "open-button").send_keys(Keys.ENTER)
        self.assertEqual(self.driver.find_element(By.TAG_NAME, "body").get_attribute(
            "data-chooser-opened"), "yes")
        # Rows: arrows and End move, Enter shows, Space selects, Escape
        # closes the preview and gives the focus back to the row.
        row = self.driver.find_element(By.CSS_SELECTOR, "#entries tbody tr[tabindex='0']")
        row.send_keys(Keys.ARROW_DOWN)
        self.assertEqual(self.focused(), "row " + names[1])
        self.press(Keys.END)
        self.assertEqual(self.focused(), "row " + names[-1])
        self.assertTrue(self.driver.switch_to.active_element.is_displayed())
        self.message_after(lambda: self.press(Keys.ENTER))
        self.assertIn("line %d" % int(names[-1][4:7]),
                      self.driver.find_element(By.ID, "viewer-body").text)
        self.press(" ")
        self.assertEqual(self.counts()[:25], "60 of 60 shown, 1 selecte")
        self.press(Keys.ESCAPE)
        self.assertFalse(self.driver.find_element(By.ID, "viewer").is_displayed())
        self.assertEqual(self.focused(), "row " + names[-1])
        # The sort buttons work from the keyboard too.
        self.driver.find_element(By.CSS_SELECTOR, "button[data-sort=index]").send_keys(Keys.ENTER)
        self.assertEqual(self.table()[0][0], names[-1])

    def audit(self):
        """The accessibility audit's violations on the page as it stands."""
        with open(AXE) as f:
            self.driver.execute_script(f.read())
        found = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document, {resultTypes: ['violations']}).then((result) => done(
                result.violations.map((v) => [v.id, v.help, v.nodes.map((n) => n.target.join(' '))])));""")
        return found

    def test_accessibility_audit_light_dark_and_phone(self):
        for scheme, width in (("light", None), ("dark", None), ("light", 390)):
            with self.subTest(scheme=scheme, width=width):
                self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                    "features": [{"name": "prefers-color-scheme", "value": scheme}]})
                if width:
                    self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": width, "height": 844, "deviceScaleFactor": 2, "mobile": True})
                self.addCleanup(self.driver.execute_cdp_cmd, "Emulation.clearDeviceMetricsOverride", {})
                self.driver.get(self.url)
                self.wait_for(lambda: "Open an archive" in self.message())
                self.small_archive(30)
                background = self.driver.execute_script(
                    "return getComputedStyle(document.body).backgroundColor")
                self.assertEqual(background, "rgb(21, 25, 29)" if scheme == "dark" else
                                 "rgb(255, 255, 255)")
                self.assertEqual(self.audit(), [])
                self.message_after(self.driver.find_element(
                    By.CSS_SELECTOR, "#entries tbody tr[data-pos] .name").click)
                self.assertEqual(self.audit(), [])
                if width:
                    self.check_phone_layout(width)
                self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
                self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

    def check_phone_layout(self, width):
        # The preview covers the table, with the focus on it; then closed.
        self.assertEqual(self.focused(), "viewer-title")
        self.driver.find_element(By.ID, "viewer-close").click()
        layout = self.driver.execute_script("""
            const small = [];
            for (const e of document.querySelectorAll('button, input, select, a[href], [tabindex="0"]')) {
              const box = e.getBoundingClientRect();
              if (box.width === 0 || getComputedStyle(e).visibility === 'hidden') continue;
              if (box.width < 24 || box.height < 24) small.push([e.id || e.getAttribute('aria-label') || e.textContent, box.width, box.height]);
            }
            return {wide: document.documentElement.scrollWidth, small};""")
        self.assertLessEqual(layout["wide"], width)
        self.assertEqual(layout["small"], [])

    def tree(self):
        return self.driver.execute_script("""
            return [...document.querySelectorAll('#folders li')].map((li) =>
                [li.querySelector('.folder-name').textContent + ' ' + li.querySelector('.count').textContent,
                 li.getAttribute('aria-selected')]);""")

    def test_folder_tree_chooses_what_the_table_shows(self):
        entries = [("a/x.txt", b"x"), ("a/b/y.txt", b"y"), ("c/z.txt", b"z"), ("top.txt", b"t"),
                   ("A/upper.txt", b"u")]
        self.open_archive(self.fixture("tree.qlx", 0, "full", entries))
        self.assertEqual(self.tree(), [["All entries (5)", "true"], ["a (2)", "false"],
                                       ["A (1)", "false"], ["c (1)", "false"]])
        # A click chooses a folder and opens it.
        self.driver.find_element(By.CSS_SELECTOR, "#folders li[aria-level='2']").click()
        self.assertEqual([row[0] for row in self.table()], ["a/x.txt", "a/b/y.txt"])
        self.assertEqual(self.counts(), "2 of 5 shown, 0 selected.")
        self.assertIn(["b (1)", "false"], self.tree())
        # The keyboard: down to b, Enter chooses it; Home and Enter, all again.
        self.press(Keys.ARROW_DOWN)
        self.assertEqual(self.focused(), "b (1)")
        self.press(Keys.ENTER)
        self.assertEqual([row[0] for row in self.table()], ["a/b/y.txt"])
        self.press(Keys.ARROW_LEFT)
        self.assertEqual(self.focused(), "a (2)")
        self.press(Keys.ARROW_LEFT)
        self.assertNotIn(["b (1)", "false"], self.tree())
        self.press(Keys.HOME, Keys.ENTER)
        self.assertEqual(self.counts(), "5 of 5 shown, 0 selected.")

    def test_filter_and_sort(self):
        entries = [("b/zeta.txt", b"z" * 10), ("A/alpha.txt", pattern(900, 5)),
                   ("c/beta.dat", pattern(300, 6)), ("B/ant.TXT", b"")]
        names = [name for name, _ in entries]
        self.open_archive(self.fixture("sort.qlx", 0, "full", entries))
        self.driver.find_element(By.ID, "filter").send_keys(".txt")
        self.assertEqual([row[0] for row in self.table()], ["b/zeta.txt", "A/alpha.txt", "B/ant.TXT"])
        self.assertEqual(self.counts(), "3 of 4 shown, 0 selected.")
        self.driver.find_element(By.ID, "filter").clear()
        self.driver.execute_script("document.getElementById('filter')"
                                   ".dispatchEvent(new Event('input'))")
        widths = self.column_widths()
        by_name = sorted(names, key=lambda n: (n.lower(), n))
        # Each click, and what the table then shows: names ignore case, the
        # "#" column brings back the archive's own order.
        clicks = [("name", by_name), ("name", by_name[::-1]), ("index", names),
                  ("index", names[::-1]), ("uSize", ["B/ant.TXT", "b/zeta.txt", "c/beta.dat",
                                                     "A/alpha.txt"])]
        for key, expected in clicks:
            with self.subTest(sort=key):
                self.driver.find_element(By.CSS_SELECTOR, "button[data-sort=%s]" % key).click()
                self.assertEqual([row[0] for row in self.table()], expected)
                self.assertEqual(self.column_widths(), widths)

    def column_widths(self):
        return self.driver.execute_script(
            "return [...document.querySelectorAll('#entries thead th')].map((th) => th.offsetWidth)")

    SCROLL_THROUGH = """
        // Scrolls the table from top to bottom a screenful at a time and
        // gives the name of each row seen whole below the header, by its
        // place, and the most rows the table ever held.
        const done = arguments[arguments.length - 1];
        const scroller = document.getElementById('table-scroll');
        const head = document.querySelector('#entries thead');
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
        (async () => {
          const seen = {};
          let mostDrawn = 0;
          for (;;) {
            const top = head.querySelector('th').getBoundingClientRect().bottom;
            const bottom = scroller.getBoundingClientRect().top + scroller.clientTop + scroller.clientHeight;
            const rows = document.querySelectorAll('#entries tbody tr[data-pos]');
            mostDrawn = Math.max(mostDrawn, rows.length);
            for (const row of rows) {
              const box = row.getBoundingClientRect();
              if (box.top >= top - 0.5 && box.bottom <= bottom + 0.5) {
                seen[row.dataset.pos] = row.querySelector('.name').textContent;
              }
            }
            if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) break;
            const scrolled = new Promise((resolve) => scroller.addEventListener('scroll', resolve, {once: true}));
            scroller.scrollTop += scroller.clientHeight - head.offsetHeight - 40;
            await scrolled;
            await frame();
          }
          done({seen, mostDrawn});
        })();"""

    def test_every_entry_of_a_large_archive_is_reachable_and_counted(self):
        # A tall window: fewer screenfuls to scroll through.
        self.driver.set_window_size(1200, 2400)
        self.addCleanup(self.driver.set_window_size, 1200, 900)
        for count in (1024, 20000):
            with self.subTest(entries=count):
                source = self.path("many%d" % count)
                for i in range(count):
                    write(os.path.join(source, "Dir%02d" % (i % 37), "file-%05d.txt" % i),
                          b"x" * (i % 50))
                archive = "many%d.qlx" % count
                run_quarlix("-c", archive, os.path.basename(source), cwd=self.work)
                names = [row[0] for row in listed_rows(run_quarlix("-l", archive, cwd=self.work))]
                self.assertEqual(len(names), count)
                self.open_archive(self.path(archive))
                total = "{:,}".format(count)
                self.assertEqual(self.counts(), "%s of %s shown, 0 selected." % (total, total))
                result = self.driver.execute_async_script(self.SCROLL_THROUGH)
                self.assertEqual([result["seen"].get(str(pos)) for pos in range(count)], names)
                self.assertLess(result["mostDrawn"], 120)

                # Select all shown: a filter's worth, then the rest.
                in_dir = [name for name in names if "/dir05/" in name.lower()]
                field = self.driver.find_element(By.ID, "filter")
                field.send_keys("/dir05/")
                shown = "{:,}".format(len(in_dir))
                self.assertEqual(self.counts(), "%s of %s shown, 0 selected." % (shown, total))
                self.driver.find_element(By.ID, "select-all").click()
                self.assertTrue(self.counts().startswith(
                    "%s of %s shown, %s selected: " % (shown, total, shown)), self.counts())
                field.clear()
                self.driver.execute_script(
                    "document.getElementById('filter').dispatchEvent(new Event('input'))")
                self.assertTrue(self.counts().startswith(
                    "%s of %s shown, %s selected: " % (total, total, shown)), self.counts())
                self.assertTrue(self.driver.execute_script(
                    "return document.getElementById('select-all').indeterminate"))
                if count == 1024:
                    self.message_after(
                        lambda: self.driver.find_element(By.ID, "download-selected").click())
                    with zipfile.ZipFile(io.BytesIO(self.saved(
                            "many1024-selected.zip"))) as selected:
                        self.assertEqual(sorted(selected.namelist()), sorted(in_dir))
                self.driver.find_element(By.ID, "select-all").click()
                self.assertTrue(self.counts().startswith(
                    "%s of %s shown, %s selected: " % (total, total, total)), self.counts())
                self.driver.find_element(By.ID, "select-all").click()
                self.assertEqual(self.counts(), "%s of %s shown, 0 selected." % (total, total))

    def test_packing_a_dropped_folder_equals_the_tool(self):
        # Several levels, names whose orders differ by byte, by case, by
        # number and by locale, created in an order that is none of them,
        # and dot-named files and folders that are left out.
        folder = self.path("My Folder")
        names = ["b.txt", "B.txt", "a10", "a9", "a-1", "a_1", "é.txt", "z/deep/er/x",
                 "z/deep/y", "z/1", "Z/2", "10/n", "9/n", ".hidden", ".dot/inner", "m/.x",
                 "m/n.o/p"]
        for index, name in enumerate(names):
            write(os.path.join(folder, name), pattern(50 + 37 * index, index))
        write(os.path.join(folder, "z", "deep", "empty"), b"")
        for keep_name, tool_arguments, archive in ((False, ["My Folder"], "My Folder.qlx"),
                                                   (True, ["-c", "c.qlx", "My Folder"], "c.qlx")):
            with self.subTest(keep_folder_name=keep_name):
                box = self.driver.find_element(By.ID, "keep-folder-name")
                if box.is_selected() != keep_name:
                    box.click()
                # Every text the progress line takes, from the drop on.
                self.driver.execute_script("""
                    window.progressTexts = [];
                    new MutationObserver(() => progressTexts.push(
                        document.getElementById('progress-text').textContent)).observe(
                        document.getElementById('progress-text'), {childList: true, characterData: true});""")
                message = self.message_after(lambda: self.drop_folder(folder))
                self.assertIn("15 files packed", message)
                texts = self.driver.execute_script("return progressTexts")
                self.assertEqual(texts[0], "Reading My Folder: listing its files…")
                self.assertTrue(texts[-1].startswith("Packing My Folder: "), texts)
                run_quarlix(*tool_arguments, cwd=self.work)
                with open(self.path(archive), "rb") as f:
                    self.assertEqual(self.downloaded("My Folder.qlx"), f.read())
                os.remove(os.path.join(self.downloads, "My Folder.qlx"))
                os.remove(self.path(archive))

    def test_folder_picker_stores_the_same_entries(self):
        # Where the folder comes from <input webkitdirectory>, the browser
        # names the files without their folders' order: the entries are the
        # tool's, in an order that may differ.
        folder = self.path("picked")
        for index, name in enumerate(["top.txt", "a/b/c.bin", "a/.skip", ".git/x", "z y/w"]):
            write(os.path.join(folder, name), pattern(100 + index, index))
        message = self.message_after(lambda: self.set_files("pack-input", folder))
        self.assertIn("3 files packed", message)
        write(self.path("from-page.qlx"), self.downloaded("picked.qlx"))
        run_quarlix("picked", cwd=self.work)
        self.assertEqual(sorted(listed_rows(run_quarlix("-l", "from-page.qlx", cwd=self.work))),
                         sorted(listed_rows(run_quarlix("-l", "picked.qlx", cwd=self.work))))

    # ---- changing an archive -------------------------------------------------

    def take_download(self, name):
        """The downloaded file's bytes, the file removed so that the next
        download of the name lands under it again."""
        data = self.downloaded(name)
        os.remove(os.path.join(self.downloads, name))
        return data

    def choose_folder(self, label):
        for item in self.driver.find_elements(By.CSS_SELECTOR, "#folders li"):
            if item.find_element(By.CLASS_NAME, "folder-name").text == label:
                item.click()
                return
        self.fail("no folder %r in the tree" % label)

    def select(self, *names):
        for name in names:
            self.row(name).find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()

    def test_changes_give_the_bytes_of_the_tools_steps(self):
        # The archive the page changes, and the tool's copy that takes the
        # same steps; after each one the page's download equals it.
        for name, data in {"a.txt": b"alpha\n" * 30, "sub/b.bin": pattern(9000, 1)}.items():
            write(self.path("src", name), data)
        run_quarlix("-c", "e.qlx", "src", cwd=self.work)
        shutil.copy(self.path("e.qlx"), self.path("tool.qlx"))
        qlx = os.path.join(os.path.dirname(QUARLIX), "qlx")

        def tool(*arguments):
            subprocess.run([qlx, *arguments], cwd=self.work, capture_output=True, check=True)

        write(self.path("adds", "one.txt"), b"one\n")
        write(self.path("adds", "two.bin"), pattern(70000, 2))
        write(self.path("into", "src", "sub", "x.txt"), b"in a folder")
        write(self.path("folder", "more", "deep", "c.txt"), pattern(300, 3))
        write(self.path("new", "src", "a.txt"), b"the new a\n")
        self.open_archive(self.path("e.qlx"))
        steps = [  # what the page does, the tool's same step, and the message
            ("two files at the top",
             lambda: self.set_files("add-files-input", self.path("adds", "one.txt") + "\n" +
                                    self.path("adds", "two.bin")),
             [["add", "tool.qlx", "-C", "adds", "one.txt", "two.bin"]],
             "e.qlx: 2 files added, 4 entries now;"),
            ("a file into the folder chosen in the tree",
             lambda: (self.choose_folder("src"), self.choose_folder("sub"),
                      self.set_files("add-files-input", self.path("into", "src", "sub", "x.txt"))),
             [["add", "tool.qlx", "-C", "into", "src/sub/x.txt"]],
             "e.qlx: 1 file added to src/sub/, 5 entries now;"),
            ("a folder, under its name",
             lambda: self.set_files("add-folder-input", self.path("folder", "more")),
             [["add", "tool.qlx", "-C", "folder", "more"]],
             "e.qlx: more: 1 file added, 6 entries now;"),
            ("an entry replaced",
             lambda: (self.select("src/a.txt"),
                      self.set_files("replace-input", self.path("new", "src", "a.txt"))),
             [["delete", "tool.qlx", "src/a.txt"], ["add", "tool.qlx", "-C", "new", "src/a.txt"]],
             "e.qlx: src/a.txt replaced by a.txt, 6 entries now;"),
            ("two entries deleted, from the keyboard",
             lambda: (self.select("src/sub/b.bin", "one.txt"),
                      self.driver.find_element(By.ID, "delete-selected").send_keys(Keys.ENTER)),
             [["delete", "tool.qlx", "src/sub/b.bin", "one.txt"]],
             "e.qlx: 2 entries deleted, 4 entries now;"),
        ]
        for what, page_step, tool_steps, message in steps:
            with self.subTest(what):
                self.assertTrue(self.message_after(page_step, begins="e.qlx: ").startswith(message),
                                self.message())
                for arguments in tool_steps:
                    tool(*arguments)
                self.assertEqual([tuple(row) for row in self.table()],
                                 listed_rows(run_quarlix("-l", "tool.qlx", cwd=self.work)))
                self.driver.find_element(By.ID, "save-archive").click()
                with open(self.path("tool.qlx"), "rb") as f:
                    self.assertEqual(self.take_download("e.qlx"), f.read())
        # The file opened is never written.
        with open(self.path("e.qlx"), "rb") as f:
            self.assertTrue(f.read().startswith(b"Refractor2 FinkelArchive 1.0"))
        run_quarlix("-c", "again.qlx", "src", cwd=self.work)
        with open(self.path("e.qlx"), "rb") as f, open(self.path("again.qlx"), "rb") as g:
            self.assertEqual(f.read(), g.read())

    def test_a_refused_change_leaves_the_archive_as_it_was(self):
        plain = self.fixture("plain.qlx", 0, "full", [("a.txt", b"a"), ("b.txt", b"b")])
        self.open_archive(plain)
        write(self.path("adds", "c.txt"), b"c")
        cases = [  # what, the step, the message's words
            ("adding to a plain archive",
             lambda: self.set_files("add-files-input", self.path("adds", "c.txt")),
             "Files can only be added to archives of type 2."),
            ("deleting every entry",
             lambda: (self.driver.find_element(By.ID, "select-all").click(),
                      self.driver.find_element(By.ID, "delete-selected").click()),
             "An archive holds at least one file."),
        ]
        for what, step, words in cases:
            with self.subTest(what):
                message = self.message_after(step, begins="plain.qlx: ")
                self.assertIn(words, message)
                self.assertTrue(message.endswith("The archive is as it was."), message)
                self.assertEqual([row[0] for row in self.table()], ["a.txt", "b.txt"])
                self.assertFalse(self.driver.find_element(By.ID, "save-archive").is_enabled())

    def test_no_request_leaves_the_page(self):
        write(self.path("src", "a.txt"), b"a")
        run_quarlix("-c", "local.qlx", "src", cwd=self.work)
        self.driver.execute_cdp_cmd("Network.clearBrowserCache", {})
        del self.browser.requests[:]
        self.driver.get(self.url)
        self.wait_for(lambda: "Open an archive" in self.message())
        self.save_dialog_to_private_files()
        self.open_archive(self.path("local.qlx"))
        self.message_after(self.row("src/a.txt").find_element(By.CLASS_NAME, "name").click)
        self.message_after(lambda: self.driver.find_element(By.ID, "download-all").click())
        self.message_after(lambda: self.drop_folder(self.path("src")))
        origin = self.browser.origin + "/"
        self.assertIn(self.url, self.browser.requests)  # the server does see them
        self.assertEqual([url for url in self.browser.requests
                          if not url.startswith(origin) and url not in BROWSER_SERVICES], [])

    def test_single_file_works_opened_from_disk(self):
        single = os.path.join(SITE, "quarlix.html")
        with open(single, encoding="utf-8") as f:
            page = f.read()
        # Nothing to fetch: no file beside it is named.
        self.assertEqual(re.findall(r'(?:src|href)="(?!data:)[^"]*"', page), [])
        tree = {"a.txt": b"alpha\n", "deep/b.bin": pattern(40000, 9)}
        for name, data in tree.items():
            write(self.path("src", name), data)
        run_quarlix("-c", "disk.qlx", "src", cwd=self.work)
        self.driver.get("file://" + single)
        self.wait_for(lambda: "Open an archive" in self.message())
        # Without a save dialog the zip is downloaded once whole.
        self.driver.execute_script("window.showSaveFilePicker = undefined")
        self.assertIn("2 entries", self.open_archive(self.path("disk.qlx")))
        self.assertEqual([tuple(row) for row in self.table()],
                         listed_rows(run_quarlix("-l", "disk.qlx", cwd=self.work)))
        self.message_after(self.row("src/a.txt").find_element(By.CLASS_NAME, "name").click)
        self.assertIn("alpha", self.driver.find_element(By.ID, "viewer-body").text)
        self.row("src/deep/b.bin").find_element(By.CLASS_NAME, "save").click()
        self.assertEqual(self.downloaded("b.bin"), tree["deep/b.bin"])
        self.message_after(lambda: self.driver.find_element(By.ID, "download-all").click())
        with zipfile.ZipFile(io.BytesIO(self.downloaded("disk.zip"))) as whole:
            self.assertEqual({n: whole.read(n) for n in whole.namelist()},
                             {"src/" + n: data for n, data in tree.items()})

    def test_opened_from_disk_it_says_how_to_serve_it(self):
        self.driver.get("file://" + os.path.join(SITE, "index.html"))
        time.sleep(1)  # time for scripts that would run
        self.assertIn("Browsers run them only when the page is served", self.message())

    def test_packing_an_empty_folder_says_so(self):
        os.makedirs(self.path("empty", ".only-hidden"))
        write(self.path("empty", ".only-hidden", "x"), b"x")
        self.assertIn("empty: no files to pack", self.message_after(
            lambda: self.drop_folder(self.path("empty"))))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:])
