#!/usr/bin/python3
"""Web sites from quorvane-render --site, opened in headless Chromium.

Usage: site_browser_test.py QUORVANE_RENDER

Writes a site of three views, then, opened from disk (file://) and from a
static web server on 127.0.0.1 that the test starts and stops: the index
loads with no console error and shows one cell per view with its picture;
its copy button answers;
a click opens the view's page; zooming in two levels loads the tiles of
those levels; and the tile at the centre of the screen is drawn 1:1, its
pixels those of the tile file. An atlas's map: it shows its seeds'
mosaic, hover names the seed under the pointer, the go-to box centres the
seed typed, and a click opens that seed's page.

Exits 77 (skipped) only when Chromium, its driver or Selenium is missing.
"""
import functools
import http.server
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
VIEWS = ["62.9@3,3,6,6", "31.9435", "62.9~3@0.5,1,4.5,8"]
LEVELS = 3
ATLAS_SEEDS = ["%.4f" % (k / 10000) for k in range(10000, 10030)]
ATLAS_SEEDS = [text.rstrip("0") + ("0" if text.rstrip("0").endswith(".") else "") for text in ATLAS_SEEDS]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message, flush=True)
    return condition


def decode_png(data):
    """The pixels of an 8-bit, non-interlaced RGB or RGBA PNG as (width,
    height, channels, rows of bytes)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width = 8, b"", 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def severe_logs(driver):
    return [entry for entry in driver.get_log("browser") if entry.get("level") == "SEVERE"]


def wait_for(driver, script, what, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        if driver.execute_script(script):
            return True
        time.sleep(0.05)
    return check(False, "timed out waiting for " + what)


TILES_SETTLED = """
var map = window.quorvaneMap;
if (!map) return false;
var imgs = document.querySelectorAll('img.leaflet-tile');
if (imgs.length === 0) return false;
for (var i = 0; i < imgs.length; ++i)
  if (!imgs[i].complete || !imgs[i].classList.contains('leaflet-tile-loaded')) return false;
