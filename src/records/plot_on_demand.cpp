// plot_on_demand: the plot module found beside the program and loaded with
// dlopen when a plot is first drawn.
#include "records/plot_on_demand.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "records/plot_module.h"

namespace dalvo {

const char* const plot_module_relative_path = DALVO_PLOT_MODULE_RELATIVE_PATH;

namespace {

std::string program_directory() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
    throw plot_error(std::string("cannot find the running program: ") + std::strerror(errno));
  }
  path.resize(static_cast<std::size_t>(n));
  return path.substr(0, path.find_last_of('/') + 1);
}

// The module's table. The module stays loaded for the rest of the process
// (RTLD_NODELETE): the fonts its libraries cache must not be unmapped under
// them, and a second plot then costs no second load. The handle itself is
// not kept: a later dlopen of the same file returns the loaded module.
const plot_module_entry& loaded_module() {
  const std::string path = plot_module_path();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    throw plot_error("cannot load the plot module: " + std::string(why ? why : path.c_str()));
  }
  using entry_fn = const plot_module_entry* (*)();
  const auto find = reinterpret_cast<entry_fn>(::dlsym(handle, plot_module_symbol));
  const plot_module_entry* entry = find != nullptr ? find() : nullptr;
  ::dlclose(handle);  // a no-op for the mapping, by RTLD_NODELETE
  if (entry == nullptr || entry->version != plot_module_version) {
    throw plot_error("cannot load the plot module: " + path + " is not this program's");
  }
  return *entry;
}

void check(bool drawn, const std::string& why) {
  if (!drawn) throw plot_error(why);
}

}  // namespace

std::string plot_module_path() { return program_directory() + plot_module_relative_path; }

void write_plot_on_demand(const std::string& path, plot_format format, const plot_strip& strip) {
  std::string why;
  check(loaded_module().write_strip(path, format, strip, why), why);
}

void write_plot_on_demand(const std::string& path, plot_format format, const plot_sheet& sheet) {
  std::string why;
  check(loaded_module().write_sheet(path, format, sheet, why), why);
}

}  // namespace dalvo
