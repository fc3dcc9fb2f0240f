// monitor_page: the monitor's one page, HTML, CSS and JavaScript in one
// text built into the program (no network, no build step).
//
// The page reads /stream and draws a bedside sweep on a canvas at 25 mm/s
// and 10 mm/mV (CSS millimetres, at the screen's pixel density), measures
// the heart rate from the beats, labels them, raises alarms on limits set on
// the page, and changes settings through /api/settings. Its element ids
// (hr, rhythm, alarm, beats, message, trace and the controls') are what the
// browser tests look for.
#pragma once

#include <string_view>

namespace dalvo::monitor {

std::string_view monitor_page();

}  // namespace dalvo::monitor
