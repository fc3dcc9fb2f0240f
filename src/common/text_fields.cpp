// text_fields: a list typed as text cut into its fields.
#include "common/text_fields.h"

namespace dalvo {

// Cuts text in one left-to-right scan, one field per separator plus the remainder, so the result
// is never empty.
std::vector<std::string_view> split_fields(std::string_view text, char sep) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    // After a trailing separator start equals text.size(), which substr accepts, giving a last
    // empty field.
    fields.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return fields;
    start = at + 1;
  }
}

std::vector<std::string> split_field_copies(std::string_view text, char sep) {
  const std::vector<std::string_view> views = split_fields(text, sep);
  // Builds each string from its view, so the result may outlive `text`.
  return {views.begin(), views.end()};
}

}  // namespace dalvo
