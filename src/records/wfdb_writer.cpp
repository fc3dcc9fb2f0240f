// wfdb_writer: WFDB records (header, format-16 signal, MIT annotations).
#include "records/wfdb_writer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "records/writers.h"

namespace dalvo {
namespace {

constexpr int code_skip = 59;
constexpr int code_num = 60;
constexpr int code_aux = 63;
constexpr std::int64_t longest_plain_interval = 1023;  // what 10 bits hold
constexpr int adc_limit = 32767;                       // -32768 marks a missing sample

// One annotation on its way into an MIT file.
struct mit_annotation {
  std::int64_t sample;
  int code;
  std::string aux;
};

// The 16-bit words of an MIT annotation file, as little-endian bytes.
class mit_words {
 public:
  void word(int code, int number) {
    const auto w = static_cast<std::uint16_t>((code << 10) | (number & 0x3ff));
    bytes_ += static_cast<char>(w & 0xff);
    bytes_ += static_cast<char>(w >> 8);
  }
  void skip(std::int64_t interval) {
    word(code_skip, 0);
    const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(interval));
    word16(static_cast<std::uint16_t>(v >> 16));
    word16(static_cast<std::uint16_t>(v & 0xffff));
  }
  void aux(const std::string& text) {
    word(code_aux, static_cast<int>(text.size()));
    bytes_ += text;
    if (text.size() % 2 != 0) bytes_ += '\0';
  }
  const std::string& bytes() const { return bytes_; }

 private:
  void word16(std::uint16_t w) {
    bytes_ += static_cast<char>(w & 0xff);
    bytes_ += static_cast<char>(w >> 8);
  }
  std::string bytes_;
};

// Annotations in sample order become the file: each word carries the time
// since the one before (through a SKIP when that exceeds 10 bits), and
// annotations at one sample are numbered 0, 1, ... in their num field.
std::string mit_file(const std::vector<mit_annotation>& annotations) {
  mit_words out;
  std::int64_t time = 0;
  int num = 0;
  bool first = true;
  for (const mit_annotation& a : annotations) {
    const std::int64_t interval = a.sample - time;
    const int wanted_num = (!first && interval == 0) ? num + 1 : 0;
    if (interval > longest_plain_interval) {
      out.skip(interval);
      out.word(a.code, 0);
    } else {
      out.word(a.code, static_cast<int>(interval));
    }
    if (wanted_num != num) out.word(code_num, wanted_num);
    if (!a.aux.empty()) out.aux(a.aux);
    num = wanted_num;
    time = a.sample;
    first = false;
  }
  out.word(0, 0);
  return out.bytes();
}

std::vector<mit_annotation> beats_and_rhythm(const record_view& view) {
  std::vector<mit_annotation> all;
  for (const rhythm_change& r : view.rhythm) all.push_back({r.sample, wfdb_rhythm, "(" + r.rhythm});
  for (const fiducial& f : view.fiducials)
    if (f.kind == wave::r) all.push_back({f.sample, wfdb_beat_code(f.type), {}});
  // At one sample the rhythm comes before the beat it starts with.
  std::stable_sort(all.begin(), all.end(), [](const mit_annotation& a, const mit_annotation& b) {
    return a.sample < b.sample;
  });
  return all;
}

std::vector<mit_annotation> five_waves(const record_view& view) {
  std::vector<mit_annotation> all;
  for (const fiducial& f : view.fiducials) all.push_back({f.sample, wfdb_wave_code(f), {}});
  std::stable_sort(all.begin(), all.end(), [](const mit_annotation& a, const mit_annotation& b) {
    return a.sample < b.sample;
  });
  return all;
}

bool ends_with_hea(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".hea";
}

bool is_record_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '_';
  });
}

