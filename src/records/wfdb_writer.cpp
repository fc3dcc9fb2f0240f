// wfdb_writer: WFDB records (header, format-16 signal, MIT annotations).
#include "records/wfdb_writer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "records/frame_store.h"
#include "records/writers.h"

namespace dalvo {
namespace {

constexpr int code_skip = 59;
constexpr int code_num = 60;
constexpr int code_aux = 63;
constexpr std::int64_t longest_plain_interval = 1023;  // what 10 bits hold
constexpr int adc_limit = 32767;                       // -32768 marks a missing sample
constexpr double held_back_seconds = 10.0;

// One annotation on its way into an MIT file. `num` < 0: numbered by the
// file (0, or one more than the annotation before at the same sample).
struct mit_annotation {
  std::int64_t sample;
  int code;
  int num = -1;
  std::string aux;
};

// An MIT annotation file written as annotations come. Each word carries
// the time since the one before (through a SKIP when that exceeds 10 bits).
// Annotations are held back for a few seconds of signal and put in time
// order, as the blocks of a record may reveal a beat's fiducials after a
// rhythm change that follows it.
class mit_writer {
 public:
  explicit mit_writer(whole_file& file) : file_(file) {}

  void add(mit_annotation a) { pending_.push_back(std::move(a)); }

  // Writes what lies before `sample` less the held-back span.
  void write_before(std::int64_t sample) {
    std::stable_sort(
        pending_.begin(), pending_.end(),
        [](const mit_annotation& a, const mit_annotation& b) { return a.sample < b.sample; });
    std::size_t n = 0;
    while (n < pending_.size() && pending_[n].sample < sample) ++n;
    for (std::size_t i = 0; i < n; ++i) write(pending_[i]);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    file_.write(bytes_);
    bytes_.clear();
  }

  void finish() {
    write_before(std::numeric_limits<std::int64_t>::max());
    word(0, 0);
    file_.write(bytes_);
    bytes_.clear();
    file_.finish();
  }

 private:
  void write(const mit_annotation& a) {
    if (a.sample < time_)
      throw record_error(file_.target(), "an annotation came after later ones had been written");
    const std::int64_t interval = a.sample - time_;
    const int wanted_num = a.num >= 0 ? a.num : (!first_ && interval == 0) ? num_ + 1 : 0;
    if (interval > longest_plain_interval) {
      skip(interval);
      word(a.code, 0);
    } else {
      word(a.code, static_cast<int>(interval));
    }
    if (wanted_num != num_) word(code_num, wanted_num);
    if (!a.aux.empty()) aux(a.aux);
    num_ = wanted_num;
    time_ = a.sample;
    first_ = false;
  }
  void word(int code, int number) {
    word16(static_cast<std::uint16_t>((code << 10) | (number & 0x3ff)));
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
  void word16(std::uint16_t w) {
    bytes_ += static_cast<char>(w & 0xff);
    bytes_ += static_cast<char>(w >> 8);
  }

  whole_file& file_;
  std::vector<mit_annotation> pending_;
  std::string bytes_;
  std::int64_t time_ = 0;
  int num_ = 0;
  bool first_ = true;
};

// The three waves a boundary belongs to.
enum class wave_group { p, qrs, t };

std::optional<wave_group> group_of(wave w) {
  switch (w) {
    case wave::p:
    case wave::p_on:
    case wave::p_off:
      return wave_group::p;
    case wave::r:
    case wave::qrs_on:
    case wave::qrs_off:
      return wave_group::qrs;
    case wave::t:
    case wave::t_on:
    case wave::t_off:
      return wave_group::t;
    case wave::q:
    case wave::s:
      return std::nullopt;
  }
  return std::nullopt;
}

// The num field shared by the members of one triplet: the beat's parity
// tells overlapping triplets of neighbouring beats apart, the wave group
// two triplets of one beat that meet at a sample.
int triplet_num(const fiducial& f, wave_group group) {
  return static_cast<int>(f.beat & 1) + 2 * static_cast<int>(group);
}

// The five-wave file's view of the fiducials: the classic peaks as today
// (Q and S as the QRS complex's "(" and ")"); where a beat has wave
// boundaries, each wave as a "(" peak ")" triplet instead, its members
// sharing a num field, and that beat's Q and S left to the annotation CSV.
class five_wave_annotations {
 public:
  std::optional<mit_annotation> of(const fiducial& f) {
    const std::optional<wave_group> group = group_of(f.kind);
    if (is_boundary(f.kind)) {
      if (f.kind == wave::p_on || f.kind == wave::qrs_on || f.kind == wave::t_on)
        opened_[static_cast<int>(*group)] = f.beat;
      return mit_annotation{f.sample, wfdb_wave_code(f), triplet_num(f, *group), {}};
    }
    const auto has_qrs_boundaries = opened_[static_cast<int>(wave_group::qrs)] == f.beat;
    if (!group) {
      if (has_qrs_boundaries) return std::nullopt;
      return mit_annotation{f.sample, wfdb_wave_code(f), -1, {}};
    }
    const int num = opened_[static_cast<int>(*group)] == f.beat ? triplet_num(f, *group) : -1;
    return mit_annotation{f.sample, wfdb_wave_code(f), num, {}};
  }

