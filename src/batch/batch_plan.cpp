// Planning a batch job: variations, the CSV of settings, names and shards.
#include "batch/batch_plan.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/text_fields.h"

namespace dalvo::batch {
namespace {

// A decimal number as an integer count of 10^-decimals: "-0.25" -> (-25, 2).
struct decimal {
  std::int64_t units = 0;
  // How many digits stood after the point, trailing zeros included, so "1.50" is (150, 2);
  // parse_decimal lets this reach 15 at most.
  int decimals = 0;
};

// Reads an optional sign, digits and at most one point by hand, with no floating point on the way.
// An exponent, a space, a second point or a text without digits gives nothing, while ".5" and "5."
// are accepted.
std::optional<decimal> parse_decimal(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  decimal d;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      // Tested before the multiplication: up to this bound, units * 10 + 9 still fits in 64 bits.
      // A number with too many digits is refused rather than rounded.
      if (d.units > (INT64_MAX - 9) / 10 || d.decimals >= 15) return std::nullopt;
      d.units = d.units * 10 + (c - '0');
      if (point) ++d.decimals;
      digits = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  if (negative) d.units = -d.units;
  return d;
}

// Rewrites a number with more decimals so that it can be compared with and added to others of the
// same scale: (5, 1) at 3 decimals is 500. A number that already has more decimals than asked
// comes back unchanged, so callers pass the largest count in use.
std::int64_t scaled(decimal d, int decimals) {
  for (int i = d.decimals; i < decimals; ++i) d.units *= 10;
  return d.units;
}

// The way back from a scaled count to the shortest text: the sign is set aside, the point
// inserted, and trailing zeros dropped, so (50, 2) gives "0.5" and (100, 2) gives "1".
std::string decimal_text(std::int64_t units, int decimals) {
  const bool negative = units < 0;
  std::string digits = std::to_string(negative ? -units : units);
  if (decimals > 0) {
    // Pads until one digit is left before the point: 5 at 2 decimals becomes "005" and then
    // "0.05".
    if (digits.size() <= static_cast<std::size_t>(decimals)) {
      digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - static_cast<std::size_t>(decimals), ".");
    while (digits.back() == '0') digits.pop_back();
    // Reached when all the decimals were zeros; the loop above stops at the point, so zeros of the
    // whole part stay.
    if (digits.back() == '.') digits.pop_back();
  }
  return negative ? "-" + digits : digits;
}

// Beyond this a variation is surely a typing error, and the job would not
// fit in a manifest anyone reads.
constexpr std::int64_t max_values = 10'000'000;

// Brings start, stop and step to one common scale and counts in integers, so no rounding error
// builds up. For 0:1:0.25 the scale is 2 and the count runs 0, 25, 50, 75, 100, giving 0, 0.25,
// 0.5, 0.75, 1. The caller has seen a ':' in the range, so there are at least two parts.
std::vector<std::string> expand_range(const std::string& option, const std::string& range) {
  const auto parts = split_field_copies(range, ':');
  std::vector<std::optional<decimal>> numbers;
  for (const auto& p : parts) numbers.push_back(parse_decimal(p));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!numbers[i]) {
      throw batch_error("--vary " + option + ": '" + parts[i] + "' is not a decimal number");
    }
  }
  if (parts.size() > 3) throw batch_error("--vary " + option + ": a range is START:STOP[:STEP]");
  const decimal step = parts.size() == 3 ? *numbers[2] : decimal{1, 0};
  int decimals = std::max(numbers[0]->decimals, numbers[1]->decimals);
  decimals = std::max(decimals, step.decimals);
  const std::int64_t start = scaled(*numbers[0], decimals), stop = scaled(*numbers[1], decimals),
                     by = scaled(step, decimals);
  if (by <= 0) throw batch_error("--vary " + option + ": the step must be positive");
  if (stop < start) throw batch_error("--vary " + option + ": the range ends before it starts");
  // The range holds (stop - start) / by + 1 values, hence >= and not >. It is tested before the
  // list is built, so that a mistyped step does not fill the memory first.
  if ((stop - start) / by >= max_values) {
    throw batch_error("--vary " + option + ": more than " + std::to_string(max_values) + " values");
  }
  std::vector<std::string> values;
  // A stop that the steps miss is left out: 0:1:0.3 ends at 0.9.
  for (std::int64_t v = start; v <= stop; v += by) values.push_back(decimal_text(v, decimals));
  return values;
}

std::string cell_context(const std::string& path, std::size_t line) {
  return path + ":" + std::to_string(line) + ": ";
}

