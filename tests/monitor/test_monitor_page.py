"""The monitor page in a real, headless chromium against the real server:
it draws a moving, labelled trace, measures the rate set, follows a change
made through its own controls (each of them, by keyboard, each labelled),
shows the server's refusal, raises its alarms and loads nothing from
anywhere else."""

import json
import urllib.request

import pytest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from page_helpers import artefact_dir, console_errors, drawn, rate_near, wait_for


def get_json(monitor, path):
    with urllib.request.urlopen(monitor.url + path.lstrip("/"), timeout=60) as answer:
        return json.load(answer)


def banner_shows(prefix):
    def shows(driver):
        banner = driver.find_element(By.ID, "alarm")
        return banner.is_displayed() and banner.text.startswith(prefix)
    return shows


def type_into(driver, field_id, text):
    """Replaces a field's text by keyboard and presses Enter (a settings
    field's Enter submits the settings)."""
    field = driver.find_element(By.ID, field_id)
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(Keys.DELETE)
    field.send_keys(text, Keys.ENTER)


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


# Each control alone, through the keyboard: the field, what is typed, and
# the settings the server then has that differ from before (the rhythm
# control is a list: its entry; an SNR brings the noise mix and seed it uses).
SNR_MIX = {"noise_mix": "wander=1,emg=1,motion=1", "noise_seed": 1}
CONTROLS = [
    ("set-hr", "90", {"hr": 90.0}),
    ("set-rhythm", "Atrial fibrillation", {"rhythm": "af:1"}),
    ("set-pvc", "0.2", {"pvc": "0.2"}),
    ("set-pac", "0.1", {"pac": "0.1"}),
    ("set-noise", "0.05", {"noise": 0.05}),
    ("set-noise", "0", {"noise": 0.0}),  # the uniform noise and an SNR exclude each other
    ("set-snr", "12", {"snr": 12.0, **SNR_MIX}),
    ("set-snr", "", {"snr": None, **{k: None for k in SNR_MIX}}),
    ("set-pvc", "0", {"pvc": None}),
    ("set-rhythm", "Sinus rhythm", {"rhythm": "sinus:1"}),
]


def test_each_control_changes_its_setting_alone_and_the_rhythm_list_is_the_servers(
        serve, browser):
    monitor = serve("--hr", "70")
    browser.get(monitor.url)
    wait_for(browser, rate_near(70))
    rhythm = Select(browser.find_element(By.ID, "set-rhythm"))
    choices = get_json(monitor, "/api/choices")["rhythms"]
    wait_for(browser, lambda d: len(rhythm.options) == len(choices))
    # The stream has no leads: a rhythm only the heart's leads have is not offered.
    wait_for(browser, lambda d: d.find_element(By.ID, "set-hr").get_attribute("value") == "70",
             message="the page never showed the settings")
    assert [(o.get_attribute("value"), o.text, o.is_enabled()) for o in rhythm.options] == [
        (r["name"], r["title"], not r["needs_leads"]) for r in choices]
    for field, typed, changed in CONTROLS:
        name = next(iter(changed))
        before = get_json(monitor, "/api/settings")
        if field == "set-rhythm":
            rhythm.select_by_visible_text(typed)
            browser.find_element(By.ID, "apply").send_keys(Keys.ENTER)
        else:
            type_into(browser, field, typed)
        wait_for(browser, lambda d: d.find_element(By.ID, "message").text
                 == "Applied at the next beat: " + name + ".",
                 message=f"{field} <- {typed!r} was not applied alone")
        expected = dict(before, **changed)
        assert get_json(monitor, "/api/settings") == expected, (field, typed)
        if field == "set-rhythm":
            label = next(r for r in choices if r["title"] == typed)["label"]
            wait_for(browser, lambda d: d.find_element(By.ID, "rhythm").text == typed,
                     message=f"the rhythm's name never showed {typed} ({label})")
    assert console_errors(browser) == []


def test_every_control_has_a_label_and_is_reached_by_the_tab_key(serve, browser):
    monitor = serve()
    browser.get(monitor.url)
    wait_for(browser, lambda d: drawn(d) > 0)
    controls = browser.execute_script("""
        return [...document.querySelectorAll("input, select, button")]
          .filter((e) => !e.disabled)
          .map((e) => [e.id, (e.labels && e.labels.length ? e.labels[0].textContent
                              : e.getAttribute("aria-label") || e.textContent).trim()]);""")
    assert len(controls) >= 10
    for control_id, label in controls:
        assert control_id and label, f"control {control_id!r} has no label"
    reached = []
    body = browser.find_element(By.TAG_NAME, "body")
    body.send_keys(Keys.TAB)
    for _ in range(3 * len(controls)):
        reached.append(browser.switch_to.active_element.get_attribute("id"))
        browser.switch_to.active_element.send_keys(Keys.TAB)
    assert {c for c, _ in controls} <= set(reached)


