// text_fields: a list typed as text cut into its fields.
//
// Options, manifest cells and journal lines all hold lists ("60,70,80",
// "uniform:50:90", "N=12 V=3"); they are cut here, one way everywhere, so
// that an empty field stays a field ("a,,b" has three) and is refused or
// taken by whoever reads it, never dropped on the way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dalvo {

// The fields of `text` between the `sep`s, as views into it: "a,,b" gives
// "a", "", "b"; "" gives one empty field.
std::vector<std::string_view> split_fields(std::string_view text, char sep);

// The same fields as strings of their own.
std::vector<std::string> split_field_copies(std::string_view text, char sep);

}  // namespace dalvo
