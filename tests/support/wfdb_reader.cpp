// wfdb_reader: WFDB headers, format-16 signals and MIT annotation files.
#include "support/wfdb_reader.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dalvo::test {
namespace {

std::string bytes_of(const std::string& path) {
  // Binary mode and an explicit check of the open: an absent file must not pass for an empty
  // record.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// "GAIN(BASELINE)/UNITS", each part optional after the gain.
void parse_gain(const std::string& field, wfdb_signal_line& s) {
  std::size_t used = 0;
  // stod stores in used how many characters the number took. For "200(-12)/mV" that is 3, which
  // leaves "(-12)/mV" for the parts below.
  s.gain = std::stod(field, &used);
  std::string rest = field.substr(used);
  if (!rest.empty() && rest[0] == '(') {
    const auto close = rest.find(')');
    if (close == std::string::npos) throw std::runtime_error("bad gain field " + field);
    // close counts from the opening bracket at index 0, so "(-12)/mV" has close = 4 and the number
    // is the 3 characters from index 1. Without brackets the baseline stays 0.
    s.baseline = std::stoi(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
  }
  if (!rest.empty() && rest[0] == '/') s.units = rest.substr(1);
}

}  // namespace

wfdb_header read_wfdb_header(const std::string& path) {
  std::istringstream in(bytes_of(path));
  wfdb_header h;
  // The first line that is neither blank nor a comment is the record line; each such line after it
  // describes one signal.
  bool have_record_line = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '#') {
      h.comments.push_back(line.size() > 2 && line[1] == ' ' ? line.substr(2) : line.substr(1));
      continue;
    }
    if (line.empty()) continue;
    std::istringstream fields(line);
    if (!have_record_line) {
      if (!(fields >> h.name >> h.signals >> h.frequency >> h.samples))
        throw std::runtime_error("bad record line: " + line);
      have_record_line = true;
      continue;
    }
    wfdb_signal_line s;
    std::string gain;
    if (!(fields >> s.file >> s.format >> gain >> s.adc_resolution >> s.adc_zero >>
          s.initial_value >> s.checksum >> s.block_size))
      throw std::runtime_error("bad signal line: " + line);
    parse_gain(gain, s);
    // The description is the rest of the line, inner spaces included, so it is taken with getline
    // and not with >>.
    std::getline(fields >> std::ws, s.description);
    h.signal_lines.push_back(s);
  }
  if (!have_record_line) throw std::runtime_error("no record line in " + path);
  return h;
}

std::vector<std::int16_t> read_format16(const std::string& path) {
  const std::string bytes = bytes_of(path);
  if (bytes.size() % 2 != 0) throw std::runtime_error("odd length of " + path);
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const unsigned lo = static_cast<unsigned char>(bytes[i]);
    const unsigned hi = static_cast<unsigned char>(bytes[i + 1]);
    // The low byte comes first. The bytes 38 ff give 0xff38, which as a signed 16-bit value is
    // -200. Going through unsigned char keeps a byte above 7f from spreading its sign into the
    // other half.
    samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))));
  }
  return samples;
}

std::vector<wfdb_annotation> read_mit_annotations(const std::string& path) {
  const std::string bytes = bytes_of(path);
  std::size_t at = 0;
  auto next_word = [&]() -> unsigned {
    // The length check comes before the read, so a file cut short ends in an exception and not in
    // a read past the buffer.
    if (at + 2 > bytes.size()) throw std::runtime_error(path + " ends without the end word");
    const unsigned w = static_cast<unsigned char>(bytes[at]) |
                       (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8);
    at += 2;
    return w;
  };
  std::vector<wfdb_annotation> all;
  long long time = 0;
  // num and chan persist: a value set once also goes into the annotations that follow. sub has no
  // such variable and starts at 0 for each annotation.
  int num = 0, chan = 0;
  for (;;) {
    const unsigned w = next_word();
    // The upper six bits are the code and the lower ten the number: 0x0412 is code 1 with number
    // 18.
    const int code = static_cast<int>(w >> 10);
    const int number = static_cast<int>(w & 0x3ff);
    if (code == 0 && number == 0) break;
    switch (code) {
      case 59: {  // SKIP: a 32-bit interval, high word first
        const unsigned high = next_word();
        const unsigned low = next_word();
        // The cast to a signed type allows steps back: the words ffff and fffe add -2. No
        // annotation is stored here; the next one adds its own number to the moved time.
        time += static_cast<std::int32_t>((high << 16) | low);
        break;
      }
      case 60:
        num = number;
        // The modifier words follow the annotation they belong to, so they change the last one
        // stored.
        if (!all.empty()) all.back().num = number;
        break;
      case 61:
        if (!all.empty()) all.back().sub = number;
        break;
      case 62:
        chan = number;
        if (!all.empty()) all.back().chan = number;
        break;
      case 63: {
        if (all.empty()) throw std::runtime_error(path + ": AUX before any annotation");
        const std::size_t n = static_cast<std::size_t>(number);
        if (at + n > bytes.size()) throw std::runtime_error(path + ": AUX beyond the end");
        all.back().aux = bytes.substr(at, n);
        // An odd-length text is followed by one padding byte, so 3 characters advance by 4 and the
        // next word starts at an even offset.
        at += n + (n % 2);
        break;
      }
      default:
        // Times are stored as differences: the numbers 18 and 200 in a row give the samples 18 and
        // 218.
        time += number;
        all.push_back({time, code, num, 0, chan, {}});
    }
  }
  if (at != bytes.size()) throw std::runtime_error(path + ": bytes after the end word");
  return all;
}

}  // namespace dalvo::test
