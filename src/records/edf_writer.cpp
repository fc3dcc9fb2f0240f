// edf_writer: EDF+ output through EDFlib, checked against what the header
// promises, since EDFlib's writes do not report every failure.
#include "records/edf_writer.h"

#include <edflib.h>
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "common/unique_fd.h"
#include "records/frame_store.h"
#include "records/writers.h"

namespace dalvo {
namespace {

constexpr double edf_time_units_per_s = 100000.0;   // record durations: 10 us
constexpr double annotation_units_per_s = 10000.0;  // onsets: 100 us
constexpr int max_annotation_signals = 64;

// EDFlib keeps its open files in one table of its own, unguarded.
std::mutex& edflib_mutex() {
  static std::mutex m;
  return m;
}

// Owns one EDFlib write handle; closing it writes the final header. Errors
// name the file the user asked for, not the temporary EDFlib writes.
class edf_handle {
 public:
  edf_handle(const std::string& temp, const std::string& target, int signals) : target_(target) {
    handle_ = edfopen_file_writeonly(temp.c_str(), EDFLIB_FILETYPE_EDFPLUS, signals);
    if (handle_ < 0)
      throw record_error(target, "EDFlib cannot open it (error " + std::to_string(handle_) + ")");
  }
  edf_handle(const edf_handle&) = delete;
  edf_handle& operator=(const edf_handle&) = delete;
  ~edf_handle() {
    if (handle_ >= 0) edfclose_file(handle_);
  }

  int get() const { return handle_; }
  void check(int result, const char* what) const {
    if (result != 0) throw record_error(target_, std::string("EDFlib failed to ") + what);
  }
  void close() {
    const int result = edfclose_file(handle_);
    handle_ = -1;
    check(result, "finish the file");
  }

