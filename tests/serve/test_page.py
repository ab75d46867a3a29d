#!/usr/bin/python3
"""Browser rows of tessera serve: the page in a real headless Chromium, driven
by Selenium, against the emulated camera (and against no camera at all).
Screenshots of the main states are kept in SHOTS.

    test_page.py TESSERA SHOTS [WINE_RUN]   (with WINE_RUN: tessera.exe under Wine)
"""
import atexit
import os
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_client import Server, check, finish  # noqa: E402

tessera = os.path.abspath(sys.argv[1])
shots = os.path.abspath(sys.argv[2])
command = [sys.argv[3], tessera] if len(sys.argv) > 3 else [tessera]
on_wine = len(sys.argv) > 3
os.makedirs(shots, exist_ok=True)


def browser(profile, downloads):
    o = webdriver.ChromeOptions()
    o.binary_location = "/usr/bin/chromium"
    for a in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
              "--window-size=1100,1900"]:
        o.add_argument(a)
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    o.add_experimental_option("prefs", {"download.default_directory": downloads,
                                        "download.prompt_for_download": False})
    d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
    d.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return d


def until(driver, what, seconds=60):
    try:
        return WebDriverWait(driver, seconds, poll_frequency=0.05).until(lambda d: what(d))
    except TimeoutException:
        return None


def text(d, id):
    return d.find_element(By.ID, id).text


work = tempfile.mkdtemp(prefix="tessera-page-test-")
profile = tempfile.mkdtemp(prefix="tessera-page-profile-")
profile2 = tempfile.mkdtemp(prefix="tessera-page-profile-")
for p in (profile, profile2, work):
    atexit.register(shutil.rmtree, p, True)