 private:
  // The beat whose last onset of each group was seen.
  std::int64_t opened_[3] = {-1, -1, -1};
};

bool ends_with_hea(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".hea";
}

// The name is written unquoted into the space-separated header lines, so a blank or punctuation
// would break their fields. An empty name, from a path such as "out/.hea", is refused too.
bool is_record_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '_';
  });
}

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// What each signal line needs of its lead's samples.
struct lead_summary {
  int first = 0;
  std::int64_t sum = 0;
};

std::string header_text(const std::string& name, const record_header& header, std::uint64_t frames,
                        int gain, const std::vector<lead_summary>& leads) {
  char line[256];
  std::snprintf(line, sizeof line, "%s %zu %.17g %llu", name.c_str(), leads.size(), header.rate,
                static_cast<unsigned long long>(frames));
  std::string text = line;
  // The fixed start is the one a header without a time stands for.
  if (header.start != record_start{}) {
    const record_start& s = header.start;
    std::snprintf(line, sizeof line, " %02d:%02d:%02d %02d/%02d/%04d", s.hour, s.minute, s.second,
                  s.day, s.month, s.year);
    text += line;
  }
  text += '\n';
  for (std::size_t j = 0; j < leads.size(); ++j) {
    const auto checksum =
        static_cast<std::int16_t>(static_cast<std::uint16_t>(leads[j].sum & 0xffff));
    const std::string description = header.leads.empty() ? "ECG" : header.leads[j];
    std::snprintf(line, sizeof line, "%s.dat 16 %d(0)/mV 16 0 %d %d 0 %s\n", name.c_str(), gain,
                  leads[j].first, checksum, description.c_str());
    text += line;
  }
  text += "# synthetic ECG (dalvo)\n";
  if (!header.description.empty()) {
    // One line, whatever the caller handed over.
    std::string settings(header.description);
    std::replace_if(
        settings.begin(), settings.end(), [](unsigned char c) { return std::iscntrl(c) != 0; },
        ' ');
    text += "# " + settings + "\n";
  }
  return text;
}

// A WFDB record block by block: the annotations go into their files as
// they come; the samples are kept (frame_store) until finish, when the gain
// that fits the whole record is known and NAME.dat is written.
class wfdb_encoder : public record_sink {
 public:
  wfdb_encoder(file_set& out, const std::string& path_hea, const wfdb_options& options)
      : out_(out), path_hea_(path_hea), options_(options) {
    if (!ends_with_hea(path_hea))
      throw record_error(path_hea, "a WFDB record is named by its header, NAME.hea");
    stem_ = path_hea.substr(0, path_hea.size() - 4);
    const auto slash = stem_.find_last_of('/');
    name_ = slash == std::string::npos ? stem_ : stem_.substr(slash + 1);
    if (!is_record_name(name_))
      throw record_error(path_hea, "a WFDB record name holds only letters, digits and '_'");
  }