 private:
  std::string target_;
  int handle_ = -1;
};

// EDF keeps each physical limit as 8 characters of text, and EDFlib makes
// that text by cutting digits off rather than rounding: 1.2, a hair below
// 1.2 in binary, would go out as "1.199999" and every sample would be off by
// a fraction of a step. The limits here are whole microvolts, so they are
// handed over one ulp further from zero: the cut then leaves exactly their
// decimal text, which a reader parses back to the very value the samples
// were quantised against.
double as_written_exactly(double limit) {
  return std::nextafter(limit, limit < 0.0 ? -HUGE_VAL : HUGE_VAL);
}

// ---- the settings in the recording field -------------------------------

bool is_number(std::string_view token) {
  if (token.empty()) return false;
  const std::string text(token);
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

// A value that is a number or holds numbers ("3,6,9", "wander=1,emg=2").
bool names_numbers(std::string_view value) {
  return is_number(value) || std::any_of(value.begin(), value.end(),
                                         [](unsigned char c) { return std::isdigit(c) != 0; });
}

// One thing the settings say: a name with its number ("hr 60", "hr=60"), a
// lone number, or a word that names none.
struct settings_item {
  std::string name;
  std::string separator;  // " " or "=" between name and number
  std::string number;
  bool is_word() const { return number.empty(); }
  std::string text() const { return name + separator + number; }
};

std::vector<settings_item> items_of(std::string_view settings) {
  std::vector<std::string> tokens;
  for (std::size_t at = 0; at < settings.size();) {
    const auto start = settings.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const auto end = std::min(settings.find(' ', start), settings.size());
    tokens.emplace_back(settings.substr(start, end - start));
    at = end;
  }
  std::vector<settings_item> items;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    const auto eq = t.find('=');
    if (eq != std::string::npos && names_numbers(std::string_view(t).substr(eq + 1)))
      items.push_back({t.substr(0, eq), "=", t.substr(eq + 1)});
    else if (is_number(t))
      items.push_back({"", "", t});
    else if (i + 1 < tokens.size() && is_number(tokens[i + 1]))
      items.push_back({t, " ", tokens[++i]});
    else
      items.push_back({t, "", ""});
  }
  return items;
}

std::string joined(const std::vector<settings_item>& items) {
  std::string text;
  for (const settings_item& item : items) {
    if (!text.empty()) text += ' ';
    text += item.text();
  }
  return text;
}

// The shortest prefix of `name` that starts no other name; the whole name
// when it is itself the start of another.
std::string shortest_own_prefix(const std::string& name, const std::vector<settings_item>& items) {
  for (std::size_t length = 1; length < name.size(); ++length) {
    const std::string_view prefix(name.data(), length);
    const bool shared = std::any_of(items.begin(), items.end(), [&](const settings_item& other) {
      return other.name != name && std::string_view(other.name).starts_with(prefix);
    });
    if (!shared) return std::string(prefix);
  }
  return name;
}

// ---- what the header promises -------------------------------------------

long header_number(const char* field, std::size_t width) {
  return std::strtol(std::string(field, width).c_str(), nullptr, 10);
}

// The size the file must have by its own header, read back from the disk.
std::uint64_t size_promised_by_header(const std::string& temp, const std::string& target,
                                      long records_written) {
  unique_fd fd(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw record_error(target, std::strerror(errno));
  char fixed[256];
  if (::pread(fd.get(), fixed, sizeof fixed, 0) != static_cast<ssize_t>(sizeof fixed))
    throw record_error(target, "its header did not reach the disk");
  const long header_bytes = header_number(fixed + 184, 8);
  const long records = header_number(fixed + 236, 8);
  const long signals = header_number(fixed + 252, 4);
  if (signals < 1 || header_bytes != 256 * (signals + 1))
    throw record_error(target, "its header did not reach the disk whole");
  if (records != records_written)
    throw record_error(target, "EDFlib stored " + std::to_string(records) + " of its " +
                                   std::to_string(records_written) + " data records");
  std::vector<char> per_signal(static_cast<std::size_t>(signals) * 256);
  if (::pread(fd.get(), per_signal.data(), per_signal.size(), 256) !=
      static_cast<ssize_t>(per_signal.size()))
    throw record_error(target, "its header did not reach the disk whole");
  long samples_per_record = 0;
  for (long s = 0; s < signals; ++s)
    samples_per_record += header_number(per_signal.data() + signals * 216 + s * 8, 8);
  return static_cast<std::uint64_t>(header_bytes) +
         static_cast<std::uint64_t>(records) * static_cast<std::uint64_t>(samples_per_record) * 2;
}

}  // namespace

edf_physical_range edf_range_for(std::span<const double> samples_mv) {
  edf_physical_range range{edf_model_min_mv, edf_model_max_mv};
  if (samples_mv.empty()) return range;
  const auto [lo, hi] = std::minmax_element(samples_mv.begin(), samples_mv.end());
  if (*lo < range.min_mv) range.min_mv = std::floor(*lo * 1000.0) / 1000.0;
  if (*hi > range.max_mv) range.max_mv = std::ceil(*hi * 1000.0) / 1000.0;
  return range;
}

short edf_digital_value(double mv, edf_physical_range range) {
  const double steps = static_cast<double>(edf_digital_max) - edf_digital_min;
  const double scaled = std::nearbyint((mv - range.min_mv) / (range.max_mv - range.min_mv) * steps);
  const double digital = std::clamp(scaled + edf_digital_min, static_cast<double>(edf_digital_min),
                                    static_cast<double>(edf_digital_max));
  return static_cast<short>(digital);
}

int edf_record_samples_for(double rate) {
  if (!(rate >= 1.0) || rate != std::floor(rate) || rate > 1e6) return 0;
  const auto r = static_cast<long long>(rate);
  for (long long n = (r + 9) / 10; n <= r; ++n)
    if (n * 100000 % r == 0) return static_cast<int>(n);
  return 0;
}

edf_settings_fit edf_fit_settings(std::string_view settings, std::size_t room) {
  std::vector<settings_item> items = items_of(settings);
  if (settings.size() <= room) return {std::string(settings), true, {}};
  std::erase_if(items, [](const settings_item& item) { return item.is_word(); });
  if (std::string text = joined(items); text.size() <= room) return {text, true, {}};
  std::vector<settings_item> shortened = items;
  for (settings_item& item : shortened) item.name = shortest_own_prefix(item.name, items);
  if (std::string text = joined(shortened); text.size() <= room) return {text, true, {}};
  std::vector<settings_item> leading;
  for (const settings_item& item : shortened) {
    leading.push_back(item);
    if (joined(leading).size() > room) {
      leading.pop_back();
      break;
    }
  }
  edf_settings_fit fit{joined(leading), false, {}};
  const std::string prefix = "settings:";
  // Room for an item's text after the prefix and its space.
  const std::size_t item_room = edf_annotation_room - prefix.size() - 1;
  std::string note = prefix;
  for (const settings_item& item : items_of(settings)) {
    const std::string text = item.text();
    if (note.size() + 1 + text.size() > edf_annotation_room && note != prefix) {
      fit.notes.push_back(note);
      note = prefix;
    }
    // An item longer than an annotation continues in the next ones.
    for (std::size_t at = 0; at < text.size(); at += item_room) {
      if (at > 0) {
        fit.notes.push_back(note);
        note = prefix;
      }
      note += " " + text.substr(at, item_room);
    }
  }
  fit.notes.push_back(note);
  return fit;
}

namespace {

// One annotation of the record's own: a beat's label or a rhythm change.
struct edf_event {
  long long onset;  // EDFlib's 100 us units
  std::string text;
};

std::string label_of_lead(const record_header& header, std::size_t lead) {
  return "ECG " + (header.leads.empty() ? std::string("II") : header.leads[lead]);
}

void describe_signals(const edf_handle& edf, const record_header& header, int per_record,
                      const std::vector<edf_physical_range>& ranges) {
  const int h = edf.get();
  const auto duration =
      static_cast<int>(std::lround(per_record * edf_time_units_per_s / header.rate));
  edf.check(edf_set_datarecord_duration(h, duration), "set the record duration");
  for (std::size_t j = 0; j < ranges.size(); ++j) {
    const int s = static_cast<int>(j);
    edf.check(edf_set_samplefrequency(h, s, per_record), "set the sample rate");
    edf.check(edf_set_digital_minimum(h, s, edf_digital_min), "set the digital minimum");
    edf.check(edf_set_digital_maximum(h, s, edf_digital_max), "set the digital maximum");
    edf.check(edf_set_physical_minimum(h, s, as_written_exactly(ranges[j].min_mv)),
              "set the physical minimum");
    edf.check(edf_set_physical_maximum(h, s, as_written_exactly(ranges[j].max_mv)),
              "set the physical maximum");
    edf.check(edf_set_label(h, s, label_of_lead(header, j).c_str()), "set the label");
    edf.check(edf_set_physical_dimension(h, s, "mV"), "set the physical dimension");
    edf.check(edf_set_transducer(h, s, "none (synthetic)"), "set the transducer");
  }
  edf.check(edf_set_equipment(h, "dalvo"), "set the equipment");
  const record_start& t = header.start;
  edf.check(edf_set_startdatetime(h, t.year, t.month, t.day, t.hour, t.minute, t.second),
            "set the start date and time (EDF+ takes 1985 to 2084)");
}

// An EDF+ file block by block: the frames are kept (frame_store) and the
// events noted as they come; at finish, when the ranges that cover every
// sample are known, EDFlib writes the file data record by data record.
class edf_encoder : public record_sink {
 public:
  edf_encoder(file_set& out, const std::string& path) : out_(out), path_(path) {}

