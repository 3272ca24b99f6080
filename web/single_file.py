#!/usr/bin/env python3
"""Makes the page as one self-contained HTML file from the built site, for
opening straight from disk (file://), where browsers load neither module
scripts nor workers from other files:

    single_file.py SITE_DIR OUT.html

The style sheet goes inline; the page's modules are joined into one inline
module (their imports and exports dropped: their top-level names differ);
the worker (the core's glue and worker.js, with the
WebAssembly module as base64) goes into a script element of type text/plain,
which app.js starts from a blob: URL. The page's content security policy
allows exactly these inline pieces, by their hashes, and no request at all.
"""
import base64
import hashlib
import os
import re
import sys

# In the order they import each other: each after those it uses.
MODULES = ["entry_view.js", "folder_walk.js", "image_decode.js", "entry_table.js", "folder_tree.js",
           "preview.js", "zip_writer.js", "app.js"]


def read(site, name):
    with open("%s/%s" % (site, name), encoding="utf-8") as f:
        return f.read()


def module_body(source, name):
    body = re.sub(r"^import [^;]*;\n", "", source, flags=re.M)
    body = re.sub(r"^export ", "", body, flags=re.M)
    if re.search(r"^\s*(import|export)\b", body, flags=re.M):
        sys.exit("single_file.py: %s has an import or export this script does not join" % name)
    return "// ---- %s\n%s" % (name, body)


def inline(text, what):
    if "</script" in text.lower() or "<!--" in text:
        sys.exit("single_file.py: %s holds text that would end its script element" % what)
    return text


def digest(text):
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


def main(site, out):
    page = read(site, "index.html")
    style = read(site, "style.css")
    script = inline("\n".join(module_body(read(site, name), name) for name in MODULES), "the page")
    wasm = base64.b64encode(open("%s/quarlix.wasm" % site, "rb").read()).decode()
    worker = inline("self.quarlixWasm = Uint8Array.from(atob('%s'), (c) => c.charCodeAt(0));\n%s\n%s"
                    % (wasm, read(site, "quarlix.js"), read(site, "worker.js")),
                    "the worker")
    policy = ("default-src 'none'; script-src %s 'wasm-unsafe-eval'; worker-src blob:; "
              "img-src blob: data:; media-src blob:; style-src %s" % (digest(script), digest(style)))

    replacements = [
        (r'content="default-src [^"]*"', 'content="%s"' % policy),
        (r'<link rel="stylesheet" href="style.css">', "<style>%s</style>" % style),
        (r'<script type="module" src="app.js"></script>',
         '<script type="text/plain" id="worker-source">%s</script>\n<script type="module">%s</script>'
         % (worker, script)),
    ]
    for pattern, replacement in replacements:
        page, found = re.subn(pattern, lambda _: replacement, page, count=1)
        if found != 1:
            sys.exit("single_file.py: index.html has no %s" % pattern)
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main(*sys.argv[1:3])