return !map._animatingZoom;
"""


def check_site(driver, base, site, label):
    driver.get(base + "index.html")
    wait_for(driver, "return document.readyState === 'complete'", label + " index loaded")
    check(severe_logs(driver) == [], label + ": console errors on the index")
    cells = driver.find_elements("css selector", "li.cell")
    check(len(cells) == len(VIEWS), "%s: %d cells for %d views" % (label, len(cells), len(VIEWS)))
    widths = driver.execute_script(
        "return Array.from(document.querySelectorAll('li.cell img')).map(function (i) { return i.naturalWidth; });")
    check(widths == [200] * len(VIEWS), "%s: thumbnails not all loaded at 200: %s" % (label, widths))
    links = [a.get_attribute("href") for a in driver.find_elements("css selector", "li.cell a.link")]
    check(all(link.startswith("quorvane://view/") for link in links) and len(links) == len(VIEWS),
          label + ": links " + str(links))

    # The copy button says it copied, without an error.
    button = cells[1].find_element("css selector", "button.copy")
    button.click()
    wait_for(driver, "return arguments[0].textContent === 'Copied';".replace("arguments[0]",
             "document.querySelectorAll('li.cell button.copy')[1]"), label + " the copy button")
    check(severe_logs(driver) == [], label + ": console errors after copying")

    # A click on the first picture opens its view's page.
    cells[0].find_element("css selector", "a.open img").click()
    wait_for(driver, "return document.readyState === 'complete' && !!window.quorvaneMap", label + " view page")
    check(re.search(r"/views/v-[0-9a-f]{16}/index\.html$", driver.current_url) is not None,
          label + ": the click opened " + driver.current_url)
    folder = os.path.join(site, os.path.relpath(os.path.dirname(driver.current_url), base.rstrip("/")))
    check(driver.find_element("id", "view-text").text == driver.execute_script("return window.QUORVANE_VIEW.view;"),
          label + ": the page's view text")
    wait_for(driver, TILES_SETTLED, label + " level 0 tiles")

    # Two levels in, by the map's zoom button: each level's tiles are loaded.
    for level in (1, 2):
        driver.find_element("css selector", ".leaflet-control-zoom-in").click()
        wait_for(driver, "return window.quorvaneMap.getZoom() === %d;" % level, label + " zoom %d" % level)
        wait_for(driver, TILES_SETTLED, label + " level %d tiles" % level)
        srcs = driver.execute_script(
            "return Array.from(document.querySelectorAll('img.leaflet-tile-loaded')).map(function (i) { return i.src; });")
        at_level = [s for s in srcs if re.search(r"/tiles/%d/\d+/\d+\.png$" % level, s)]
        check(len(at_level) >= 4, "%s: level %d loaded %s" % (label, level, srcs))
        for src in at_level:
            local = os.path.join(folder, src[src.index("tiles/"):])
            check(os.path.isfile(local), label + ": a tile that is not in the site: " + src)
    check(severe_logs(driver) == [], label + ": console errors on the view page")

    # The tile under the map's centre, drawn 1:1: its middle 96 x 96 pixels
    # on the screen are the tile file's. The map is moved first so that the
    # centre's tile has a column unlike its row.
    driver.execute_script("var map = window.quorvaneMap;"
                          "map.panTo(map.unproject([1.5 * 256 + 10, 2.5 * 256 + 30], 2), {animate: false});")
    wait_for(driver, TILES_SETTLED, label + " tiles after the move")
    where = driver.execute_script("""
        var map = window.quorvaneMap, z = map.getZoom();
        var size = map.getSize(), centre = map.project(map.containerPointToLatLng([size.x / 2, size.y / 2]), z);
        var tx = Math.floor(centre.x / 256), ty = Math.floor(centre.y / 256);
        var p = map.latLngToContainerPoint(map.unproject([tx * 256, ty * 256], z));
        var box = map.getContainer().getBoundingClientRect();
        return {z: z, x: tx, y: ty, left: box.left + p.x, top: box.top + p.y, ratio: window.devicePixelRatio};""")
    check((where["x"], where["y"]) == (1, 2), label + ": the centre's tile is %s" % where)
    check(where["ratio"] == 1, label + ": device pixel ratio %s" % where["ratio"])
    left, top = where["left"], where["top"]
    check(left == int(left) and top == int(top), label + ": the tile is not on whole pixels: %s" % where)
    shot = decode_png(driver.get_screenshot_as_png())
    tile_path = os.path.join(folder, "tiles", str(where["z"]), str(where["x"]), "%d.png" % where["y"])
    with open(tile_path, "rb") as f:
        tile = decode_png(f.read())
    width, height, channels, rows = shot
    differ = 0
    for ty in range(80, 176):
        sy = int(top) + ty
        if not check(0 <= sy < height, label + ": the tile's middle is off the screen"):
            return
        for tx in range(80, 176):
            sx = int(left) + tx
            on_screen = rows[sy][sx * channels:sx * channels + 3]
            in_file = tile[3][ty][tx * 3:tx * 3 + 3]
            differ += on_screen != in_file
    check(differ == 0, "%s: %d of 9216 pixels of tile %s differ from the screen" % (label, differ, tile_path))


def check_atlas(driver, base, atlas_site, label):
    driver.get(base + "index.html")
    wait_for(driver, "return document.readyState === 'complete' && !!window.quorvaneMap", label + " atlas map")
    wait_for(driver, TILES_SETTLED, label + " atlas tiles")
    check(severe_logs(driver) == [], label + ": console errors on the atlas map")
    seeds = driver.execute_script("return window.QUORVANE_ATLAS.seeds;")
    check(seeds == ATLAS_SEEDS, "%s: the map's seeds %s" % (label, seeds))
    srcs = driver.execute_script(
        "return Array.from(document.querySelectorAll('img.leaflet-tile-loaded')).map(function (i) { return i.src; });")
    check(len(srcs) > 0 and all(re.search(r"/mosaic/\d+/\d+/\d+\.png$", s) for s in srcs),
          label + ": mosaic tiles " + str(srcs))

    # Go to a seed: its cell is at the centre, at the deepest level.
    wanted = 17
    box = driver.find_element("id", "goto-seed")
    box.clear()
    box.send_keys(ATLAS_SEEDS[wanted])
    driver.find_element("css selector", "#goto button").click()
    centre = driver.execute_script("""
        var map = window.quorvaneMap;
        return {cell: window.quorvaneAtlas.cellAt(map.getCenter()), zoom: map.getZoom(),
                deepest: window.QUORVANE_ATLAS.deepest};""")
    check(centre["cell"] == wanted and centre["zoom"] == centre["deepest"],
          "%s: the go-to box centred %s, not cell %d" % (label, centre, wanted))
    wait_for(driver, TILES_SETTLED, label + " atlas tiles at the seed")

    # Hover over the centre names the seed; a click there opens its page.
    from selenium.webdriver.common.action_chains import ActionChains
    map_element = driver.find_element("id", "map")
    ActionChains(driver).move_to_element(map_element).perform()
    info = driver.find_element("id", "info").text
    check(info.startswith("seed " + ATLAS_SEEDS[wanted] + ",") and "entropy" in info,
          "%s: hover shows %r" % (label, info))
    ActionChains(driver).move_to_element(map_element).click().perform()
    wait_for(driver, "return document.readyState === 'complete' && !!document.getElementById('view-text')",
             label + " the seed's page")
    shown = driver.find_element("id", "view-text").text
    check(shown == ATLAS_SEEDS[wanted] + "@0.0,0.0,9.0,9.0", "%s: the click opened the page of %r" % (label, shown))
    wait_for(driver, TILES_SETTLED, label + " the seed's tiles")
    check(severe_logs(driver) == [], label + ": console errors on the seed's page")


def main():
    render = sys.argv[1]
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        print("skipped: python3-selenium is not installed")
        return 77
    for program in (CHROMIUM, CHROMEDRIVER):
        if not os.access(program, os.X_OK):
            print("skipped: %s is not installed" % program)
            return 77

    work = tempfile.mkdtemp(prefix="quorvane-site-")
    server = driver = None
    try:
        site = os.path.join(work, "site")
        with open(os.path.join(work, "views.txt"), "w") as f:
            f.write("\n".join(VIEWS) + "\n")
        made = subprocess.run([render, "--site", os.path.join(work, "views.txt"), "--levels", str(LEVELS),
                               "-o", site + "/"], capture_output=True, text=True)
        if not check(made.returncode == 0, "quorvane-render --site: " + made.stderr):
            return 1
        atlas, atlas_site = os.path.join(work, "atlas"), os.path.join(work, "atlas-site")
        made = subprocess.run([render, "--seeds", "10000:10030", "-o", atlas + "/"], capture_output=True, text=True)
        check(made.returncode == 0, "quorvane-render --seeds: " + made.stderr)
        made = subprocess.run([render, "--site", atlas, "--levels", "1", "-o", atlas_site + "/"],
                              capture_output=True, text=True)
        if not check(made.returncode == 0, "quorvane-render --site ATLAS: " + made.stderr):
            return 1

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=900,700",
                         "--force-device-scale-factor=1", "--force-color-profile=srgb", "--disable-extensions",
                         "--hide-scrollbars", "--user-data-dir=" + os.path.join(work, "profile")):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)

        check_site(driver, "file://" + site + "/", site, "file://")
        check_atlas(driver, "file://" + atlas_site + "/", atlas_site, "file:// atlas")

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        handler = functools.partial(Quiet, directory=site)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        check_site(driver, "http://127.0.0.1:%d/" % server.server_address[1], site, "http")
        server.shutdown()
        server.server_close()
        handler = functools.partial(Quiet, directory=atlas_site)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        check_atlas(driver, "http://127.0.0.1:%d/" % server.server_address[1], atlas_site, "http atlas")
    finally:
        if driver:
            driver.quit()
        if server:
            server.shutdown()
            server.server_close()
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