  void begin(const record_header& header) override {
    header_ = header;
    per_record_ = edf_record_samples_for(header.rate);
    if (per_record_ == 0) {
      char rate[32];
      std::snprintf(rate, sizeof rate, "%g", header.rate);
      throw record_error(
          path_, std::string("EDF needs a whole number of samples per second, not ") + rate);
    }
    file_ = &out_.add(path_);
    const std::string temp = file_->temporary_path();
    const auto slash = temp.find_last_of('/');
    frames_.emplace(header.lead_count(), path_,
                    slash == std::string::npos ? std::string(".") : temp.substr(0, slash + 1));
  }

  void put(const record_block& block) override {
    frames_->append(block.frames);
    std::size_t r = 0;
    for (const fiducial& f : block.fiducials) {
      if (f.kind != wave::r) continue;
      const long long onset = onset_of(f.sample);
      // At one onset the rhythm comes before the beat it starts with.
      for (; r < block.rhythm.size() && onset_of(block.rhythm[r].sample) <= onset; ++r)
        events_.push_back({onset_of(block.rhythm[r].sample), rhythm_text(block.rhythm[r])});
      events_.push_back({onset, std::string(1, beat_letter(f.type))});
    }
    for (; r < block.rhythm.size(); ++r)
      events_.push_back({onset_of(block.rhythm[r].sample), rhythm_text(block.rhythm[r])});
  }

