// annotation_reader: beats from MIT-format annotation files and from CSV.
#include "records/annotation_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <tuple>
#include <utility>

#include "records/file_extension.h"

namespace dalvo {
namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw annotation_error("cannot read '" + path + "': " + why);
}

std::string whole_file_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse(path, std::strerror(errno));
  // A directory opens, and reads as an empty file would.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) refuse(path, "it is a directory");
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) refuse(path, std::strerror(errno));
  return all.str();
}

// MIT format: 16-bit little-endian words, the code in the top 6 bits and a
// number in the low 10; the pseudo-codes 59 to 63 carry long intervals and
// the fields of the annotation before them.
constexpr int code_skip = 59;
constexpr int code_num = 60;
constexpr int code_sub = 61;
constexpr int code_chn = 62;
constexpr int code_aux = 63;

std::vector<beat_mark> read_mit(const std::string& path, const std::string& bytes) {
  std::vector<beat_mark> beats;
  const auto word_at = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  std::int64_t time = 0;
  std::size_t at = 0;
  while (true) {
    if (at + 2 > bytes.size()) refuse(path, "it ends without the end mark of an annotation file");
    const unsigned word = word_at(at);
    at += 2;
    const int code = static_cast<int>(word >> 10);
    const unsigned number = word & 0x3ff;
    if (code == 0 && number == 0) break;
    if (code == code_skip) {
      if (at + 4 > bytes.size()) refuse(path, "it ends inside a long interval");
      const auto high = static_cast<std::uint32_t>(word_at(at));
      const auto low = static_cast<std::uint32_t>(word_at(at + 2));
      time += static_cast<std::int32_t>(high << 16 | low);
      at += 4;
    } else if (code == code_aux) {
      at += number + (number & 1u);
      if (at > bytes.size()) refuse(path, "it ends inside an annotation's text");
    } else if (code == code_num || code == code_sub || code == code_chn) {
      // fields of the annotation before; a beat is a beat whatever they say
    } else if (code == 0) {
      refuse(path, "it is not a WFDB annotation file (a word of code 0 at byte " +
                       std::to_string(at - 2) + ")");
    } else {
      time += number;
      if (const auto label = wfdb_beat_label(code)) beats.push_back({time, *label});
    }
    if (time < 0) refuse(path, "an annotation lies before the record's start");
  }
  return beats;
}

// Blanks (and a line's CR) around a cell are no part of it.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \r") - first + 1);
}

// A quoted cell's text from its opening quote at `at` ("N", a doubled
// quote inside for a quote), and where it ends; nothing when the quote is
// never closed.
std::optional<std::pair<std::string, std::size_t>> quoted_cell(std::string_view line,
                                                               std::size_t at) {
  std::string cell;
  for (++at; at < line.size(); ++at) {
    if (line[at] != '"') {
      cell += line[at];
    } else if (at + 1 < line.size() && line[at + 1] == '"') {
      cell += '"';
      ++at;
    } else {
      return std::pair{std::move(cell), at + 1};
    }
  }
  return std::nullopt;
}

// The cells of a CSV line, with quotes as spreadsheets and R write them. A
// quote that is never closed is a cell's own text: the comment
// annotation's letter is a quote.
std::vector<std::string> split_csv_line(std::string_view line) {
  std::vector<std::string> cells;
  std::size_t at = 0;
  while (true) {
    while (at < line.size() && line[at] == ' ') ++at;
    std::string cell;
    if (at < line.size() && line[at] == '"') {
      if (auto quoted = quoted_cell(line, at)) std::tie(cell, at) = std::move(*quoted);
    }
    const std::size_t comma = line.find(',', at);
    cell += trimmed(line.substr(at, comma == std::string_view::npos ? line.npos : comma - at));
    cells.push_back(std::move(cell));
    if (comma == std::string_view::npos) return cells;
    at = comma + 1;
  }
}

std::optional<std::size_t> column(const std::vector<std::string>& header, const char* name) {
  const auto it = std::find(header.begin(), header.end(), name);
  if (it == header.end()) return std::nullopt;
  return static_cast<std::size_t>(it - header.begin());
}