// Columns a manifest has beside the settings.
// Columns a manifest has beside the settings: its own and the counts of
// beat labels (n_N, n_V, ...) and seconds of rhythms (s_sinus, ...).
bool is_manifest_column(std::string_view name) {
  // A setting wins over the prefixes below: if the table has a name starting with n_ or s_, its
  // column is read and not ignored.
  if (find_setting(name) != nullptr) return false;
  return name == "index" || name == "name" || name == "nsamples" || name == "nbeats" ||
         name == "sha256" || name.starts_with("n_") || name.starts_with("s_");
}

// Catches settings that are each valid but not together, which set_setting on one value cannot
// see. The message carries the whole description because the fault may lie in a base value that
// the user did not vary.
void check_together(const planned_record& r, const std::string& where) {
  if (auto why = check_settings(r.settings)) {
    throw batch_error(where + "record " + std::to_string(r.index) + " (" +
                      describe_settings(r.settings) + "): " + *why);
  }
}

}  // namespace

// Splits the option at its first '=', finds the setting, and lets the setting's kind decide how
// the values are separated. Rules between settings are left to plan_variations, which knows the
// full combinations.
variation parse_variation(std::string_view text) {
  const std::string option(text);
  const auto eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == text.size()) {
    throw batch_error("--vary " + option + ": NAME=START:STOP[:STEP] or NAME=V1,V2,... expected");
  }
  variation v;
  v.name = std::string(text.substr(0, eq));
  std::replace(v.name.begin(), v.name.end(), '-', '_');  // as the option spells it
  if (find_setting(v.name) == nullptr) {
    throw batch_error("--vary " + option + ": unknown setting '" + v.name + "'");
  }
  const std::string values(text.substr(eq + 1));
  const setting_def& row = *find_setting(v.name);
  if (values_hold_commas(row)) {
    v.values = split_field_copies(values, ';');
  } else {
    if (values.find(';') != std::string::npos) {
      throw batch_error("--vary " + option + ": the values of " + v.name +
                        " are separated by ',' (only settings whose values hold commas take ';')");
    }
    // Only settings that are not text have ranges; in a text value a ':' is part of the value and
    // stays as it is.
    v.values = row.kind != setting_kind::text && values.find(':') != std::string::npos
                   ? expand_range(option, values)
                   : split_field_copies(values, ',');
  }
  // Each value is tried on a scratch set of settings, so a bad one is reported before any record
  // is planned. plan_variations relies on this and does not look at the result of set_setting
  // again.
  synth_settings probe;
  for (const auto& value : v.values) {
    if (auto why = set_setting(probe, v.name, value)) {
      std::string hint;
      if (values_hold_commas(row) && values.find(';') == std::string::npos &&
          values.find(',') != std::string::npos)
        hint = " (the values of " + v.name + " hold commas: separate them by ';')";
      throw batch_error("--vary " + option + ": " + *why + hint);
    }
  }
  return v;
}

bool values_hold_commas(const setting_def& row) {
  return row.kind == setting_kind::text &&
         (row.value_name.find(',') != std::string_view::npos || row.value_name == "LIST");
}

std::vector<planned_record> plan_variations(const synth_settings& base,
                                            const std::vector<variation>& variations) {
  // Without this the later variation would overwrite the earlier one in each record, and the
  // product would hold the same records several times.
  for (std::size_t i = 0; i < variations.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (variations[i].name == variations[j].name) {
        throw batch_error("--vary: " + variations[i].name +
                          " is varied twice (give all its values in one --vary)");
      }
    }
  }
  std::int64_t count = 1;
  for (const auto& v : variations) {
    count *= static_cast<std::int64_t>(v.values.size());
    // Tested after each factor, so the product is stopped as soon as it passes the limit, before
    // the reserve below asks for memory.
    if (count > max_values) {
      throw batch_error("--vary: more than " + std::to_string(max_values) + " records");
    }
  }
  std::vector<planned_record> records;
  records.reserve(static_cast<std::size_t>(count));
  // For hr=40,50 and seed=1,2,3 the positions run (0,0), (0,1), (0,2), (1,0), (1,1), (1,2):
  // records 1 to 3 have hr 40, records 4 to 6 have hr 50. With no variations the count stays 1 and
  // the single record is the base.
  std::vector<std::size_t> at(variations.size(), 0);  // an odometer, last digit fastest
  for (std::int64_t index = 1; index <= count; ++index) {
    planned_record r{index, base};
    for (std::size_t i = 0; i < variations.size(); ++i) {
      set_setting(r.settings, variations[i].name, variations[i].values[at[i]]);  // checked
    }
    check_together(r, "--vary: ");
    records.push_back(std::move(r));
    // A position that runs out returns to 0 and carries into the one on its left; the first that
    // does not run out ends the carry.
    for (std::size_t i = variations.size(); i-- > 0;) {
      if (++at[i] < variations[i].values.size()) break;
      at[i] = 0;
    }
  }
  return records;
}

