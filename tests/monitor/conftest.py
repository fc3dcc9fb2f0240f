"""Fixtures of the monitor's browser tests: the real dalvo-synth serving on a
free port of the loopback address, and headless Debian chromium driven by
chromedriver through selenium, each with a fresh profile in a temporary
directory."""

import os
import shutil
import signal
import subprocess

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def chromium_path():
    configured = os.environ.get("DALVO_CHROMIUM")
    return configured or shutil.which("chromium") or "/usr/bin/chromium"


def chromedriver_path():
    configured = os.environ.get("DALVO_CHROMEDRIVER")
    return configured or shutil.which("chromedriver") or "/usr/bin/chromedriver"


def pytest_addoption(parser):
    parser.addoption("--shard", default="1/1", metavar="K/N",
                     help="run only the K-th of N shares of the tests, dealt in turn")


def pytest_collection_modifyitems(config, items):
    # Most of a browser test is waiting on the live stream, so ctest runs the
    # shares side by side; dealing in turn puts every test in exactly one.
    k, n = (int(part) for part in config.getoption("shard").split("/"))
    assert 1 <= k <= n, config.getoption("shard")
    kept = [item for i, item in enumerate(items) if i % n == k - 1]
    config.hook.pytest_deselected(items=[item for item in items if item not in kept])
    items[:] = kept


class Monitor:
    """One `dalvo-synth serve --port 0 ...`: its URL once it listens."""

    def __init__(self, args):
        self.process = subprocess.Popen(
            [os.environ["DALVO_SYNTH"], "serve", "--port", "0", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()  # waits for the server to listen
        assert line.startswith("dalvo-synth: serving the monitor at "), (
            line + self.process.stderr.read())
        self.url = line.rsplit(" ", 1)[1].strip()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=60)
        self.process.stdout.close()
        self.process.stderr.close()
        return status


@pytest.fixture
def serve():
    monitors = []

    def start(*args):
        monitors.append(Monitor(args))
        return monitors[-1]

    yield start
    for m in monitors:
        assert m.stop() == 0


@pytest.fixture
def browser(tmp_path, request):
    """Headless chromium; a test parametrized indirectly on `browser` gives
    the screen's device pixels per CSS pixel (1 unless it does)."""
    scale = getattr(request, "param", 1)
    options = webdriver.ChromeOptions()
    options.binary_location = chromium_path()
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1280,900",
                 "--force-device-scale-factor=" + str(scale),
                 "--user-data-dir=" + str(tmp_path / "profile")):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(chromedriver_path()), options=options)
    yield driver
    driver.quit()
