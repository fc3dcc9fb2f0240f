// file_extension: what the tools choose a file's format by.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace dalvo {

// The part of the file name after its last dot, in lower case ("" when the
// name has none): "Rec.HEA" gives "hea", "dir.d/rec" gives "".
inline std::string lower_extension(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace dalvo