std::vector<beat_mark> read_csv(const std::string& path, const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) refuse(path, "it is empty (a CSV needs a header with 'sample')");
  if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
  const std::vector<std::string> header = split_csv_line(line);
  const auto sample_col = column(header, "sample");
  if (!sample_col) refuse(path, "its header has no 'sample' column");
  const auto label_col = column(header, "label");
  const auto wave_col = column(header, "wave");
  std::vector<beat_mark> beats;
  for (int row = 2; std::getline(in, line); ++row) {
    if (line.empty() || line == "\r") continue;
    const std::vector<std::string> f = split_csv_line(line);
    const auto at_row = " on line " + std::to_string(row);
    if (f.size() != header.size()) refuse(path, "a row of another length than the header" + at_row);
    if (wave_col && f[*wave_col] != "R") continue;
    const std::string& s = f[*sample_col];
    std::size_t used = 0;
    long long sample = -1;
    try {
      sample = std::stoll(s, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != s.size() || sample < 0) {
      refuse(path, "'" + s + "' is not a sample number" + at_row);
    }
    char label = 'N';
    if (label_col) {
      const std::string& l = f[*label_col];
      if (l.size() != 1) refuse(path, "'" + l + "' is not a beat label" + at_row);
      label = l[0];
    }
    if (is_non_beat_mnemonic(label)) continue;
    beats.push_back({sample, label});
  }
  return beats;
}

}  // namespace

std::optional<char> wfdb_beat_label(int code) {
  // The beats of the code list: 1 to 13, 25 (B, bundle branch block beat
  // unspecified), 30 (?, a beat in a learning period), 34 (e, atrial
  // escape), 35 (n, supraventricular escape), 38 (f, paced fusion) and 41
  // (r, an R-on-T premature ventricular beat).
  constexpr char labels[] = "\0NLRaVFJASEj/Q";
  if (code >= 1 && code <= 13) return labels[code];
  switch (code) {
    case 25:
      return 'B';
    case 30:
      return '?';
    case 34:
      return 'e';
    case 35:
      return 'n';
    case 38:
      return 'f';
    case 41:
      return 'r';
    default:
      return std::nullopt;
  }
}

bool is_non_beat_mnemonic(char label) {
  // The other annotations of the code list, by their letters: signal
  // quality, artefact, ST and T changes, systole, diastole, comment,
  // measurement, P, T and U peaks, pacer spike, rhythm change, flutter wave,
  // flutter/fibrillation on and off, link, blocked P, wave onset and end.
  constexpr std::string_view non_beats = "~|sT*D\"=p^t+u![]@x()";
  return non_beats.find(label) != std::string_view::npos;
}

std::vector<beat_mark> read_beats(const std::string& path) {
  return beats_of(path, whole_file_of(path));
}

std::vector<beat_mark> beats_of(const std::string& path, const std::string& bytes) {
  std::vector<beat_mark> beats =
      lower_extension(path) == "csv" ? read_csv(path, bytes) : read_mit(path, bytes);
  // A CSV's rows may come in any order, and a long interval of an MIT file
  // may step back in time; the matching goes through the beats in order.
  std::stable_sort(beats.begin(), beats.end(),
                   [](const beat_mark& a, const beat_mark& b) { return a.sample < b.sample; });
  return beats;
}

std::optional<double> record_rate_beside(const std::string& annotation_path) {
  const std::size_t slash = annotation_path.find_last_of('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = annotation_path.find('.', name_start);
  if (dot == std::string::npos || dot == name_start) return std::nullopt;
  const std::string header = annotation_path.substr(0, dot) + ".hea";
  std::ifstream in(header);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // NAME[/SEGMENTS] NSIG [FS[/COUNTER[(BASE)]] [NSAMP ...]]
    std::istringstream fields(line);
    std::string name, signals, rate;
    fields >> name >> signals >> rate;
    if (rate.empty()) {
      throw annotation_error("cannot read '" + header +
                             "': its record line gives no sampling rate");
    }
    rate = rate.substr(0, rate.find_first_of("/("));
    std::size_t used = 0;
    double hz = 0.0;
    try {
      hz = std::stod(rate, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != rate.size() || !(hz > 0.0)) {
      throw annotation_error("cannot read '" + header + "': '" + rate + "' is not a sampling rate");
    }
    return hz;
  }
  throw annotation_error("cannot read '" + header + "': it has no record line");
}

}  // namespace dalvo
