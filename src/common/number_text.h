// number_text: the one reader and writer of numbers given as text.
//
// Every option, settings column, keyword value and list item that holds a
// number is read here, so that "72x", "nan", "1e999", " 72" and "" are
// refused alike wherever they are typed, and a number written back out
// (a manifest, a record's description) reads back to the same value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dalvo {

// A complete, finite decimal number ("72", "-0.5", "1e-3"), or nothing for
// "", "72x", " 72", "+72", "0x10", "nan", "inf" or one beyond a double's
// range. The C locale's spelling whatever the process's locale.
std::optional<double> parse_real(std::string_view text);

// A complete whole number in decimal digits with an optional '-' ("72",
// "-3"), or nothing for "", "7.0", "1e3", "+7" or one beyond 64 bits.
std::optional<std::int64_t> parse_whole(std::string_view text);

// A number as the project writes it: whole numbers in full ("1000000", not
// "1e+06"), others in the shortest form that reads back to the same double.
std::string shortest_number_text(double v);

}  // namespace dalvo