  void begin(const record_header& header) override {
    header_ = header;
    dat_ = &out_.add(stem_ + ".dat");
    if (options_.annotations && header.ground_truth) {
      atr_.emplace(out_.add(stem_ + ".atr"));
      pqrst_.emplace(out_.add(stem_ + ".pqrst"));
    }
    // Last, so that a reader who finds the header finds the rest in place.
    hea_ = &out_.add(path_hea_);
    frames_.emplace(header.lead_count(), stem_ + ".dat", directory_of(dat_->temporary_path()));
    held_back_ = static_cast<std::int64_t>(held_back_seconds * header.rate);
  }

  void put(const record_block& block) override {
    for (double v : block.frames)
      if (!std::isfinite(v)) throw record_error(stem_ + ".dat", "a sample is not a number");
    frames_->append(block.frames);
    if (!atr_) return;
    for (const rhythm_change& r : block.rhythm)
      atr_->add({r.sample, wfdb_rhythm, -1, rhythm_text(r)});
    for (const fiducial& f : block.fiducials) {
      if (f.kind == wave::r) atr_->add({f.sample, wfdb_beat_code(f.type), -1, {}});
      if (auto a = five_waves_.of(f)) pqrst_->add(std::move(*a));
    }
    const auto written = static_cast<std::int64_t>(frames_->frame_count()) - held_back_;
    atr_->write_before(written);
    pqrst_->write_before(written);
  }

  void finish() override {
    const std::size_t leads = frames_->lead_count();
    double largest = 0.0;
    for (std::size_t j = 0; j < leads; ++j)
      largest = std::max({largest, std::fabs(frames_->min_of(j)), std::fabs(frames_->max_of(j))});
    const int gain = gain_for_largest(largest);
    if (gain == 0)
      throw record_error(stem_ + ".dat",
                         "samples beyond +-32.767 mV do not fit 16 bits at microvolt resolution");
    std::vector<lead_summary> summary(leads);
    bool first = true;
    std::string bytes;
    frames_->read_back(1 << 14, [&](std::span<const double> chunk) {
      bytes.clear();
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        const auto v = static_cast<std::int16_t>(std::nearbyint(chunk[i] * gain));
        lead_summary& s = summary[i % leads];
        if (first) s.first = v;
        s.sum += v;
        if (i % leads == leads - 1) first = false;
        const auto u = static_cast<std::uint16_t>(v);
        bytes += static_cast<char>(u & 0xff);
        bytes += static_cast<char>(u >> 8);
      }
      dat_->write(bytes);
    });
    dat_->finish();
    if (atr_) {
      atr_->finish();
      pqrst_->finish();
    }
    hea_->write(header_text(name_, header_, frames_->frame_count(), gain, summary));
    hea_->finish();
  }

  static int gain_for_largest(double largest) {
    for (int gain : {20000, 10000, 5000, 2000, 1000})
      if (std::nearbyint(largest * gain) <= adc_limit) return gain;
    return 0;
  }

 private:
  file_set& out_;
  std::string path_hea_;
  wfdb_options options_;
  std::string stem_, name_;
  record_header header_;
  whole_file* dat_ = nullptr;
  whole_file* hea_ = nullptr;
  std::optional<mit_writer> atr_, pqrst_;
  five_wave_annotations five_waves_;
  std::optional<frame_store> frames_;
  std::int64_t held_back_ = 0;
};

}  // namespace

int wfdb_beat_code(beat_type type) {
  switch (type) {
    case beat_type::normal:
      return wfdb_normal;
    case beat_type::ventricular:
      return wfdb_pvc;
    case beat_type::atrial:
      return wfdb_apc;
    case beat_type::left_bundle_branch_block:
      return wfdb_lbbb;
    case beat_type::right_bundle_branch_block:
      return wfdb_rbbb;
    case beat_type::junctional_escape:
      return wfdb_junctional_escape;
    case beat_type::ventricular_escape:
      return wfdb_ventricular_escape;
    case beat_type::non_conducted_p:
      return wfdb_non_conducted_p;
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
  return wfdb_encoder::gain_for_largest(largest);
}

std::unique_ptr<record_sink> wfdb_sink(file_set& out, const std::string& path_hea,
                                       const wfdb_options& options) {
  return std::make_unique<wfdb_encoder>(out, path_hea, options);
}

}  // namespace dalvo
