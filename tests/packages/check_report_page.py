"""Opens a report page in headless Chromium: it must load, every image must
decode, and a screenshot must not be blank.

    check_report_page.py PAGE CHOICE
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import matplotlib.image as mpimg
import numpy as np


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    sys.exit("no headless Chromium found (Debian package chromium)")


def browse(args, url, timeout=90):
    profile = tempfile.mkdtemp(prefix="vdx_chromium")
    try:
        return subprocess.run([chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                               "--disable-extensions", f"--user-data-dir={profile}", *args, url],
                              capture_output=True, text=True, timeout=timeout)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def main():
    page, choice = os.path.abspath(sys.argv[1]), sys.argv[2]
    html = open(page, encoding="utf-8").read()
    assert "<script" not in html, "the page needs no JavaScript"
    assert not re.search(r"""(src|href)=["']?(https?:)?//""", html), "the page reaches out to the network"
    images = html.count("<img ")
    expected = {"C": 3, "M": 5}[choice]  # M: pairs, gaps, nearest, sets, sizes
    assert images >= expected, f"{images} images, expected at least {expected}"

    # A copy of the page with a probe that reports, in the title, how many
    # images the browser decoded.
    probe = page + ".probe.html"
    with open(probe, "w", encoding="utf-8") as f:
        f.write(html.replace("</body>", "<script>window.addEventListener('load', function () {"
                             "var ok = 0; for (const i of document.images) if (i.complete && i.naturalWidth > 0) ok++;"
                             "document.title = 'decoded ' + ok + ' of ' + document.images.length;});</script></body>"))
    dom = browse(["--virtual-time-budget=5000", "--dump-dom"], "file://" + probe)
    os.remove(probe)
    title = re.search(r"<title>(.*?)</title>", dom.stdout)
    assert title, f"the page did not load: {dom.stderr[-500:]}"
    assert title.group(1) == f"decoded {images} of {images}", title.group(1)

    shot = page + ".png"
    r = browse([f"--screenshot={shot}", "--window-size=1200,1600", "--hide-scrollbars"], "file://" + page)
    assert os.path.exists(shot), f"no screenshot: {r.stderr[-500:]}"
    pixels = mpimg.imread(shot)[..., :3]
    colours = np.unique((pixels.reshape(-1, 3) * 255).astype(np.uint8), axis=0)
    dark = (pixels.mean(axis=2) < 0.5).mean()
    assert len(colours) > 50 and dark > 0.001, f"blank screenshot: {len(colours)} colours, {dark:.4f} dark"
    print(f"{os.path.basename(page)}: {images} images decoded, screenshot {len(colours)} colours")


if __name__ == "__main__":
    main()
