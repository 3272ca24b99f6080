#!/usr/bin/env python3
"""Takes the README's picture of the page: the sample folder packed by the
tool, opened on the page, with a text entry shown.

    screenshot.py SITE_DIR QUARLIX OUT.png
"""
import os
import subprocess
import sys
import tempfile

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import browser

site, quarlix, out = (os.path.abspath(p) for p in sys.argv[1:4])
sample = os.path.join(os.path.dirname(__file__), "..", "..", "sample")
with tempfile.TemporaryDirectory() as work:
    subprocess.run([quarlix, "-c", os.path.join(work, "sample.qlx"), "sample"],
                   cwd=os.path.dirname(os.path.abspath(sample)), check=True,
                   stdout=subprocess.DEVNULL)
    page = browser.Browser(site, window_size=(1100, 820))
    try:
        driver = page.driver
        driver.get(page.url)
        wait = WebDriverWait(driver, 60)
        wait.until(lambda d: "Open an archive" in d.find_element(By.ID, "message").text)
        field = driver.find_element(By.ID, "open-file")
        driver.execute_script("arguments[0].hidden = false", field)
        field.send_keys(os.path.join(work, "sample.qlx"))
        driver.execute_script("arguments[0].hidden = true", field)
        wait.until(lambda d: "entries" in d.find_element(By.ID, "message").text)
        driver.find_element(By.CSS_SELECTOR, "#entries tbody td.name").click()
        wait.until(lambda d: d.find_element(By.ID, "viewer").is_displayed())
        driver.save_screenshot(out)
    finally:
        page.close()
