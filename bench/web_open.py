#!/usr/bin/env python3
"""Times how long the web page takes to show the table of a large archive,
beside how long the same browser takes just to read the archive's bytes.

    bench/web_open.py SITE_DIR QUARLIX WORK_DIR [ARCHIVE...]

Without ARCHIVE arguments it makes WORK_DIR/big.qlx once: 20,000 files of
incompressible bytes (about 200 MiB in all, seeded) packed by QUARLIX. Each
archive is opened five times in a fresh page; the figures are medians:
- table: from the file input's change event to the first rows in the table;
- read all: the same File read whole with arrayBuffer(), what a page that
  loads the archive into memory would wait for at least.
Run from the repository root after web/build.sh (Debian's python3, which has
selenium).
"""
import os
import random
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "web", "tests"))

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

import browser  # noqa: E402

RUNS = 5

INSTRUMENT = """
window.opened = new Promise((resolve) => {
  document.addEventListener('change', (event) => {
    const file = event.target.files[0];
    const start = performance.now();
    const rows = document.querySelector('#entries tbody');
    new MutationObserver((changes, observer) => {
      if (!rows.firstChild) return;
      observer.disconnect();
      resolve({table: performance.now() - start, file});
    }).observe(rows, {childList: true});
  }, true);
});
"""

READ_ALL = """
const done = arguments[arguments.length - 1];
window.opened.then(async ({table, file}) => {
  const start = performance.now();
  const bytes = await file.arrayBuffer();
  done({table, readAll: performance.now() - start, size: bytes.byteLength,
        rows: document.querySelector('#entries tbody').rows.length});
});
"""


def make_big_archive(quarlix, work):
    archive = os.path.join(work, "big.qlx")
    if os.path.exists(archive):
        return archive
    rng = random.Random(25)
    tree = os.path.join(work, "big")
    block = rng.randbytes(1 << 20)
    for index in range(20000):
        folder = os.path.join(tree, "d%02d" % (index % 50), "e%02d" % (index % 7))
        os.makedirs(folder, exist_ok=True)
        size = rng.randrange(1, 20972)
        at = rng.randrange(len(block) - size)
        with open(os.path.join(folder, "f%05d.bin" % index), "wb") as f:
            f.write(rng.randbytes(8) + block[at:at + size])
    subprocess.run([quarlix, "-c", archive, "big"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    return archive


def time_open(page, archive):
    driver = page.driver
    driver.get(page.url)
    wait = WebDriverWait(driver, 120)
    wait.until(lambda d: "Open an archive" in d.find_element(By.ID, "message").text)
    driver.execute_script(INSTRUMENT)
    field = driver.find_element(By.ID, "open-file")
    driver.execute_script("arguments[0].hidden = false", field)
    field.send_keys(archive)
    return driver.execute_async_script(READ_ALL)


def main():
    site, quarlix, work = (os.path.abspath(p) for p in sys.argv[1:4])
    os.makedirs(work, exist_ok=True)
    archives = [os.path.abspath(p) for p in sys.argv[4:]] or [make_big_archive(quarlix, work)]
    page = browser.Browser(site)
    page.driver.set_script_timeout(300)
    try:
        print("| archive | MiB | entries shown | table (ms) | read all (ms) | read all / table |")
        print("|---|---:|---:|---:|---:|---:|")
        for archive in archives:
            runs = [time_open(page, archive) for _ in range(RUNS)]
            table = statistics.median(run["table"] for run in runs)
            read_all = statistics.median(run["readAll"] for run in runs)
            print("| %s | %.0f | %d | %.0f | %.0f | %.1f |" % (
                os.path.basename(archive), runs[0]["size"] / (1 << 20), runs[0]["rows"], table,
                read_all, read_all / table))
    finally:
        page.close()


if __name__ == "__main__":
    main()