  void finish() override {
    const std::uint64_t frames = frames_->frame_count();
    if (frames == 0) throw record_error(path_, "no samples to store");
    const edf_settings_fit settings = edf_fit_settings(header_.description);
    const long records = static_cast<long>((frames + static_cast<std::uint64_t>(per_record_) - 1) /
                                           static_cast<std::uint64_t>(per_record_));
    // EDFlib stores one annotation per data record and annotation signal, and
    // drops the rest without a word.
    const std::size_t annotations = events_.size() + 1 + settings.notes.size();
    const long annotation_signals = std::max(
        1L, static_cast<long>((annotations + records - 1) / static_cast<std::size_t>(records)));
    if (annotation_signals > max_annotation_signals)
      throw record_error(path_, "too many annotations for EDF+ (" + std::to_string(annotations) +
                                    " in " + std::to_string(records) + " data records)");
    const std::size_t leads = frames_->lead_count();
    std::vector<edf_physical_range> ranges;
    for (std::size_t j = 0; j < leads; ++j) {
      const double lo = frames_->min_of(j), hi = frames_->max_of(j);
      ranges.push_back(edf_range_for(std::span<const double>(std::vector<double>{lo, hi})));
    }

    const std::lock_guard lock(edflib_mutex());
    edf_handle edf(file_->temporary_path(), path_, static_cast<int>(leads));
    describe_signals(edf, header_, per_record_, ranges);
    if (annotation_signals > 1)
      edf.check(
          edf_set_number_of_annotation_signals(edf.get(), static_cast<int>(annotation_signals)),
          "set the number of annotation signals");
    edf.check(edf_set_recording_additional(edf.get(), settings.field.c_str()),
              "set the recording description");
    write_data_records(edf, ranges);
    for (const std::string& note : settings.notes)
      edf.check(edfwrite_annotation_utf8(edf.get(), 0, -1, note.c_str()),
                "write the settings annotation");
    for (const edf_event& e : events_)
      edf.check(edfwrite_annotation_utf8(edf.get(), e.onset, -1, e.text.c_str()),
                "write an annotation");
    // The padding starts at frames / rate; the mark goes to the first 100 us
    // tick inside it.
    const auto end = static_cast<long long>(
        std::ceil(static_cast<double>(frames) / header_.rate * annotation_units_per_s));
    edf.check(edfwrite_annotation_utf8(edf.get(), end, -1, edf_end_annotation),
              "write the end-of-signal annotation");
    edf.close();
    file_->expect_size(size_promised_by_header(file_->temporary_path(), path_, records));
    file_->finish();
  }

 private:
  long long onset_of(std::int64_t sample) const {
    return std::llround(static_cast<double>(sample) * annotation_units_per_s / header_.rate);
  }

  // Data record by data record, each lead's samples in turn; the last
  // record padded with the last frame.
  void write_data_records(const edf_handle& edf, const std::vector<edf_physical_range>& ranges) {
    const std::size_t leads = ranges.size();
    const auto per_record = static_cast<std::size_t>(per_record_);
    std::vector<short> digital(per_record);
    frames_->read_back(per_record * 64, [&](std::span<const double> chunk) {
      const std::size_t chunk_frames = chunk.size() / leads;
      for (std::size_t first = 0; first < chunk_frames; first += per_record) {
        const std::size_t n = std::min(per_record, chunk_frames - first);
        for (std::size_t j = 0; j < leads; ++j) {
          for (std::size_t i = 0; i < per_record; ++i) {
            const std::size_t frame = first + std::min(i, n - 1);
            digital[i] = edf_digital_value(chunk[frame * leads + j], ranges[j]);
          }
          edf.check(edfwrite_digital_short_samples(edf.get(), digital.data()), "write a record");
        }
      }
    });
  }

  file_set& out_;
  std::string path_;
  record_header header_;
  int per_record_ = 0;
  whole_file* file_ = nullptr;
  std::optional<frame_store> frames_;
  std::vector<edf_event> events_;
};

}  // namespace

std::unique_ptr<record_sink> edf_sink(file_set& out, const std::string& path) {
  return std::make_unique<edf_encoder>(out, path);
}

}  // namespace dalvo
