#!/usr/bin/env python3
"""The web page's speed goals, each beside the tool doing the same work:

    bench/web_goals.py SITE_DIR QUARLIX WORK_DIR

- table: the table of WORK_DIR/big.qlx (20,000 entries, about 200 MiB, made
  by bench/web_open.py's maker) shown, from the file input's change event to
  its first rows (goal: under 0.5 s);
- pack: the tree WORK_DIR/big (the 20,000 files of big.qlx) dropped on the
  page until its archive is downloaded, beside `quarlix -c` of the same tree
  (goal: within 3x);
- download all: WORK_DIR/gib.qlx (1 GiB: 64 files of 16 MiB of incompressible
  bytes, made once) zipped by "Download all" into the file a save dialog gives
  (the origin's private file system stands in for the disk), beside
  `quarlix -d` of the same archive (goal: within 3x); and the most memory the
  browser's page processes (renderer, its worker within) held meanwhile,
  sampled every 0.1 s from /proc (goal: under 256 MiB).
Medians of three (the table: of five), after a warm-up run; run from the
repository root after web/build.sh, with Debian's python3 (selenium).
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web", "tests"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

import browser  # noqa: E402
import web_open  # noqa: E402

RUNS = 3


def median_time(run, runs=RUNS):
    run()
    return statistics.median(run() for _ in range(runs))


def timed(command, cwd):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def make_gib_archive(quarlix, work):
    archive = os.path.join(work, "gib.qlx")
    if os.path.exists(archive):
        return archive
    rng = random.Random(35)
    tree = os.path.join(work, "gib")
    os.makedirs(tree, exist_ok=True)
    for index in range(64):
        with open(os.path.join(tree, "part%02d.bin" % index), "wb") as f:
            f.write(rng.randbytes(16 << 20))
    subprocess.run([quarlix, "-c", archive, "gib"], cwd=work, check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(tree)
    return archive


def renderer_memory():
    """The resident memory of the largest renderer process, in bytes."""
    largest = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if b"--type=renderer" not in f.read():
                    continue
            with open("/proc/%s/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        largest = max(largest, int(line.split()[1]) * 1024)
        except OSError:
            continue
    return largest


class Page:
    def __init__(self, site, work):
        self.page = browser.Browser(site)
        self.driver = self.page.driver
        self.driver.set_script_timeout(600)
        self.downloads = tempfile.mkdtemp(prefix="downloads-", dir=work)

    def load(self):
        self.driver.get(self.page.url)
        WebDriverWait(self.driver, 120).until(
            lambda d: "Open an archive" in d.find_element(By.ID, "message").text)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})
        self.driver.execute_script("""
            window.showSaveFilePicker = async ({suggestedName}) =>
              (await navigator.storage.getDirectory()).getFileHandle(suggestedName, {create: true});""")

    def until_message(self, action, ends):
        """Seconds from action to a message that contains ends."""
        self.driver.execute_script("document.getElementById('message').textContent = ''")
        start = time.perf_counter()
        action()
        WebDriverWait(self.driver, 1200, poll_frequency=0.05).until(
            lambda d: ends in d.find_element(By.ID, "message").text)
        return time.perf_counter() - start

    def open(self, archive):
        field = self.driver.find_element(By.ID, "open-file")
        self.driver.execute_script("arguments[0].hidden = false", field)
        self.until_message(lambda: field.send_keys(archive), "entries.")

    def close(self):
        self.page.close()


def pack_time(page, tree):
    def run():
        page.load()
        data = {"items": [], "files": [tree], "dragOperationsMask": 1}
        seconds = page.until_message(lambda: [page.driver.execute_cdp_cmd(
            "Input.dispatchDragEvent", {"type": event, "x": 200, "y": 200, "data": data})
            for event in ("dragEnter", "dragOver", "drop")], "packed")
        for name in os.listdir(page.downloads):
            os.remove(os.path.join(page.downloads, name))
        return seconds
    return median_time(run)


def download_all(page, archive):
    page.load()
    page.open(archive)
    peak = [0]
    running = [True]

    def sample():
        while running[0]:
            peak[0] = max(peak[0], renderer_memory())
            time.sleep(0.1)
    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        seconds = page.until_message(
            lambda: page.driver.find_element(By.ID, "download-all").click(), "downloaded as")
    finally:
        running[0] = False
        sampler.join()
    page.driver.execute_async_script("""
        const done = arguments[0];
        navigator.storage.getDirectory().then((root) => root.removeEntry('gib.zip')).then(done, done);""")
    return seconds, peak[0]


def main():
    site, quarlix, work = (os.path.abspath(p) for p in sys.argv[1:4])
    os.makedirs(work, exist_ok=True)
    big = web_open.make_big_archive(quarlix, work)
    gib = make_gib_archive(quarlix, work)
    # The table: bench/web_open.py's own measure.
    table = web_open.browser.Browser(site)
    table.driver.set_script_timeout(300)
    try:
        table_ms = statistics.median(web_open.time_open(table, big)["table"] for _ in range(5))
    finally:
        table.close()
    page = Page(site, work)
    try:
        pack = pack_time(page, os.path.join(work, "big"))
        out = tempfile.mkdtemp(prefix="pack-", dir=work)
        tool_pack = median_time(lambda: timed([quarlix, "-c", os.path.join(out, "p.qlx"), "big"], work))
        runs = [download_all(page, gib) for _ in range(RUNS + 1)][1:]
        zip_seconds = statistics.median(run[0] for run in runs)
        peak = max(run[1] for run in runs)
        extract = tempfile.mkdtemp(prefix="extract-", dir=work)

        def tool_extract():
            shutil.rmtree(extract)
            os.mkdir(extract)
            return timed([quarlix, "-d", gib], extract)
        tool_zip = median_time(tool_extract)
    finally:
        page.close()
    print("| goal | page | tool | page / tool | met |")
    print("|---|---:|---:|---:|---|")
    print("| table of big.qlx (20,000 entries, %.0f MiB) under 0.5 s | %.0f ms | - | - | %s |" % (
        os.path.getsize(big) / (1 << 20), table_ms, "yes" if table_ms < 500 else "no"))
    print("| pack 20,000 files within 3x `quarlix -c` | %.2f s | %.2f s | %.1f | %s |" % (
        pack, tool_pack, pack / tool_pack, "yes" if pack <= 3 * tool_pack else "no"))
    print("| download all of gib.qlx (1 GiB) within 3x `quarlix -d` | %.2f s | %.2f s | %.1f | %s |"
          % (zip_seconds, tool_zip, zip_seconds / tool_zip, "yes" if zip_seconds <= 3 * tool_zip
             else "no"))
    print("| its renderer's memory under 256 MiB | %.0f MiB | - | - | %s |" % (
        peak / (1 << 20), "yes" if peak < 256 << 20 else "no"))


if __name__ == "__main__":
    main()
