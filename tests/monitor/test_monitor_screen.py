"""The monitor's screen measured in its own pixels, as a ruler on the glass
would: the 1 mV calibration mark is 10 mm tall and beats one second apart
are 25 mm apart, in millimetres of the screen (CSS millimetres until the
user measures the page's bar, then the ones measured), at one and at two
device pixels per CSS pixel; the sweep's erase bar is a gap of about 6 mm
ahead of the trace; freeze holds the picture while the stream goes on.

The canvas's screenshots are read back with PIL; a pixel of the trace is a
bright green one (the beat labels' row under the trace is left out)."""

import io

import pytest
from PIL import Image
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from page_helpers import console_errors, drawn, wait_for

CSS_MM = 96 / 25.4  # CSS pixels per millimetre before any measuring


def trace_pixels(png, label_rows):
    """The canvas as rows of booleans (a pixel of the trace or not), without
    the bottom `label_rows` rows, where the beat labels are."""
    image = Image.open(io.BytesIO(png)).convert("RGB")
    width, height = image.size
    data = image.load()
    return [[data[x, y][1] > 150 and data[x, y][0] < 120 and data[x, y][2] < 120
             for x in range(width)] for y in range(height - label_rows)]


def calibration_height(rows, left):
    """The longest vertical run of trace pixels in the `left` columns (where
    the calibration mark stands, left of the sweep)."""
    longest = 0
    for x in range(left):
        run = 0
        for row in rows:
            run = run + 1 if row[x] else 0
            longest = max(longest, run)
    return longest


def r_peak_columns(rows, first_column):
    """The middle column of each stretch of columns, right of `first_column`,
    whose trace reaches into the top third of the trace's height."""
    tops = []
    for x in range(first_column, len(rows[0])):
        ys = [y for y, row in enumerate(rows) if row[x]]
        tops.append((x, min(ys), max(ys)) if ys else (x, None, None))
    highest = min(t for _, t, _ in tops if t is not None)
    lowest = max(b for _, _, b in tops if b is not None)
    reach = highest + (lowest - highest) / 3
    peaks, stretch = [], []
    for x, top, _ in tops + [(None, None, None)]:
        if top is not None and top <= reach:
            stretch.append(x)
        elif stretch:
            peaks.append((stretch[0] + stretch[-1]) / 2)
            stretch = []
    return peaks


def blank_stretches(rows, first_column, last_column):
    """The widths of the stretches of columns in [first_column, last_column)
    without any trace pixel; one cut by the sweep's wrapping (at both ends)
    counts as one."""
    stretches, start = [], None
    for x in range(first_column, last_column + 1):
        blank = x < last_column and not any(row[x] for row in rows)
        if blank and start is None:
            start = x
        elif not blank and start is not None:
            stretches.append((start, x))
            start = None
    if len(stretches) > 1 and stretches[0][0] == first_column and \
            stretches[-1][1] == last_column:
        head, tail = stretches.pop(0), stretches.pop()
        stretches.append((tail[0], tail[1] + head[1] - head[0]))
    return [end - begin for begin, end in stretches]


def press(driver, element_id):
    driver.find_element(By.ID, element_id).send_keys(Keys.ENTER)


def device_pixels_per_css_pixel(driver):
    return driver.execute_script("return window.devicePixelRatio")


def frozen_screen(driver):
    """The canvas's screenshot once a whole sweep is drawn, frozen."""
    canvas = driver.find_element(By.ID, "trace")
    sweep_s = canvas.size["width"] / (25 * CSS_MM)
    # 40 ms a message: more than one sweep's worth drawn.
    wait_for(driver, lambda d: drawn(d) * 0.04 > sweep_s + 2, timeout=120)
    press(driver, "freeze")
    wait_for(driver, lambda d: d.find_element(By.ID, "freeze").get_attribute("aria-pressed")
             == "true")
    return canvas.screenshot_as_png


