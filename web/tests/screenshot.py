#!/usr/bin/env python3
"""Takes the README's pictures of the page: the sample folder packed by the
tool, opened on the page, with a text entry shown; on a desktop, on a phone
(390 px wide) and on a desktop in dark mode.

    screenshot.py SITE_DIR QUARLIX OUT_DIR

writes OUT_DIR/web-page.png, web-page-phone.png and web-page-dark.png.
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
# name, window size, device override (phone), colour scheme
SHOTS = [("web-page.png", (1400, 760), None, "light"),
         ("web-page-phone.png", (390, 844), {"width": 390, "height": 844, "deviceScaleFactor": 1,
                                             "mobile": True}, "light"),
         ("web-page-dark.png", (1100, 760), None, "dark")]

with tempfile.TemporaryDirectory() as work:
    subprocess.run([quarlix, "-c", os.path.join(work, "sample.qlx"), "sample"],
                   cwd=os.path.dirname(os.path.abspath(sample)), check=True,
                   stdout=subprocess.DEVNULL)
    for name, size, device, scheme in SHOTS:
        page = browser.Browser(site, window_size=size)
        try:
            driver = page.driver
            if device:
                driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", device)
            driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                "features": [{"name": "prefers-color-scheme", "value": scheme}]})
            driver.get(page.url)
            wait = WebDriverWait(driver, 60)
            wait.until(lambda d: "Open an archive" in d.find_element(By.ID, "message").text)
            field = driver.find_element(By.ID, "open-file")
            driver.execute_script("arguments[0].hidden = false", field)
            field.send_keys(os.path.join(work, "sample.qlx"))
            driver.execute_script("arguments[0].hidden = true", field)
            wait.until(lambda d: "entries" in d.find_element(By.ID, "message").text)
            wait.until(lambda d: d.find_element(By.ID, "check").text.startswith("Checked"))
            if not device:  # on a phone the table itself is the picture
                for cell in driver.find_elements(By.CSS_SELECTOR, "#entries tbody td.name"):
                    if cell.text.endswith("readme.txt"):
                        cell.click()
                wait.until(lambda d: d.find_element(By.ID, "viewer").is_displayed())
            driver.execute_script("document.activeElement.blur()")
            driver.save_screenshot(os.path.join(out, name))
        finally:
            page.close()