def test_the_page_loads_nothing_from_elsewhere(serve, browser):
    monitor = serve()
    with urllib.request.urlopen(monitor.url, timeout=60) as answer:
        policy = answer.headers["Content-Security-Policy"]
        page = answer.read().decode()
    assert "default-src 'none'" in policy and "connect-src 'self'" in policy
    for marker in ("http:", "https:", " src=", " href=", "@import", "url("):
        assert marker not in page, f"the page names something to load: {marker}"
    browser.get(monitor.url)
    wait_for(browser, lambda d: drawn(d) > 0)
    loaded = browser.execute_script(
        "return performance.getEntriesByType('resource').map((e) => e.name)")
    assert loaded, "the page fetched nothing at all"
    origin = monitor.url.rstrip("/")
    assert [u for u in loaded if not u.startswith(origin + "/")] == []
    assert console_errors(browser) == []


@pytest.mark.parametrize("limit, value, banner", [
    ("hr-high", "70", "HR HIGH"),
    ("hr-low", "80", "HR LOW"),
])
def test_a_rate_alarm_shows_while_the_rate_is_beyond_a_limit_set_on_the_page(
        serve, browser, limit, value, banner):
    monitor = serve("--hr", "75")
    browser.get(monitor.url)
    wait_for(browser, rate_near(75))
    shown = browser.find_element(By.ID, "alarm")
    assert not shown.is_displayed()
    field = browser.find_element(By.ID, limit)
    kept = field.get_attribute("value")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(value)
    wait_for(browser, banner_shows(banner), message=f"no {banner} banner")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(kept)
    wait_for(browser, lambda d: not shown.is_displayed(), message="the banner stayed")
    assert console_errors(browser) == []


def test_a_pause_of_over_five_seconds_raises_the_asystole_alarm(serve, browser):
    monitor = serve("--hr", "10", "--hrstd", "0")  # six seconds from beat to beat
    browser.get(monitor.url)
    wait_for(browser, banner_shows("ASYSTOLE"), message="no asystole banner")
    assert console_errors(browser) == []


def test_a_rhythm_the_monitor_alarms_on_raises_its_banner(serve, browser):
    """Every rhythm /api/choices gives an alarm (ventricular tachycardia's
    V-TACH) raises it while it is in force."""
    listing = serve()
    alarming = [r for r in get_json(listing, "/api/choices")["rhythms"] if r["alarm"]]
    if not alarming:
        pytest.skip("the tool has no rhythm a monitor alarms on yet")
    for r in alarming:
        monitor = serve("--leads", "II", "--rhythm", r["name"] + ":600")
        browser.get(monitor.url)
        wait_for(browser, banner_shows(r["alarm"]), message=f"no {r['alarm']} for {r['name']}")
        assert browser.find_element(By.ID, "rhythm").text == r["title"]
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


def test_a_block_chosen_on_the_page_labels_the_beats_that_follow(serve, browser):
    """The block control is offered with the heart of leads only; a block
    chosen by keyboard labels the following beats L or R, and None brings N
    back."""
    classic = serve()
    browser.get(classic.url)
    wait_for(browser, lambda d: d.find_element(By.ID, "set-hr").get_attribute("value") != "")
    assert not browser.find_element(By.ID, "set-bbb").is_enabled()
    assert not browser.find_element(By.ID, "bbb-field").is_displayed()

    monitor = serve("--leads", "12", "--hr", "120")
    browser.get(monitor.url)
    block = browser.find_element(By.ID, "set-bbb")
    wait_for(browser, lambda d: block.is_enabled(), message="no block control with leads")
    last_label = "return (document.getElementById('beats').textContent.trim().split(' ').pop())"
    for choice, setting, label in (("Left", "left", "L"), ("Right", "right", "R"),
                                   ("None", None, "N")):
        Select(block).select_by_visible_text(choice)
        browser.find_element(By.ID, "apply").send_keys(Keys.ENTER)
        wait_for(browser, lambda d: d.find_element(By.ID, "message").text
                 == "Applied at the next beat: bbb.", message=f"{choice} was not applied")
        assert get_json(monitor, "/api/settings")["bbb"] == setting
        wait_for(browser, lambda d: d.execute_script(last_label) == label,
                 message=f"the beats never showed {label} after {choice}")
    assert console_errors(browser) == []