@pytest.mark.parametrize("browser", [1, 2], indirect=True, ids=["1x", "2x"])
def test_the_calibration_mark_is_ten_millimetres_and_the_sweep_25_mm_a_second(serve, browser):
    serve_at = serve("--hr", "60", "--hrstd", "0")
    browser.get(serve_at.url)
    scale = device_pixels_per_css_pixel(browser)
    assert scale in (1, 2)
    mm = CSS_MM * scale  # device pixels per millimetre
    rows = trace_pixels(frozen_screen(browser), label_rows=int(18 * scale))
    # The mark's vertical stroke is 10 mm and one line's width (1.5 CSS px).
    assert calibration_height(rows, int(10 * mm)) == pytest.approx(10 * mm + 1.5 * scale,
                                                                  abs=2 * scale)
    peaks = r_peak_columns(rows, int(10 * mm))
    assert len(peaks) >= 10, peaks
    gaps = sorted(b - a for a, b in zip(peaks, peaks[1:]))
    # The middle gap: the one across the erase bar is not a beat's.
    assert gaps[len(gaps) // 2] == pytest.approx(25 * mm, rel=0.04), gaps
    assert console_errors(browser) == []


def test_the_erase_bar_is_a_gap_of_six_millimetres_ahead_of_the_trace(serve, browser):
    monitor = serve("--hr", "80")
    browser.get(monitor.url)
    rows = trace_pixels(frozen_screen(browser), label_rows=18)
    width = len(rows[0])
    # Past the calibration mark, a whole sweep of trace with one gap in it.
    gaps = blank_stretches(rows, int(10 * CSS_MM) + 1, width - 3)
    assert len(gaps) == 1, gaps
    assert gaps[0] == pytest.approx(6 * CSS_MM, abs=3), gaps
    assert console_errors(browser) == []


def test_the_measured_bar_sets_the_millimetre_and_the_browser_keeps_it(serve, browser):
    monitor = serve()
    browser.get(monitor.url)
    wait_for(browser, lambda d: drawn(d) > 0)
    canvas = browser.find_element(By.ID, "trace")

    def mark_height(mm):
        rows = trace_pixels(canvas.screenshot_as_png, label_rows=18)
        return calibration_height(rows, int(10 * mm))

    assert mark_height(CSS_MM) == pytest.approx(10 * CSS_MM + 1.5, abs=2)
    # The bar is measured as 40 mm: a millimetre is 50/40 of what it was.
    ruler = browser.find_element(By.ID, "ruler")
    assert ruler.size["width"] == pytest.approx(50 * CSS_MM, abs=1)
    field = browser.find_element(By.ID, "ruler-mm")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("40", Keys.TAB)
    wait_for(browser, lambda d: ruler.size["width"] == pytest.approx(62.5 * CSS_MM, abs=1))
    assert mark_height(1.25 * CSS_MM) == pytest.approx(12.5 * CSS_MM + 1.5, abs=2)
    browser.refresh()
    wait_for(browser, lambda d: drawn(d) > 0)
    canvas = browser.find_element(By.ID, "trace")
    assert mark_height(1.25 * CSS_MM) == pytest.approx(12.5 * CSS_MM + 1.5, abs=2)
    press(browser, "ruler-reset")
    assert mark_height(CSS_MM) == pytest.approx(10 * CSS_MM + 1.5, abs=2)
    assert console_errors(browser) == []


def test_freeze_holds_the_picture_while_the_stream_goes_on(serve, browser):
    monitor = serve("--hr", "75")
    browser.get(monitor.url)
    wait_for(browser, lambda d: drawn(d) > 10)
    canvas = browser.find_element(By.ID, "trace")
    frozen = frozen_screen(browser)
    assert browser.find_element(By.ID, "freeze").text == "Unfreeze"
    received = browser.execute_script("return window.dalvoMonitor.messages")
    wait_for(browser, lambda d: d.execute_script("return window.dalvoMonitor.messages")
             >= received + 25)
    assert canvas.screenshot_as_png == frozen
    press(browser, "freeze")
    count = drawn(browser)
    wait_for(browser, lambda d: drawn(d) >= count + 10)
    assert canvas.screenshot_as_png != frozen
    assert browser.find_element(By.ID, "freeze").text == "Freeze"
    assert console_errors(browser) == []
