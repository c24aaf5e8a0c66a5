#!/usr/bin/python3
"""The tuning page in a real browser (headless Chromium through Selenium):
a control for every track of the chain, a moved track bar changes the
preview, and the command box's command makes the frame the preview shows.
Exits 77 (skipped) without Chromium, its driver or Selenium. With
--screenshot it also saves a picture of the page."""
import argparse
import os
import shutil
import sys
import tempfile
import time

from tune_util import Tune, fnv1a64, make_clip, run_command, y4m_frame

SKIP = 77


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def wait_for(driver, what, predicate, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        value = predicate(driver)
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def track_value(tune, name, stage=0):
    """The server's value of a track of a stage (counted over both paths)."""
    tracks = tune.json("GET", "/api/state")["stages"][stage]["tracks"]
    return next(t["value"] for t in tracks if t["name"] == name)


def start_browser(profile):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return None
    chromium = shutil.which("chromium")
    driver = shutil.which("chromedriver")
    if not chromium or not driver:
        return None
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 "--window-size=1400,860", "--user-data-dir=" + profile):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(driver), options=options)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ycfilter", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--clip", help="a Y4M clip (4:2:0 8-bit) instead of the made one")
    ap.add_argument("--reference", help="its clean clip, for PSNR")
    ap.add_argument("--chain", default="Brackmoor,Loamwick",
                    help="its first stage must have n_shift and luma_str2 (Brackmoor, Gorsevale)")
    ap.add_argument("--frame", type=int, default=8)
    ap.add_argument("--chroma", help="native: the luma and chroma paths, each on the page")
    ap.add_argument("--screenshot", help="where to save a PNG picture of the page")
    a = ap.parse_args()
    shutil.rmtree(a.workdir, ignore_errors=True)
    os.makedirs(a.workdir)
    clip = "clip.y4m"
    if a.clip:
        shutil.copy(a.clip, os.path.join(a.workdir, clip))
    else:
        make_clip(os.path.join(a.workdir, clip), width=96, height=64, frames=12, cut=6)
    args = ["-i", clip, a.chain, "--warmup", "100"]
    if a.chroma:
        args += ["--chroma", a.chroma]
    if a.reference:
        shutil.copy(a.reference, os.path.join(a.workdir, "clean.y4m"))
        args += ["--reference", "clean.y4m"]

    profile = tempfile.mkdtemp(prefix="tune-chromium-")
    driver = start_browser(profile)
    if driver is None:
        print("skipped: needs chromium, chromedriver and python3-selenium")
        return SKIP
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    tune = Tune(a.ycfilter, args, a.workdir)
    try:
        state = tune.json("GET", "/api/state")
        driver.get(tune.url)
        wait_for(driver, "the page's controls",
                 lambda d: d.find_elements(By.CSS_SELECTOR, "input[type=range][data-track]"))

        # A track bar and a number box for every track, a box for every check.
        for k, stage in enumerate(state["stages"]):
            for t in stage["tracks"]:
                for kind in ("range", "number"):
                    found = driver.find_elements(
                        By.CSS_SELECTOR,
                        f'input[type={kind}][data-stage="{k}"][data-track="{t["name"]}"]')
                    check(len(found) == 1, f"stage {k}: {kind} control of {t['name']}")
                    check(int(found[0].get_attribute("value")) == t["value"], t["name"])
                    check(int(found[0].get_attribute("min")) == t["min"] and
                          int(found[0].get_attribute("max")) == t["max"], t["name"] + " bounds")
            for c in stage["checks"]:
                check(driver.find_elements(
                    By.CSS_SELECTOR, f'input[type=checkbox][data-stage="{k}"][data-check="{c["name"]}"]'),
                    f"stage {k}: check box {c['name']}")

        # The frame to look at, typed into the frame number.
        box = driver.find_element(By.ID, "frame-number")
        box.clear()
        box.send_keys(str(a.frame), Keys.ENTER)
        first = wait_for(driver, "the first preview", lambda d: (
            d.find_element(By.ID, "preview-hash").get_attribute("data-frame") == str(a.frame) and
            d.find_element(By.ID, "after-img").get_attribute("data-frame") == str(a.frame) and
            d.find_element(By.ID, "after-img").get_attribute("src")))

        # The number box clamps as the host does.
        number = driver.find_element(By.CSS_SELECTOR,
                                     'input[type=number][data-stage="0"][data-track="n_shift"]')
        number.clear()
        number.send_keys("999", Keys.TAB)
        wait_for(driver, "the clamped value", lambda d: number.get_attribute("value") == "64")
        wait_for(driver, "the server's value", lambda d: track_value(tune, "n_shift") == 64)

        # Both paths under headings of their own; a chroma path's control
        # reaches that path's stage, and the command names it.
        chroma_set = None
        if a.chroma == "native":
            heads = [h.text for h in driver.find_elements(By.CSS_SELECTOR, "#stages .path")]
            check(len(heads) == 2 and heads[0].startswith("Luma path")
                  and heads[1].startswith("Chroma path"), f"path headings: {heads}")
            k = next(k for k, s in enumerate(state["stages"]) if s["path"] == "chroma")
            number = driver.find_element(
                By.CSS_SELECTOR, f'input[type=number][data-stage="{k}"][data-track="n_shift"]')
            number.clear()
            number.send_keys("3", Keys.TAB)
            wait_for(driver, "the chroma path's value on the server",
                     lambda d: track_value(tune, "n_shift", k) == 3)
            check(track_value(tune, "n_shift") == 64, "the luma path's value moved too")
            chroma_set = "--set chroma:1:n_shift=3"

        # A track bar moved by keyboard: the preview changes.
        bar = driver.find_element(By.CSS_SELECTOR,
                                  'input[type=range][data-stage="0"][data-track="luma_str2"]')
        bar.click()
        for _ in range(10):
            bar.send_keys(Keys.ARROW_RIGHT)
        moved = int(bar.get_attribute("value"))
        wait_for(driver, "the moved value on the server",
                 lambda d: track_value(tune, "luma_str2") == moved)
        after = wait_for(driver, "a new preview", lambda d: (
            d.find_element(By.ID, "after-img").get_attribute("src") != first and
            d.find_element(By.ID, "preview-hash").get_attribute("data-version") ==
            str(tune.json("GET", "/api/state")["version"]) and
            d.find_element(By.ID, "after-img").get_attribute("data-version") ==
            d.find_element(By.ID, "preview-hash").get_attribute("data-version")))
        check(after, "the preview did not change")
        shown = driver.find_element(By.ID, "preview-hash").text
        check(len(shown) == 16, "hash shown: " + shown)

        # The command box's command makes that very frame.
        command = wait_for(driver, "the command with the moved value", lambda d: (
            lambda c: c if f"luma_str2={moved}" in c else None)(
                d.find_element(By.ID, "command").get_attribute("value")))
        check(chroma_set is None or chroma_set in command, "the chroma path's setting: " + command)
        out = run_command(a.ycfilter, command, a.workdir)
        check(fnv1a64(y4m_frame(out, a.frame)) == shown,
              "the command's frame differs from the preview")

        # The views and zooms run without errors.
        for view in ("split", "diff", "side"):
            driver.find_element(By.CSS_SELECTOR, f'#views button[data-view="{view}"]').click()
        driver.find_element(By.CSS_SELECTOR, '#zooms button[data-zoom="2"]').click()
        driver.find_element(By.CSS_SELECTOR, '#zooms button[data-zoom="fit"]').click()
        if a.screenshot:
            driver.find_element(By.CSS_SELECTOR, '#views button[data-view="split"]').click()
            wait_for(driver, "the split view's pictures", lambda d: all(
                img.get_attribute("src") for img in d.find_elements(By.CSS_SELECTOR, "#viewer img")))
            time.sleep(0.5)
            driver.save_screenshot(a.screenshot)
        # 409 answers a preview that a newer one superseded, by design.
        errors = [e for e in driver.get_log("browser")
                  if e["level"] == "SEVERE" and "status of 409" not in e["message"]]
        check(not errors, f"errors in the page: {errors}")
        driver.find_element(By.ID, "quit").click()
        check(tune.proc.wait(timeout=30) == 0, "tune did not end cleanly on the page's quit")
        print("ok")
        return 0
    finally:
        driver.quit()
        tune.quit()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
