"""What the monitor's browser tests share: waits on the page's events, the
rate it shows, its console's errors, and where artefacts go."""

import os
import pathlib

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

# Generous: the machine may be busy; every wait ends as soon as its condition holds.
PATIENCE = 60


def wait_for(driver, condition, timeout=PATIENCE, message=""):
    return WebDriverWait(driver, timeout, poll_frequency=0.1).until(
        lambda d: condition(d), message)


def shown_rate(driver):
    text = driver.find_element(By.ID, "hr").text
    return int(text) if text.isdigit() else None


def rate_near(bpm, within=3):
    def near(driver):
        rate = shown_rate(driver)
        return rate is not None and abs(rate - bpm) <= within
    return near


def drawn(driver):
    return driver.execute_script("return window.dalvoMonitor.drawn")


def console_errors(driver, refused_settings=False):
    """The console's errors; a refused change's 400 answer, when the test
    asked for one, is the browser's note of it, not an error of the page."""
    def expected(entry):
        return (refused_settings and entry.get("source") == "network"
                and "/api/settings" in entry["message"] and " 400 " in entry["message"])
    return [e for e in driver.get_log("browser")
            if e["level"] == "SEVERE" and not expected(e)]


def artefact_dir():
    path = pathlib.Path(os.environ.get("DALVO_ARTEFACTS", "."))
    path.mkdir(parents=True, exist_ok=True)
    return path
