// plot_module: the plot module's entry table over the drawing of plot.h.
#include "records/plot_module.h"

#include <exception>

#include "records/plot.h"

namespace dalvo {
namespace {

// Adapts both write_plot overloads to the plain function pointers of the entry table. One noexcept
// template serves both page types, turning an exception into false with its text in `why`.
template <class Page>
bool write_page(const std::string& path, plot_format format, const Page& page,
                std::string& why) noexcept {
  try {
    write_plot(path, format, page);
    return true;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "the drawing failed";
  }
  return false;
}

constexpr plot_module_entry entry{plot_module_version, &write_page<plot_strip>,
                                  &write_page<plot_sheet>};

}  // namespace
}  // namespace dalvo

// C linkage keeps the name unmangled, so dlsym can find it by plot_module_symbol.
extern "C" __attribute__((visibility("default"))) const dalvo::plot_module_entry*
dalvo_plot_module_entry() {
  return &dalvo::entry;
}
