// edf_writer: EDF+ output through EDFlib.
#include "records/writers.h"

namespace dalvo {

void write_edf(file_set&, const std::string& path, const record_view&) {
  throw record_error(path, "EDF+ output is not built yet");
}

void write_edf(const std::string& path, const record_view& view) {
  file_set out;
  write_edf(out, path, view);
  out.commit();
}

}  // namespace dalvo
