"""The monitor page in a real, headless chromium against the real server:
it draws a moving, labelled trace, measures the rate set, follows a change
made through its own controls, shows the server's refusal, and raises the
rate alarm."""

import os
import pathlib

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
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


def test_the_page_draws_a_moving_trace_with_the_rate_set_and_its_beat_labels(serve, browser):
    monitor = serve("--hr", "75", "--pvc", "0.3")
    browser.get(monitor.url)
    wait_for(browser, rate_near(75), message="#hr never showed 75 +- 3")
    canvas = browser.find_element(By.ID, "trace")
    before = canvas.screenshot_as_png
    count = drawn(browser)
    wait_for(browser, lambda d: drawn(d) >= count + 10)
    assert canvas.screenshot_as_png != before, "the canvas did not change"
    wait_for(browser, lambda d: "V" in d.find_element(By.ID, "beats").text.split(),
             message="no PVC labelled")
    assert browser.find_element(By.ID, "rhythm").text == "Sinus rhythm"
    browser.save_screenshot(str(artefact_dir() / "monitor.png"))
    assert console_errors(browser) == []


def test_the_rate_follows_a_change_made_with_the_keyboard_and_a_refusal_is_shown(serve, browser):
    monitor = serve("--hr", "60")
    browser.get(monitor.url)
    wait_for(browser, rate_near(60), message="#hr never showed 60 +- 3")
    field = browser.find_element(By.ID, "set-hr")
    wait_for(browser, lambda d: field.get_attribute("value") == "60")

    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("300", Keys.ENTER)
    wait_for(browser, lambda d: d.find_element(By.ID, "message").text
             == "hr must be between 10 and 200", message="the refusal was not shown")
    assert rate_near(60)(browser)

    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("100", Keys.ENTER)
    wait_for(browser, lambda d: "Applied" in d.find_element(By.ID, "message").text)
    # Applied at the next beat; the monitor's mean of eight intervals then
    # takes eight beats to settle: well within 15 s.
    wait_for(browser, rate_near(100), timeout=15, message="#hr did not follow to 100 +- 3")
    assert console_errors(browser, refused_settings=True) == []


def test_an_alarm_banner_shows_while_the_rate_is_above_the_limit_set_on_the_page(serve, browser):
    monitor = serve("--hr", "75")
    browser.get(monitor.url)
    wait_for(browser, rate_near(75))
    banner = browser.find_element(By.ID, "alarm")
    assert not banner.is_displayed()
    high = browser.find_element(By.ID, "hr-high")
    high.send_keys(Keys.CONTROL, "a")
    high.send_keys("70")
    wait_for(browser, lambda d: banner.is_displayed() and banner.text.startswith("HR HIGH"),
             message="no banner above the limit")
    high.send_keys(Keys.CONTROL, "a")
    high.send_keys("120")
    wait_for(browser, lambda d: not banner.is_displayed(), message="the banner stayed")
    assert console_errors(browser) == []


def test_a_stream_of_twelve_leads_shows_lead_two_and_switches_to_all_twelve(serve, browser):
    monitor = serve("--leads", "12", "--rate", "500")
    browser.get(monitor.url)
    layout = browser.find_element(By.ID, "layout")
    wait_for(browser, lambda d: layout.is_enabled(), message="no switch to twelve leads")
    assert browser.find_element(By.ID, "lead").get_attribute("value") == "II"
    canvas = browser.find_element(By.ID, "trace")
    one_lead_height = canvas.size["height"]
    layout.send_keys(Keys.SPACE)  # by keyboard
    wait_for(browser, lambda d: layout.get_attribute("aria-pressed") == "true")
    assert canvas.size["height"] > one_lead_height
    before = canvas.screenshot_as_png
    count = drawn(browser)
    wait_for(browser, lambda d: drawn(d) >= count + 10)
    assert canvas.screenshot_as_png != before
    assert console_errors(browser) == []