std::vector<planned_record> plan_from_csv(const synth_settings& base, const std::string& path) {
  std::error_code ec;
  // Asked first because on Linux a directory can be opened as a stream and fails only on reading,
  // which would be reported as an empty file.
  if (std::filesystem::is_directory(path, ec)) {
    throw batch_error("cannot read '" + path + "': it is a directory (a CSV file is expected)");
  }
  std::ifstream in(path);
  if (!in) throw batch_error("cannot read '" + path + "': " + std::strerror(errno));
  std::string line;
  if (!std::getline(in, line)) throw batch_error("'" + path + "' is empty");
  // A spreadsheet's UTF-8 export may start with a byte-order mark.
  if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
  auto strip_cr = [](std::string& s) {
    // std::getline drops only the line feed. In a file with CRLF endings the last column's name
    // would otherwise end in a carriage return and match no setting.
    if (!s.empty() && s.back() == '\r') s.pop_back();
  };
  strip_cr(line);
  const auto header_cells = csv_cells(line);
  if (!header_cells) throw batch_error(cell_context(path, 1) + "a quote is left open");
  const auto& header = *header_cells;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string& name = header[i];
    if (!is_manifest_column(name) && find_setting(name) == nullptr) {
      throw batch_error(cell_context(path, 1) + "unknown setting '" + name + "' in the header");
    }
    // Looks only at the columns before this one; ignored manifest columns may not repeat either.
    if (std::find(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(i), name) !=
        header.begin() + static_cast<std::ptrdiff_t>(i)) {
      throw batch_error(cell_context(path, 1) + "'" + name + "' is named twice in the header");
    }
  }
  std::vector<planned_record> records;
  // The counter advances for blank lines too, so that errors give the line as an editor shows it.
  for (std::size_t number = 2; std::getline(in, line); ++number) {
    strip_cr(line);
    if (line.empty()) continue;
    const auto parsed = csv_cells(line);
    if (!parsed) throw batch_error(cell_context(path, number) + "a quote is left open");
    const auto& cells = *parsed;
    if (cells.size() != header.size()) {
      throw batch_error(cell_context(path, number) + std::to_string(cells.size()) +
                        " cells where the header has " + std::to_string(header.size()));
    }
    // Numbered by the records kept so far, not by the line, so blank lines leave no gap in the
    // indexes.
    planned_record r{static_cast<std::int64_t>(records.size()) + 1, base};
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (cells[i].empty() || is_manifest_column(header[i])) continue;
      if (auto why = set_setting(r.settings, header[i], cells[i])) {
        throw batch_error(cell_context(path, number) + *why);
      }
    }
    check_together(r, cell_context(path, number));
    records.push_back(std::move(r));
  }
  // The loop ends in the same way at the end of the file and on a read error; without this test a
  // half-read file would pass for a shorter job.
  if (in.bad()) throw batch_error("cannot read '" + path + "'");
  if (records.empty()) throw batch_error("'" + path + "' names no record");
  return records;
}

// A small state machine, inside or outside quotes. The cell "a,""b""" with its outer quotes reads
// as a,"b". There is at least one cell: an empty line gives one empty cell, and a trailing comma
// adds an empty last one.
std::optional<std::vector<std::string>> csv_cells(std::string_view line) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        cells.back() += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        cells.back() += '"';
        // Skips the second quote of the pair, which would otherwise close the cell.
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  if (quoted) return std::nullopt;
  return cells;
}

std::string csv_cell(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string cell = "\"";
  for (const char c : text) {
    // A quote is doubled, so a"b is written as "a""b" and csv_cells turns it back.
    if (c == '"') cell += '"';
    cell += c;
  }
  return cell + "\"";
}

// The width follows from the count and not from the index, so all names of a job are equally long
// and sort in index order: index 7 is rec000007 among 500 records and rec0000007 among 1000000.
std::string record_name(std::int64_t index, std::int64_t count) {
  const std::size_t width = std::max<std::size_t>(6, std::to_string(count).size());
  std::string digits = std::to_string(index);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return "rec" + digits;
}

shard parse_shard(std::string_view text) {
  const std::string option(text);
  const auto slash = text.find('/');
  shard s;
  auto whole = [&](std::string_view part, std::int64_t& into) {
    // std::from_chars takes neither spaces nor a plus sign, and the end test refuses trailing
    // characters, as in "1/4x". A minus sign does parse, which is why the range is tested
    // separately.
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), into);
    return ec == std::errc() && end == part.data() + part.size() && !part.empty();
  };
  if (slash == std::string_view::npos || !whole(text.substr(0, slash), s.k) ||
      !whole(text.substr(slash + 1), s.m) || s.m < 1 || s.k < 0 || s.k >= s.m) {
    throw batch_error("--shard " + option + ": K/M with 0 <= K < M expected");
  }
  return s;
}

}  // namespace dalvo::batch