std::string header_text(const std::string& name, const record_view& view, int gain,
                        const std::vector<std::int16_t>& adc) {
  std::int64_t sum = 0;
  for (std::int16_t v : adc) sum += v;
  const auto checksum = static_cast<std::int16_t>(static_cast<std::uint16_t>(sum & 0xffff));
  char line[256];
  std::snprintf(line, sizeof line, "%s 1 %.17g %zu\n", name.c_str(), view.rate, adc.size());
  std::string text = line;
  std::snprintf(line, sizeof line, "%s.dat 16 %d(0)/mV 16 0 %d %d 0 ECG\n", name.c_str(), gain,
                adc.empty() ? 0 : adc.front(), checksum);
  text += line;
  text += "# synthetic ECG (dalvo)\n";
  if (!view.description.empty()) {
    // One line, whatever the caller handed over.
    std::string settings(view.description);
    std::replace_if(
        settings.begin(), settings.end(), [](unsigned char c) { return std::iscntrl(c) != 0; },
        ' ');
    text += "# " + settings + "\n";
  }
  return text;
}

}  // namespace

int wfdb_beat_code(beat_type type) {
  switch (type) {
    case beat_type::normal:
      return wfdb_normal;
    case beat_type::ventricular:
      return wfdb_pvc;
    case beat_type::atrial:
      return wfdb_apc;
  }
  return wfdb_normal;
}

int wfdb_wave_code(const fiducial& f) {
  switch (f.kind) {
    case wave::p:
      return wfdb_p_peak;
    case wave::q:
      return wfdb_wave_onset;
    case wave::r:
      return wfdb_beat_code(f.type);
    case wave::s:
      return wfdb_wave_end;
    case wave::t:
      return wfdb_t_peak;
    case wave::p_on:
    case wave::qrs_on:
    case wave::t_on:
      return wfdb_wave_onset;
    case wave::p_off:
    case wave::qrs_off:
    case wave::t_off:
      return wfdb_wave_end;
  }
  return wfdb_beat_code(f.type);
}

int wfdb_gain_for(std::span<const double> samples_mv) {
  double largest = 0.0;
  for (double v : samples_mv) largest = std::max(largest, std::fabs(v));
  for (int gain : {20000, 10000, 5000, 2000, 1000})
    if (std::nearbyint(largest * gain) <= adc_limit) return gain;
  return 0;
}

void write_wfdb(file_set& out, const std::string& path_hea, const record_view& view,
                const wfdb_options& options) {
  if (!ends_with_hea(path_hea))
    throw record_error(path_hea, "a WFDB record is named by its header, NAME.hea");
  const std::string stem = path_hea.substr(0, path_hea.size() - 4);
  const auto slash = stem.find_last_of('/');
  const std::string name = slash == std::string::npos ? stem : stem.substr(slash + 1);
  if (!is_record_name(name))
    throw record_error(path_hea, "a WFDB record name holds only letters, digits and '_'");
  for (double v : view.samples)
    if (!std::isfinite(v)) throw record_error(stem + ".dat", "a sample is not a number");
  const int gain = wfdb_gain_for(view.samples);
  if (gain == 0)
    throw record_error(stem + ".dat",
                       "samples beyond +-32.767 mV do not fit 16 bits at microvolt resolution");

  std::vector<std::int16_t> adc;
  adc.reserve(view.samples.size());
  for (double v : view.samples) adc.push_back(static_cast<std::int16_t>(std::nearbyint(v * gain)));

  whole_file& dat = out.add(stem + ".dat");
  std::string bytes;
  bytes.reserve(2 * adc.size());
  for (std::int16_t v : adc) {
    const auto u = static_cast<std::uint16_t>(v);
    bytes += static_cast<char>(u & 0xff);
    bytes += static_cast<char>(u >> 8);
  }
  dat.write(bytes);
  if (options.annotations) {
    out.add(stem + ".atr").write(mit_file(beats_and_rhythm(view)));
    out.add(stem + ".pqrst").write(mit_file(five_waves(view)));
  }
  // Last, so that a reader who finds the header finds the rest in place.
  out.add(path_hea).write(header_text(name, view, gain, adc));
}

void write_wfdb(const std::string& path_hea, const record_view& view, const wfdb_options& options) {
  file_set out;
  write_wfdb(out, path_hea, view, options);
  out.commit();
}

}  // namespace dalvo
