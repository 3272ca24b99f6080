"""The built page served on a free local port, in a fresh headless Chromium
driven through chromium-driver, whose every request goes through the server:
none leaves the machine, and the tests see each one."""
import functools
import http.server
import shutil
import socketserver
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-features=AutofillServerCommunication,OptimizationHints,OptimizationHintsFetching,"
    "OptimizationGuideModelDownloading,MediaRouter,Translate",
    "--disable-domain-reliability", "--disable-client-side-phishing-detection",
]


class SiteHandler(http.server.SimpleHTTPRequestHandler):
    """Serves the site, and is the browser's proxy for every request, the
    local ones included, so that each one the page or its worker makes is
    seen here: requests for the site are served, any other is refused."""
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".js": "text/javascript", ".wasm": "application/wasm"}

    def __init__(self, *args, requests, origin, **kwargs):
        self.requests = requests
        self.origin = origin
        super().__init__(*args, **kwargs)

    def parse_request(self):
        if not super().parse_request():
            return False
        self.requests.append(self.path)
        if self.path.startswith(self.origin()):
            self.path = self.path[len(self.origin()):] or "/"
        return True

    def do_GET(self):
        if not self.path.startswith("/"):
            self.send_error(502, "not this site")
            return
        super().do_GET()

    def do_CONNECT(self):
        self.send_error(502, "not this site")

    def log_message(self, *args):
        pass


class Browser:
    def __init__(self, site, window_size=None):
        # Every request the browser made, as the proxy saw it: a URL.
        self.requests = []
        self.server = socketserver.ThreadingTCPServer(
            ("127.0.0.1", 0), functools.partial(SiteHandler, directory=site,
                                                requests=self.requests,
                                                origin=lambda: self.origin))
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.origin = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.url = self.origin + "/index.html"
        self.profile = tempfile.mkdtemp(prefix="quarlix-web-profile-")
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in CHROMIUM_FLAGS + ["--user-data-dir=" + self.profile,
                                      "--proxy-server=" + self.origin,
                                      "--proxy-bypass-list=<-loopback>"]:
            options.add_argument(flag)
        options.add_argument("--window-size=%d,%d" % (window_size or (1200, 900)))
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)

    def close(self):
        self.driver.quit()
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.profile, ignore_errors=True)
