// edf_reading: an EDF+ file read back through EDFlib's own reader, the
// independent check of what the writers produced. Closed when it goes.
#pragma once

#include <edflib.h>

#include <memory>
#include <string>
#include <vector>

namespace dalvo::test {

struct edf_reading {
  explicit edf_reading(const std::string& path) : hdr(std::make_unique<edf_hdr_struct>()) {
    ok = edfopen_file_readonly(path.c_str(), hdr.get(), EDFLIB_READ_ALL_ANNOTATIONS) == 0;
  }
  edf_reading(const edf_reading&) = delete;
  edf_reading& operator=(const edf_reading&) = delete;
  ~edf_reading() {
    if (ok) edfclose_file(hdr->handle);
  }
  std::vector<edf_annotation_struct> annotations() const {
    std::vector<edf_annotation_struct> all(static_cast<std::size_t>(hdr->annotations_in_file));
    for (std::size_t i = 0; i < all.size(); ++i)
      edf_get_annotation(hdr->handle, static_cast<int>(i), &all[i]);
    return all;
  }
  std::unique_ptr<edf_hdr_struct> hdr;
  bool ok = false;
};

// A fixed-width header field without its padding.
inline std::string trimmed(const char* field) {
  std::string s(field);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace dalvo::test