downloads = os.path.join(work, "downloads")
os.mkdir(downloads)
server = Server(command, ["--emulate"], work)
d = browser(profile, downloads)
try:
    d.get(server.url)
    check("the page opens with the token", d.title == "Tessera camera", d.title)
    check("the page shows the model", until(d, lambda d: "model A (product 6d12)" in text(d, "camera-model")),
          text(d, "camera"))
    # tessera.exe's emulated camera is the virtual camera, a device of its own.
    check("the page shows the device", ("vid_3a7e&pid_6d12" in text(d, "camera-device")) if on_wine
          else text(d, "camera-device") == "emulated by tessera", text(d, "camera-device"))
    d.save_screenshot(os.path.join(shots, "camera.png"))
    unlabelled = d.execute_script(
        "return [...document.querySelectorAll('input, select, progress, textarea')]"
        ".filter(e => !e.labels || e.labels.length === 0).map(e => e.id)")
    check("every field has a label", unlabelled == [], str(unlabelled))
    outside = d.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name)"
        ".filter(n => !n.startsWith(location.origin))")
    check("the page loads nothing from elsewhere", outside == [], str(outside))

    # Push a file and watch the bar reach 100 %.
    image = os.path.join(work, "image.bin")
    data = os.urandom(4400)
    with open(image, "wb") as f:
        f.write(data)
    d.find_element(By.ID, "push-file").send_keys(image)
    d.find_element(By.ID, "push-start").click()
    check("the push's bar reaches 100 %",
          until(d, lambda d: d.find_element(By.ID, "push-bar").get_attribute("value") == "100" and
                "push: ok" in text(d, "push-state")), text(d, "push-state"))
    check("the push shows its figures", "4.3 KiB of 4.3 KiB" in text(d, "push-figures") and
          "/s" in text(d, "push-figures") and "s left" in text(d, "push-figures"), text(d, "push-figures"))
    d.save_screenshot(os.path.join(shots, "push.png"))

    # Pull it back as a download and compare its bytes.
    Select(d.find_element(By.ID, "pull-kind")).select_by_value("arb")
    Select(d.find_element(By.ID, "pull-name")).select_by_visible_text("image.bin")
    d.find_element(By.ID, "pull-start").click()
    target = os.path.join(downloads, "image.bin")
    got = until(d, lambda d: os.path.exists(target) and open(target, "rb").read() == data, 60)
    check("the pull downloads the pushed bytes", got,
          "%s %s" % (os.listdir(downloads), text(d, "pull-state")))
    check("the pull's bar reaches 100 %", d.find_element(By.ID, "pull-bar").get_attribute("value") == "100")

    # Set a pass code, verify it, and a wrong one; the fields are masked and emptied.
    secret = "pag3-Secret"
    check("the pass code fields are masked",
          all(d.find_element(By.ID, i).get_attribute("type") == "password"
              for i in ("verify-code", "set-code", "set-again")))
    d.find_element(By.ID, "set-code").send_keys(secret)
    d.find_element(By.ID, "set-again").send_keys(secret + Keys.ENTER)
    check("set the pass code", until(d, lambda d: text(d, "code-state") == "passcode set: ok (0, 0x00000000)"),
          text(d, "code-state"))
    d.find_element(By.ID, "verify-code").send_keys(secret + Keys.ENTER)
    check("verify the pass code", until(d, lambda d: text(d, "code-state") == "passcode verify: ok (0, 0x00000000)"),
          text(d, "code-state"))
    d.find_element(By.ID, "verify-code").send_keys("wrong" + Keys.ENTER)
    check("a wrong pass code is told", until(d, lambda d: "wrong pass code" in text(d, "code-state")),
          text(d, "code-state"))
    check("the pass code fields are empty after sending",
          all(d.find_element(By.ID, i).get_attribute("value") == "" for i in ("verify-code", "set-code", "set-again")))
    check("the page shows no pass code", secret not in d.page_source)
    d.save_screenshot(os.path.join(shots, "passcode.png"))

    # The clock: now, and a chosen time.
    d.find_element(By.ID, "time-now").click()
    check("set the clock to now", until(d, lambda d: text(d, "time-state") == "time: ok (0, 0x00000000)"),
          text(d, "time-state"))

    for chosen, sent in [("2026-12-22T10:00:00", "2026-12-22 10:00:00"), ("2026-12-22T10:05", "2026-12-22 10:05:00")]:
        d.execute_script("document.getElementById('time-text').value = arguments[0]", chosen)
        d.find_element(By.ID, "time-set").click()
        check("set the clock to %s" % chosen, until(d, lambda d: '"time": "%s"' % sent in text(d, "answer") and
                                                     text(d, "time-state") == "time: ok (0, 0x00000000)"),
              text(d, "answer"))

    # The system commands, with the keyboard alone: Escape cancels, Enter on "Go ahead" sends.
    button = d.find_element(By.ID, "cmd-soft-update")
    button.send_keys(Keys.ENTER)
    check("soft-update asks first", until(d, lambda d: d.find_element(By.ID, "confirm").is_displayed()))
    d.save_screenshot(os.path.join(shots, "confirm.png"))
    d.switch_to.active_element.send_keys(Keys.ESCAPE)
    check("Escape sends nothing", until(d, lambda d: text(d, "system-state") == "soft-update: not sent"),
          text(d, "system-state"))
    button.send_keys(Keys.ENTER)
    until(d, lambda d: d.find_element(By.ID, "confirm").is_displayed())
    d.switch_to.active_element.send_keys(Keys.TAB)
    d.switch_to.active_element.send_keys(Keys.ENTER)
    check("Go ahead sends it", until(d, lambda d: text(d, "system-state").startswith("soft-update: ok")),
          text(d, "system-state"))

    # The status display steps through a simulated status file.
    with open(os.path.join(work, "backendsimfile.txt"), "w") as f:
        f.write("0 1 20 0\n0 1 60 0\n0 2 100 1\n")
    seen = []

    def step(d):
        v = d.find_element(By.ID, "status-bar").get_attribute("value")
        if not seen or seen[-1] != v:
            seen.append(v)
        return {"20", "60", "100"} <= set(seen)
    Select(d.find_element(By.ID, "status-source")).select_by_value("sim-status")
    until(d, step, 30)
    # The file's records are a cycle, and the poll that comes first may land on any of them (a
    # busy machine can also show the camera's own value before the first record): what counts is
    # that, from where 20 is first seen, the bar shows the records in the file's order.
    at = seen.index("20") if "20" in seen else 0
    check("the status display steps through the simulated file",
          (seen[at:] + seen[:at])[:3] == ["20", "60", "100"], str(seen))
    # The file starts again after its last record: its last state again, for the screenshot.
    until(d, lambda d: d.find_element(By.ID, "status-bar").get_attribute("value") == "100", 30)
    d.save_screenshot(os.path.join(shots, "status.png"))
    check("the status shows the camera status plus one", until(d, lambda d: text(d, "status-camera") in ("2", "3")),
          text(d, "status-camera"))
finally:
    d.quit()
    server.stop()

# No camera at all: the page says so, and what to do.
# Under Wine, in a prefix of its own: no virtual camera registered there.
# On Linux a camera lock of its own, so that other runs of tessera never wait for this one.
env = dict(os.environ, WINEPREFIX=os.environ.get("WINEPREFIX", "") + "-no-camera") if on_wine else \
    dict(os.environ, TESSERA_CAMERA_LOCK=os.path.join(work, "camera.lock"))
server = Server(command, [], work, env)
d = browser(profile2, downloads)
try:
    d.get(server.url)
    check("with no camera the page says \"no camera connected\"",
          until(d, lambda d: d.find_element(By.ID, "no-camera").is_displayed() and
                "No camera connected" in text(d, "no-camera")), text(d, "camera"))
    check("and shows no model", not d.find_element(By.ID, "camera-facts").is_displayed())
    check("and names the fix", "Plug the camera" in text(d, "no-camera-fix") or ":" in text(d, "no-camera-fix"),
          text(d, "no-camera-fix"))
    d.save_screenshot(os.path.join(shots, "no-camera.png"))
finally:
    d.quit()
    server.stop()

finish()
