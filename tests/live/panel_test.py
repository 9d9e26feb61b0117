"""locksim --panel in headless Chromium: a person's use of the lock, seen in the page's data-state.

  panel_test.py LOCKSIM [--target IMAGE.elf] [--screenshots DIR]

Every wait is on the page's state (WebDriverWait); with --screenshots the browser's pictures of
the panel are written to DIR.
"""
import argparse
import os
import shutil
import socket
import sys
import tempfile
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from live_harness import SKIP, Locksim

parser = argparse.ArgumentParser()
parser.add_argument("locksim")
parser.add_argument("--target")
parser.add_argument("--screenshots")
ARGS, rest = parser.parse_known_args()
sys.argv[1:] = rest
WAIT = 60  # seconds any one state may take to show: virtual time runs at most at the wall clock's pace,
           # slower for the emulated chip on a loaded machine


def browser(profile):
    opts = webdriver.ChromeOptions()
    opts.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                 "--window-size=1280,1000", "--hide-scrollbars"):
        opts.add_argument(flag)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    driver = webdriver.Chrome(service=service, options=opts)
    driver.set_page_load_timeout(WAIT)
    return driver


class Panel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        extra = ["--target", ARGS.target] if ARGS.target else []
        cls.lock = Locksim(ARGS.locksim, *extra, control=False, panel=True)
        cls.profile = tempfile.TemporaryDirectory(prefix="locksim-chromium-")
        try:
            cls.driver = browser(cls.profile.name)
        except Exception:
            cls.lock.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.lock.close()
        cls.profile.cleanup()

    def part(self, name):
        return self.driver.find_element(By.CSS_SELECTOR, f'[data-part="{name}"]')

    def until(self, condition, message):
        # Polled often: a state such as the latch's opening lasts a second or so.
        try:
            return WebDriverWait(self.driver, WAIT, poll_frequency=0.05).until(condition, message)
        except TimeoutException:
            self.lock.check_running()  # a locksim that ended says how
            raise

    def wait_state(self, name, *states):
        self.until(
            lambda d: self.part(name).get_attribute("data-state") in states,
            f"{name} never became {states} (is {self.part(name).get_attribute('data-state')})")

    def watch_parts(self):
        # Every state the page shows, in order, as it shows it: a state lasting less than the
        # test's polling (the green LED's second after the lift) is seen all the same. Changes
        # drawn together (one state update from the lock) share a batch number.
        self.driver.execute_script("""
            window.seenParts = [];
            let batch = 0;
            new MutationObserver((records) => { batch++; for (const r of records) {
              const part = r.target.dataset.part;
              if (part) seenParts.push([batch, part, r.attributeName, r.target.getAttribute(r.attributeName)]);
            } }).observe(document.body, {subtree: true, attributes: true,
                                         attributeFilter: ["data-state", "data-brightness"]});""")

    def seen(self):
        return self.driver.execute_script("return window.seenParts;")

    def wait_seen(self, predicate, message):
        return self.until(lambda d: predicate(self.seen()), message)

    def wait_trace(self, text):
        self.until(
            lambda d: any(li.text.endswith(" " + text) for li in d.find_elements(By.CSS_SELECTOR, "#trace li")),
            f"the trace never showed '{text}'")

    def shot(self, name):
        if ARGS.screenshots:
            os.makedirs(ARGS.screenshots, exist_ok=True)
            self.driver.save_screenshot(os.path.join(ARGS.screenshots, name))

    def set_value(self, element_id, value, event="input"):
        self.driver.execute_script(
            "const e = document.getElementById(arguments[0]); e.value = arguments[1];"
            "e.dispatchEvent(new Event(arguments[2], {bubbles: true}));", element_id, str(value), event)

    def test_a_person_uses_the_lock(self):
        d = self.driver
        d.get(f"http://127.0.0.1:{self.lock.port}/")
        self.until(lambda d: d.find_element(By.ID, "link").get_attribute("data-state") == "open", "no link to locksim")
        self.wait_state("reset", "running")
        parts = {e.get_attribute("data-part") for e in d.find_elements(By.CSS_SELECTOR, "[data-part]")}
        self.assertLessEqual({"touch", "usb", "battery", "pin16", "strap", "reset", "led-red", "led-green",
                              "led-blue", "latch", "beeper", "radio", "sleep"}, parts)
        self.assertEqual(self.part("latch").get_attribute("data-state"), "shut")

        # A short touch: no finger is enrolled, so any finger opens.
        self.set_value("hold", "0.3")
        d.find_element(By.ID, "touch-button").click()
        self.wait_state("latch", "opening")
        self.wait_trace("motor unlock")
        for lane in ("latch", "beeper"):
            self.until(lambda d: d.find_elements(By.CSS_SELECTOR, f'#timeline rect[data-lane="{lane}"]'),
                       f"the timeline's {lane} lane shows nothing")
        self.shot("panel-unlock.png")
        self.wait_state("latch", "shut")

        # Held for 6 s the key arms enrolment: the green LED fades in and stays lit.
        self.set_value("finger", "7")
        self.set_value("hold", "6")
        self.watch_parts()
        d.find_element(By.ID, "touch-button").click()
        self.wait_seen(lambda seen: any(p == "led-green" and a == "data-brightness" and 0 < float(v or 0) < 1
                                        for _, p, a, v in seen), "the green LED never glowed between dark and lit")
        self.shot("panel-enrol.png")

        def green_after_lift(seen):
            # The first steady state the page drew the green LED in from the lift's update on
            # ("dim" is the fade and the averaging of its pulses): lit, before the enrolment puts
            # it out.
            pressed, lifted = False, None
            for batch, part, attr, value in seen:
                if (part, attr) == ("touch", "data-state"):
                    pressed = pressed or value == "pressed"
                    if pressed and value == "lifted":
                        lifted = batch
                        break
            if lifted is None:
                return None
            return next((v for b, p, a, v in seen if b >= lifted and (p, a) == ("led-green", "data-state")
                         and v in ("on", "off")), None)
        self.wait_seen(green_after_lift, "the touch was never lifted, or the green LED never settled")
        self.assertEqual(green_after_lift(self.seen()), "on", "the green LED was not lit after the finger lifted")

        # Power: USB plugged, then the battery lowered below the marked threshold.
        self.assertEqual(self.part("usb").get_attribute("data-state"), "unplugged")
        d.find_element(By.ID, "usb").click()
        self.wait_state("usb", "plugged")
        self.assertEqual(self.part("battery").get_attribute("data-state"), "ok")
        threshold = int(d.find_element(By.ID, "battery-threshold").text)
        self.set_value("battery-level", threshold - 100, "change")
        self.wait_state("battery", "low")
        self.assertEqual(d.find_element(By.ID, "battery-reading").text, str(threshold - 100))
        self.shot("panel-power.png")

        # The radio (the host build's; the emulated chip's radio side is not served yet): a phone
        # comes and goes.
        if not ARGS.target:
            self.wait_state("radio", "advertising")
            d.find_element(By.ID, "ble-connect").click()
            self.wait_state("radio", "connected")
            d.find_element(By.ID, "ble-disconnect").click()
            self.wait_state("radio", "advertising")

        # The pace: paused, the clock stands still through several states; in real time it moves again.
        d.find_element(By.CSS_SELECTOR, '.speeds [data-speed="0"]').click()
        self.until(lambda d: "active" in d.find_element(
            By.CSS_SELECTOR, '.speeds [data-speed="0"]').get_attribute("class"), "the pause never took")
        clock = d.find_element(By.ID, "clock")
        paused_at, updates = clock.text, int(clock.get_attribute("data-updates"))
        self.until(lambda d: int(clock.get_attribute("data-updates")) >= updates + 5, "no states while paused")
        self.assertEqual(clock.text, paused_at)
        d.find_element(By.CSS_SELECTOR, '.speeds [data-speed="1"]').click()
        self.until(lambda d: clock.text != paused_at, "the clock never moved again")

    def test_panel_serves_loopback_only_and_refuses_other_sites(self):
        port = self.lock.port
        # Bound to 127.0.0.1 itself: another loopback address (and so any other) finds nothing.
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.2", port), timeout=5)
        for path in ("/proc/net/tcp", "/proc/net/tcp6"):
            with open(path) as f:
                listening = [l.split()[1] for l in f.readlines()[1:] if l.split()[3] == "0A"
                             and int(l.split()[1].rsplit(":", 1)[1], 16) == port]
            self.assertEqual(listening, ["0100007F:%04X" % port] if path.endswith("tcp") else [], path)

        def request(host, origin=None):
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            headers = [f"GET /live HTTP/1.1", f"Host: {host}", "Upgrade: websocket", "Connection: Upgrade",
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"]
            if origin:
                headers.append(f"Origin: {origin}")
            s.sendall(("\r\n".join(headers) + "\r\n\r\n").encode())
            status = s.recv(4096).split(b"\r\n", 1)[0].decode()
            s.close()
            return status

        self.assertIn(" 101 ", request(f"127.0.0.1:{port}", f"http://127.0.0.1:{port}"))
        self.assertNotIn(" 101 ", request(f"127.0.0.1:{port}", "http://elsewhere.example"))
        self.assertNotIn(" 101 ", request(f"elsewhere.example:{port}"))


if __name__ == "__main__":
    if ARGS.target and not os.path.exists(ARGS.target):
        print(f"{ARGS.target} is not built (cortex-m4f preset)")
        sys.exit(SKIP)
    unittest.main()
