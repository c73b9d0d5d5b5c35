#!/usr/bin/python3
"""The first ten minutes in a real browser: Debian's chromium, headless, driven by Selenium.

While `qvn --pair` waits, the account page is opened, the name menu in the upper right leads to
Pair, and the code is typed as a person types it (lower case, no hyphen); the page must show its
success notice with the focus on it, and qvn must then save the token. A wrong code must show the
error state (role="alert", aria-invalid, the field kept). Screenshots of the main pages go to
<build>/screenshots. Last, qvn-sim must remove its state folder on SIGINT and on SIGTERM.

Usage: browser_test.py BUILD_DIR
"""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

BUILD = os.path.abspath(sys.argv[1])
SHOTS = os.path.join(BUILD, "screenshots")
SAVED = "Token saved.\nGo ahead and run something like:  qvn --list"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def start_sim():
    """qvn-sim with its own state folder; returns the process, its proxy and its ca.pem."""
    sim = subprocess.Popen([os.path.join(BUILD, "sim", "qvn-sim")], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    lines = []
    deadline = time.time() + 20
    while time.time() < deadline:
        line = sim.stdout.readline()
        if not line:
            break
        lines.append(line)
        if line.startswith("Running until interrupted"):
            break
    text = "".join(lines)
    proxy = re.search(r"  HTTPS_PROXY=(\S+) ", text)
    ca = re.search(r" SSL_CERT_FILE='([^']+)' bash", text)
    check(proxy and ca, "qvn-sim did not start:\n" + text)
    return sim, proxy.group(1), ca.group(1)


def read_until(stream, pattern, seconds):
    """Reads a child's output until `pattern` matches it; returns what was read."""
    text = ""
    deadline = time.time() + seconds
    while time.time() < deadline:
        ready, _, _ = select.select([stream], [], [], 0.2)
        if ready:
            chunk = os.read(stream.fileno(), 4096).decode("utf-8", "replace")
            if not chunk:
                break
            text += chunk
            if re.search(pattern, text):
                return text
    fail("no %r in: %r" % (pattern, text))


def browser():
    options = Options()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--window-size=1100,760"):
        options.add_argument(argument)
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    # A form's answer is a new page: on a loaded machine it may not be there the moment the key
    # is pressed, so a look-up waits for it (a wrong page still fails, after the wait).
    driver.implicitly_wait(10)
    return driver


def go_to_pair(driver, base):
    """The way a person goes: the account's name in the upper right, then Pair."""
    driver.get(base + "/")
    check(driver.current_url.endswith("/computers"), "the account page opens on Computers")
    driver.find_element(By.CSS_SELECTOR, "details.account summary").click()
    driver.find_element(By.LINK_TEXT, "Pair").click()
    check(driver.current_url.endswith("/pair"), "Pair opens /pair: " + driver.current_url)
    label = driver.find_element(By.CSS_SELECTOR, "label[for=code]")
    check(label.text == "Pair code", "the field is labelled: " + label.text)
    field = driver.find_element(By.ID, "code")
    check(driver.switch_to.active_element == field, "the focus starts in the field")
    return field


def shot(driver, name):
    driver.save_screenshot(os.path.join(SHOTS, name + ".png"))


# Everything that is drawn, as far right as it reaches, beyond the viewport's width.
OVERFLOW = """
const width = document.documentElement.clientWidth;
const wide = [];
for (const e of document.querySelectorAll('body *')) {
  const box = e.getBoundingClientRect();
  if (box.width > 0 && box.right > width + 1) wide.push(e.tagName + ' ' + e.className + ' ' + Math.round(box.right));
}
if (document.documentElement.scrollWidth > width) wide.push('the page scrolls sideways');
return wide;
"""


# How many lines of text an element's content box holds.
LINES = """
const style = getComputedStyle(arguments[0]);
const content = arguments[0].clientHeight - parseFloat(style.paddingTop) -
    parseFloat(style.paddingBottom);
return content / parseFloat(style.lineHeight);
"""


def check_layout(driver, base, width):
    """At a phone's and a desktop's width: nothing overflows, the account's name stays on one
    line, and no command breaks across lines; a screenshot of each page."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": 844 if width < 600 else 900,
                            "deviceScaleFactor": 1, "mobile": width < 600})
    for page in ("computers", "panels", "pair", "pair?error=empty&code=", "activity"):
        driver.get(base + "/" + page)
        wide = driver.execute_script(OVERFLOW)
        check(not wide, "at %d px nothing on /%s overflows: %s" % (width, page, wide))
        summary = driver.find_element(By.CSS_SELECTOR, "details.account summary")
        lines = driver.execute_script(LINES, summary)
        check(lines < 1.5, "at %d px the account's name is one line on /%s: %.1f lines"
              % (width, page, lines))
        for code in driver.find_elements(By.TAG_NAME, "code"):
            check(len(driver.execute_script("return arguments[0].getClientRects()", code)) == 1,
                  "at %d px '%s' stays on one line on /%s" % (width, code.text, page))
        shot(driver, "%s-%d" % (page.split("?")[0] + ("-error" if "?" in page else ""), width))
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def main():
    os.makedirs(SHOTS, exist_ok=True)
    sim, base, ca = start_sim()
    home = tempfile.mkdtemp(prefix="qvn-browser-")
    driver = None
    try:
        driver = browser()
        for page in ("computers", "panels"):
            driver.get(base + "/" + page)
            check(driver.find_element(By.TAG_NAME, "html").get_attribute("lang") == "en",
                  "the page has its language")
            shot(driver, page)
        driver.get(base + "/computers")
        driver.find_element(By.CSS_SELECTOR, "details.account summary").click()
        check(driver.find_element(By.LINK_TEXT, "Pair").is_displayed(), "the menu shows Pair")
        shot(driver, "account-menu")

        # A wrong code: an error, shown as one, with the field kept and marked.
        field = go_to_pair(driver, base)
        shot(driver, "pair")
        field.send_keys("zzzz2345" + Keys.ENTER)
        alert = driver.find_element(By.CSS_SELECTOR, "[role=alert]")
        check("No pairing has the code zzzz2345" in alert.text, "the error says so: " + alert.text)
        check("error" in alert.get_attribute("class"), "the error looks like one")
        field = driver.find_element(By.ID, "code")
        check(field.get_attribute("aria-invalid") == "true", "the field is marked invalid")
        check(field.get_attribute("value") == "zzzz2345", "the field keeps what was typed")
        check(driver.switch_to.active_element == field, "the focus is back in the field")
        shot(driver, "pair-error")

        # The real thing: qvn --pair waits while the code is typed into the page.
        environment = {"HOME": home, "HTTPS_PROXY": base, "SSL_CERT_FILE": ca,
                       "PATH": "/usr/bin:/bin"}
        qvn = subprocess.Popen([os.path.join(BUILD, "qvn"), "--pair"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=environment)
        shown = read_until(qvn.stdout, r"\n([A-Z0-9]{4}-[A-Z0-9]{4})\n", 20)
        code = re.search(r"\n([A-Z0-9]{4}-[A-Z0-9]{4})\n", shown).group(1)
        field = go_to_pair(driver, base)
        field.send_keys(code.replace("-", "").lower())
        driver.find_element(By.CSS_SELECTOR, "form button").click()
        # The click returns before the browser has followed the redirect: wait for the address
        # (a slow build, under the sanitizers, takes its time), and judge the one address read.
        deadline = time.time() + 20
        url = driver.current_url
        while not url.endswith("/pair/done?code=" + code) and time.time() < deadline:
            time.sleep(0.1)
            url = driver.current_url
        check(url.endswith("/pair/done?code=" + code), "the answer has its own address: " + url)
        notice = driver.find_element(By.CSS_SELECTOR, "[role=status]")
        check("Paired." in notice.text and "Pair code %s entered" % code in notice.text,
              "the success notice names the pairing: " + notice.text)
        check(driver.switch_to.active_element == notice, "the focus lands on the result")
        shot(driver, "pair-done")
        driver.refresh()  # a reload gets the page again and posts nothing
        out, err = qvn.communicate(timeout=30)
        output = shown + out.decode()
        check(qvn.returncode == 0, "qvn --pair exits 0: " + err.decode())
        check(output.endswith("Waiting.." + SAVED) or re.search(r"Waiting\.+" + re.escape(SAVED) + "$", output),
              "qvn saved the token: " + output)
        check(os.path.getsize(os.path.join(home, ".QuorvaneData", "token.tkn")) > 0,
              "the token file holds the token")
        driver.get(base + "/activity")
        log = driver.find_element(By.TAG_NAME, "main").text
        check(log.count("pair code %s entered" % code) == 1, "entered once: " + log)
        shot(driver, "activity")
        for width in (390, 1280):
            check_layout(driver, base, width)
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(home, ignore_errors=True)
        sim.send_signal(signal.SIGINT)
        sim.wait(timeout=20)
    check(not os.path.exists(os.path.dirname(ca)), "Ctrl+C leaves no state folder: " + ca)

    other, _, other_ca = start_sim()
    other.send_signal(signal.SIGTERM)
    other.wait(timeout=20)
    check(not os.path.exists(os.path.dirname(other_ca)), "SIGTERM leaves no state folder")
    print("browser: paired through the account page; screenshots in " + SHOTS)


if __name__ == "__main__":
    main()
