// A reader for the reference-run files: not a general JSON parser, just
// enough to find each known key after its section key, which the fixed layout
// of these files allows.
#include "support/golden_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace dalvo::test {
namespace {

// Pulls the recorded values out of a golden file by walking forward through its text with one
// shared position. load_golden reads the whole file into a cursor, then alternates a seek to a key
// with a read of the value behind it. Because the search never goes back, keys must be asked for
// in the order the file has them. A missing key fails the test but leaves the position alone, and
// reading goes on. The two hex functions at the end turn computed values into the text form that
// the files hold.
class cursor {
 public:
  explicit cursor(std::string text) : text_(std::move(text)) {}

  // Moves just past `"key":` found after the current position.
  bool seek(const std::string& key) {
    const auto at = text_.find('"' + key + "\":", pos_);
    if (at == std::string::npos) {
      ADD_FAILURE() << "golden file lacks key " << key;
      return false;
    }
    // The 3 counts the two quotes and the colon: for flo it skips the 6 characters of "flo":. The
    // quotes also keep a search for rr from stopping at rrpc or rrlen.
    pos_ = at + key.size() + 3;
    return true;
  }
  double number() {
    skip_space();
    char* end = nullptr;
    const double v = std::strtod(text_.c_str() + pos_, &end);
    pos_ = static_cast<std::size_t>(end - text_.c_str());
    return v;
  }
  std::string string() {
    const auto open = text_.find('"', pos_);
    const auto close = text_.find('"', open + 1);
    pos_ = close + 1;
    return text_.substr(open + 1, close - open - 1);
  }
  std::vector<std::string> strings() {
    std::vector<std::string> out;
    // The list ends at the first closing bracket, so its strings must not contain one. An empty
    // list gives an empty vector.
    const auto end = text_.find(']', pos_);
    while (text_.find('"', pos_) < end) out.push_back(string());
    pos_ = end + 1;
    return out;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n')) ++pos_;
  }
  std::string text_;
  std::size_t pos_ = 0;
};

// Every stage uses the same inner keys, so the stage's own name is sought first to reach the right
// set.
golden_stage read_stage(cursor& c, const std::string& name) {
  golden_stage s;
  c.seek(name);
  c.seek("places");
  s.places = static_cast<std::uint64_t>(c.number());
  c.seek("sha256");
  s.sha256 = c.string();
  c.seek("first4_f64le");
  const auto first = c.strings();
  for (std::size_t i = 0; i < first.size() && i < 4; ++i) s.first4_f64le[i] = first[i];
  return s;
}

}  // namespace

golden_run load_golden(const std::string& name) {
  std::ifstream in(std::string(DALVO_GOLDEN_DIR) + "/" + name);
  if (!in) ADD_FAILURE() << "cannot read golden file " << name << " in " << DALVO_GOLDEN_DIR;
  std::stringstream text;
  text << in.rdbuf();
  cursor c(text.str());
  golden_run g;
  c.seek("hrmean");
  g.hrmean = c.number();
  c.seek("flo");
  g.flo = c.number();
  c.seek("fhi");
  g.fhi = c.number();
  c.seek("lfhfratio");
  g.lfhfratio = c.number();
  c.seek("rrlen");
  g.rrlen = static_cast<int>(c.number());
  c.seek("nsteps");
  g.nsteps = static_cast<int>(c.number());
  c.seek("nsamples");
  g.nsamples = static_cast<std::uint64_t>(c.number());
  c.seek("zmin");
  // The value is a quoted hex float, which strtod reads without decimal rounding: 0x1.8p+1 gives
  // 3.
  g.zmin = std::strtod(c.string().c_str(), nullptr);
  c.seek("zmax");
  g.zmax = std::strtod(c.string().c_str(), nullptr);
  g.rr = read_stage(c, "rr");
  g.rrpc = read_stage(c, "rrpc");
  g.z = read_stage(c, "z");
  c.seek("full_sha256");
  g.full_sha256 = c.string();
  c.seek("first722_f32hex");
  g.first722_f32hex = c.strings();
  return g;
}

// Shifting takes the lowest byte first whatever the host's byte order: 1.0 has the bits
// 3ff0000000000000 and gives 000000000000f03f. Each snprintf writes two digits and a terminator
// that the next one overwrites.
std::string f64le_hex(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  char out[17];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(out + 2 * i, 3, "%02x", static_cast<unsigned>((bits >> (8 * i)) & 0xff));
  }
  return out;
}

std::string f32le_hex(double v) {
  const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
  char out[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(out + 2 * i, 3, "%02x", static_cast<unsigned>((bits >> (8 * i)) & 0xff));
  }
  return out;
}

}  // namespace dalvo::test
