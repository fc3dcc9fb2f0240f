// wfdb_writer: WFDB records (header, format-16 signal, MIT annotations).
#include "records/writers.h"

namespace dalvo {

void write_wfdb(file_set&, const std::string& path_hea, const record_view&, const wfdb_options&) {
  throw record_error(path_hea, "WFDB output is not built yet");
}

void write_wfdb(const std::string& path_hea, const record_view& view, const wfdb_options& options) {
  file_set out;
  write_wfdb(out, path_hea, view, options);
  out.commit();
}

}  // namespace dalvo
