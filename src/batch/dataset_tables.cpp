// dataset_tables: the journal read and appended, the manifest with its
// count columns, the npy array of a job.
#include "batch/dataset_tables.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>

#include "common/text_fields.h"
#include "records/npy_writer.h"
#include "records/whole_file.h"

namespace dalvo::batch {
namespace {

// Both writers of a journal put this line first, and read_journal compares it exactly, so any
// change to the text makes journals already on disk unreadable.
constexpr std::string_view journal_magic = "dalvo batch journal 1";

// The words of a journal field, separated by spaces; an empty field has none.
std::vector<std::string> words_of(const std::string& field) {
  return field.empty() ? std::vector<std::string>{} : split_field_copies(field, ' ');
}

// The inverse of parse_entry, which splits on these same tabs, spaces, ':' and '='. A record 7
// with eight N beats and 10 s of sinus gives "7", its files, "N=8", "sinus=10" and the core, with
// a tab between fields.
std::string entry_line(const journal_entry& e) {
  std::string line = std::to_string(e.index) + "\t";
  for (std::size_t i = 0; i < e.files.size(); ++i) {
    if (i) line += ' ';
    line += e.files[i].first + ":" + std::to_string(e.files[i].second.size) + ":" +
            e.files[i].second.sha256;
  }
  line += '\t';
  for (std::size_t i = 0; i < e.labels.size(); ++i) {
    if (i) line += ' ';
    line += e.labels[i].first + "=" + std::to_string(e.labels[i].second);
  }
  line += '\t';
  for (std::size_t i = 0; i < e.rhythms.size(); ++i) {
    if (i) line += ' ';
    line += e.rhythms[i].first + "=" + shortest_number_text(e.rhythms[i].second);
  }
  // The core comes last because the parser takes whatever follows the fourth tab as one piece. The
  // newline marks the entry as complete: read_journal ignores text without one.
  return line + "\t" + e.core + "\n";
}

// Gives nothing for a malformed line instead of throwing, so that read_journal can pass over it
// and keep the other entries.
std::optional<journal_entry> parse_entry(const std::string& line) {
  const auto fields = [&] {
    std::vector<std::string> f;
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
      const auto tab = line.find('\t', start);
      // Fewer than four tabs yields an empty list, which the check for five fields below turns
      // into a refusal.
      if (tab == std::string::npos) return std::vector<std::string>{};
      f.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    f.push_back(line.substr(start));
    return f;
  }();
  if (fields.size() != 5) return std::nullopt;
  journal_entry e;
  e.index = std::atoll(fields[0].c_str());
  for (const auto& file : words_of(fields[1])) {
    // Split from the right, so that a file name may itself hold a colon: in "a:b.csv:120:DIGEST"
    // the last colon precedes the digest, the one before it the size, and "a:b.csv" remains.
    const auto last = file.rfind(':');
    const auto mid = last == std::string::npos ? last : file.rfind(':', last - 1);
    // A SHA-256 digest is 64 hexadecimal digits. Only the length is checked here; a digest with
    // wrong characters simply matches no file later.
    if (mid == std::string::npos || file.size() - last - 1 != 64) return std::nullopt;
    // The size needs no cutting out, as strtoull stops by itself at the colon before the digest.
    e.files.push_back(
        {file.substr(0, mid),
         {std::strtoull(file.c_str() + mid + 1, nullptr, 10), file.substr(last + 1)}});
  }
  for (const auto& item : words_of(fields[2])) {
    const auto eq = item.find('=');
    if (eq == std::string::npos) return std::nullopt;
    e.labels.push_back({item.substr(0, eq), std::atoll(item.c_str() + eq + 1)});
  }
  for (const auto& item : words_of(fields[3])) {
    const auto eq = item.find('=');
    const auto seconds = eq == std::string::npos ? std::nullopt : parse_real(item.substr(eq + 1));
    if (!seconds) return std::nullopt;
    e.rhythms.push_back({item.substr(0, eq), *seconds});
  }
  e.core = fields[4];
  // The manifest row has to start with the entry's own index and a comma. The comma matters: index
  // 1 would otherwise accept a row starting "12,". Text that is no number reads as 0 and fails the
  // first test.
  if (e.index < 1 || e.core.rfind(fields[0] + ",", 0) != 0) return std::nullopt;
  return e;
}

std::string identity_line(const job_identity& id) {
  return "job " + id.fingerprint + " " + format_name(id.format) + " " + std::to_string(id.records) +
         "\n";
}

// Reads back what identity_line writes, word by word on white space, so neither the fingerprint
// nor the format name may contain a space.
std::optional<job_identity> parse_identity(const std::string& line) {
  std::istringstream in(line);
  std::string word, format;
  job_identity id;
  if (!(in >> word >> id.fingerprint >> format >> id.records) || word != "job") return std::nullopt;
  const auto f = dataset_format_named(format);
  if (!f || id.fingerprint.size() != 64) return std::nullopt;
  id.format = *f;
  return id;
}

// The whole of a file in the directory, never through a link.
std::optional<std::string> read_in(const dataset_dir& dir, const std::string& name) {
  unique_fd fd(::openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string all;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // Zero bytes is the end of the file, so an empty file gives an empty string, while a failed
    // open or read gives nothing and drops what was read so far.
    if (n == 0) return all;
    all.append(chunk, static_cast<std::size_t>(n));
  }
}

// Writes the staged files' contents and moves them into place together.
void write_whole(const dataset_dir& dir,
                 const std::vector<std::pair<std::string, std::string>>& files, durability sync) {
  std::vector<std::string> names;
  try {
    file_set set(sync);
    for (const auto& [name, bytes] : files) {
      set.add(dir.staged_path(name)).write(bytes);
      names.push_back(name);
    }
    // The whole set is committed before any name is published, so an error while writing leaves
    // the published files as they were.
    set.commit();
  } catch (const record_error& e) {
    // The error carries the staged path. Only its last component is kept, to report the file under
    // the dataset directory.
    const std::string file = std::filesystem::path(e.path()).filename().string();
    throw batch_error("cannot write '" + dir.path_of(file) + "': " + e.reason());
  }
  try {
    dir.publish(names);
  } catch (const record_error& e) {
    throw batch_error(e.what());
  }
  // New names live in the directory, which syncing the files' own data does not cover. With
  // caller_syncs this step is left out.
  if (sync == durability::each_file) (void)::fsync(dir.fd());
}

// Order of the count columns: the beat labels in the order of the common
// annotation code table, the rhythms as --rhythm lists them; anything else
// after them in text order.
constexpr std::string_view label_order = "NLRBaVFJASEj/Q";

// The set arrives in text order and the sort is stable, so names of equal rank, such as all those
// the ranking does not know, stay in text order.
template <class Rank>
std::vector<std::string> ordered(std::set<std::string> names, Rank rank) {
  std::vector<std::string> out(names.begin(), names.end());
  std::stable_sort(out.begin(), out.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  return out;
}

// The position in label_order, or its length for anything not in it: "V" ranks 5, while an
// unlisted letter (find gives npos, cut down by min) and any longer label rank 14, after the rest.
std::size_t label_rank(const std::string& label) {
  return label.size() == 1 ? std::min(label_order.find(label[0]), label_order.size())
                           : label_order.size();
}

// An unknown name leaves the search at the table's end, so its rank is the table's size and it
// sorts after the known ones.
std::size_t rhythm_rank(const std::string& name) {
  const auto table = rhythm_table();
  const auto at = std::find_if(table.begin(), table.end(),
                               [&](const rhythm_name& r) { return name == r.name; });
  return static_cast<std::size_t>(at - table.begin());
}

}  // namespace

// Both header lines must be sound or the whole journal is refused; a bad entry line costs only
// that entry. Repeated indices are all returned in file order, for the caller to resolve.
std::optional<journal_contents> read_journal(const dataset_dir& dir, const std::string& name) {
  const auto text = read_in(dir, name);
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text->substr(start, end - start));  // a cut-off last line is no line
  }
  if (lines.size() < 2 || lines[0] != journal_magic) return std::nullopt;
  const auto identity = parse_identity(lines[1] + "\n");
  if (!identity) return std::nullopt;
  journal_contents contents{*identity, {}};
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (auto e = parse_entry(lines[i])) contents.entries.push_back(std::move(*e));
  }
  return contents;
}

// Keeps a reference to the directory object, which must therefore outlive the journal. Carried
// entries are written in index order, as the map holds them.
journal::journal(const dataset_dir& dir, std::string name, const job_identity& identity,
                 const std::map<std::int64_t, journal_entry>& carried)
    : dir_(dir), name_(std::move(name)) {
  std::string text = std::string(journal_magic) + "\n" + identity_line(identity);
  for (const auto& [index, e] : carried) text += entry_line(e);
  write_whole(dir_, {{name_, text}}, durability::caller_syncs);
  // Opened only after the fresh journal is in place, so the descriptor belongs to the new file and
  // not to one it replaced. O_APPEND puts each write at the end.
  fd_.reset(::openat(dir_.fd(), name_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd_) fail();
}

// Builds the whole line first, so that it normally goes out in one write; the loop continues after
// a short one. No lock is taken here, and two callers at once could mix their lines after a short
// write.
void journal::append(const journal_entry& e) {
  const std::string line = entry_line(e);
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd_.get(), line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail();
    written += static_cast<std::size_t>(n);
  }
}

// Reports errno, so it has to be called directly after the call that failed.
void journal::fail() const {
  throw batch_error("cannot write '" + dir_.path_of(name_) + "': " + std::strerror(errno));
}

// Goes over the entries twice, since the columns must be known before the first row. With N=8 in
// one record and N=7, V=1 in another, the header gains n_N,n_V and the rows end in 8,0 and 7,1.
void write_books(const dataset_dir& dir, const std::string& manifest, const job_identity& identity,
                 const std::map<std::int64_t, journal_entry>& entries) {
  // A label or rhythm counted as zero everywhere gets no column; one record with more than zero is
  // enough to give it one.
  std::set<std::string> labels, rhythms;
  for (const auto& [index, e] : entries) {
    for (const auto& [label, n] : e.labels)
      if (n > 0) labels.insert(label);
    for (const auto& [rhythm, s] : e.rhythms)
      if (s > 0) rhythms.insert(rhythm);
  }
  const auto label_columns = ordered(labels, label_rank);
  const auto rhythm_columns = ordered(rhythms, rhythm_rank);
  std::string table = manifest_header();
  for (const auto& l : label_columns) table += ",n_" + l;
  for (const auto& r : rhythm_columns) table += ",s_" + r;
  table += "\n";
  std::string journal_text = std::string(journal_magic) + "\n" + identity_line(identity);
  for (const auto& [index, e] : entries) {
    table += e.core;
    for (const auto& l : label_columns) {
      // A record without this label still needs a cell, or its later columns would shift to the
      // left.
      std::int64_t n = 0;
      for (const auto& [label, count] : e.labels)
        if (label == l) n = count;
      table += "," + std::to_string(n);
    }
    for (const auto& r : rhythm_columns) {
      double s = 0;
      for (const auto& [rhythm, seconds] : e.rhythms)
        if (rhythm == r) s = seconds;
      table += "," + shortest_number_text(s);
    }
    table += "\n";
    // The journal keeps each record's own labels and rhythms, without the zeros filled in for the
    // table, and follows the same index order.
    journal_text += entry_line(e);
  }
  write_whole(dir, {{manifest + ".journal", journal_text}, {manifest, table}},
              durability::each_file);
}

// Drops one leading '(', as rhythm annotations are written, then looks the rest up by label:
// "(AFIB" gives "af". A code not in the table is turned into a plain name, "(X-1" into "x_1".
std::string rhythm_column_name(const std::string& code) {
  std::string bare = code;
  if (!bare.empty() && bare.front() == '(') bare.erase(0, 1);
  for (const rhythm_name& r : rhythm_table())
    if (bare == r.label) return std::string(r.name);
  std::string lower;
  for (char ch : bare) {
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    const bool upper = ch >= 'A' && ch <= 'Z';
    // Replacing everything but letters and digits keeps commas out of the manifest header, and
    // spaces, tabs and '=' out of the journal fields, where they separate items.
    lower += upper ? static_cast<char>(ch - 'A' + 'a') : plain ? ch : '_';
  }
  return lower.empty() ? "unknown" : lower;
}

// The shard is part of the name, so shards writing to one directory do not collide: k = 2 of m = 4
// gives "signals.2-of-4.npy". join_npy_parts finds the parts by the same function.
std::string npy_name(const shard& part) {
  if (part.whole_job()) return "signals.npy";
  return "signals." + std::to_string(part.k) + "-of-" + std::to_string(part.m) + ".npy";
}

std::string npy_member_name(const std::string& record) { return record + "@npy"; }

namespace {

// round(duration x rate): the samples of a record with a duration.
std::uint64_t samples_of(const synth_settings& s) {
  // The duration must be set; the npy_array constructor checks it first. llround takes halves away
  // from zero: 0.5 s at a rate of 125 is 62.5, so 63 samples.
  return static_cast<std::uint64_t>(std::llround(*s.duration * static_cast<double>(s.rate)));
}

// pwrite takes its offset as an argument and leaves the descriptor's file position alone, so
// several threads can write different rows through one descriptor.
bool pwrite_all(int fd, const char* bytes, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reaching the end of the file early counts as failure: true means that all `size` bytes were
// filled.
bool pread_all(int fd, char* bytes, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Settles the array's shape from the planned records of this shard, then looks for a file of
// exactly that shape to continue, and creates one only if there is none. The rows of a reused file
// are not checked here; holds() does that per record.
npy_array::npy_array(const dataset_dir& dir, const batch_job& job)
    : dir_(dir), part_(job.part), name_(npy_name(job.part)) {
  for (const planned_record& r : job.records) {
    if (!job.part.holds(r.index)) continue;
    if (!r.settings.duration) {
      throw batch_error("--format npy needs records of one length: give --duration");
    }
    const std::uint64_t n = samples_of(r.settings);
    // The classic model's one lead, or the heart's leads.
    const std::uint64_t leads = std::max<std::uint64_t>(r.settings.heart.leads.size(), 1);
    // The first record of this shard sets the shape that the others must match.
    if (rows_ == 0) {
      samples_ = n;
      leads_ = leads;
    }
    if (n != samples_) {
      throw batch_error("--format npy needs records of one length: record " +
                        std::to_string(r.index) + " has " + std::to_string(n) + " samples, " +
                        "the first " + std::to_string(samples_));
    }
    if (leads != leads_) {
      throw batch_error("--format npy needs records of one number of leads: record " +
                        std::to_string(r.index) + " has " + std::to_string(leads) + ", the first " +
                        std::to_string(leads_));
    }
    ++rows_;
  }
  const std::uint64_t shape[] = {rows_, leads_, samples_};
  header_ = npy_f32_header(shape);
  // Four bytes for each float32 sample: 2 leads of 3600 samples make a row of 28800 bytes.
  const std::uint64_t size = header_.size() + rows_ * leads_ * samples_ * 4;
  // The array of an earlier run: finished, or still partial.
  for (const bool partial : {false, true}) {
    const std::string name = partial ? name_ + ".partial" : name_;
    unique_fd fd(::openat(dir_.fd(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != size)
      continue;
    // An equal size does not prove an equal shape: one lead of 1000 samples takes as much room as
    // two of 500. Comparing the header bytes tells them apart.
    std::string head(header_.size(), '\0');
    if (!pread_all(fd.get(), head.data(), head.size(), 0) || head != header_) continue;
    fd_ = std::move(fd);
    // Remembers which of the two names the file has now, as open_for_writing and finish rename it
    // according to this flag.
    partial_ = partial;
    return;
  }
  // A fresh one, sparse until its rows are written.
  const std::string partial = name_ + ".partial";
  // Checked before the unlink below, so that only a leftover file is removed. O_EXCL then makes
  // the open fail if the name has come back in between.
  dir_.refuse_anything_but_a_file(partial);
  ::unlinkat(dir_.fd(), partial.c_str(), 0);
  fd_.reset(::openat(dir_.fd(), partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0666));
  // The file gets its full size at once, with unwritten rows reading as zeros. That lets a later
  // run recognise the partial array by its size, and lets rows be written in any order.
  if (!fd_ || !pwrite_all(fd_.get(), header_.data(), header_.size(), 0) ||
      ::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) {
    throw batch_error("cannot write '" + dir_.path_of(partial) + "': " + std::strerror(errno));
  }
}

// Record indices start at 1 and a shard holds every m-th one. With m = 4, shard 1 has records 1,
// 5, 9 in rows 0, 1, 2; shard 0 has 4, 8, so its first is m and not 0. The index must belong to
// this shard.
std::uint64_t npy_array::row_of(std::int64_t index) const {
  const std::int64_t first = part_.k == 0 ? part_.m : part_.k;
  return static_cast<std::uint64_t>((index - first) / part_.m);
}

// Call with reopen_lock_ held, since it reads and sets partial_. The open descriptor stays valid
// across the rename, so nothing is reopened.
void npy_array::open_for_writing() {
  if (partial_) return;
  // A complete array about to change is no longer complete.
  if (::renameat(dir_.fd(), name_.c_str(), dir_.fd(), (name_ + ".partial").c_str()) != 0) {
    throw record_error(dir_.path_of(name_), std::strerror(errno));
  }
  partial_ = true;
}

// The shape check comes first because the row's place is computed from its byte count: a row of
// another size would land across its neighbours.
file_facts npy_array::put(std::int64_t index, const record_view& view) {
  if (view.lead_count() != leads_ || view.sample_count() != samples_) {
    throw record_error(dir_.path_of(name_),
                       "record " + std::to_string(index) + " has " +
                           std::to_string(view.lead_count()) + " leads of " +
                           std::to_string(view.sample_count()) + " samples, the array's rows " +
                           std::to_string(leads_) + " of " + std::to_string(samples_));
  }
  const std::string bytes = npy_f32_lead_major(view);
  {
    std::lock_guard lock(reopen_lock_);  // the first writer renames a complete array
    open_for_writing();
  }
  // After the shape check bytes.size() is the size of every row. Rows of different records do not
  // overlap, so the write itself needs no lock.
  const std::uint64_t at = header_.size() + row_of(index) * bytes.size();
  if (!pwrite_all(fd_.get(), bytes.data(), bytes.size(), at)) {
    throw record_error(dir_.path_of(name_ + ".partial"), std::strerror(errno));
  }
  // Start the row on its way to the disk now, without waiting for it: the
  // one sync at the end then finds little left to write, instead of the
  // whole array. Only a hint (a no-op on tmpfs); that sync reports errors.
  (void)::sync_file_range(fd_.get(), static_cast<off_t>(at), static_cast<off_t>(bytes.size()),
                          SYNC_FILE_RANGE_WRITE);
  // These facts describe the bytes handed to the file; holds() and join_npy_parts later compare
  // the row on disk against them.
  return {bytes.size(), sha256_hex(bytes.data(), bytes.size())};
}

// Reads the row back and digests it. A row never written reads as zeros and so does not match the
// digest of real data, and a size from another shape is refused without reading.
bool npy_array::holds(std::int64_t index, const file_facts& facts) const {
  const std::uint64_t row_bytes = leads_ * samples_ * 4;
  if (facts.size != row_bytes) return false;
  std::string bytes(row_bytes, '\0');
  if (!pread_all(fd_.get(), bytes.data(), bytes.size(), header_.size() + row_of(index) * row_bytes))
    return false;
  return sha256_hex(bytes.data(), bytes.size()) == facts.sha256;
}

// Does nothing if the array already has its final name, as when no row was written in this run.
// Call it once all rows are put, as it takes no lock.
void npy_array::finish() {
  if (!partial_) return;
  dir_.refuse_anything_but_a_file(name_);
  // The sync has to come before the rename: otherwise a crash could leave the final name on an
  // array whose rows never reached the disk.
  if (::fsync(fd_.get()) != 0 ||
      ::renameat(dir_.fd(), (name_ + ".partial").c_str(), dir_.fd(), name_.c_str()) != 0) {
    throw batch_error("cannot write '" + dir_.path_of(name_) + "': " + std::strerror(errno));
  }
  partial_ = false;
}

void join_npy_parts(const dataset_dir& dir, std::int64_t m, const job_identity& job,
                    const std::map<std::int64_t, journal_entry>& entries) {
  if (entries.empty()) return;
  // An npy entry's first file is its row of the array, so any entry gives the row size; the first
  // is taken here.
  const std::uint64_t row_bytes = entries.begin()->second.files.at(0).second.size;
  std::vector<unique_fd> parts;
  std::vector<std::uint64_t> offsets;
  std::uint64_t leads = 0, samples = 0;
  // Counts from 0 so that a part's place in both vectors equals index % m, which is how the
  // copying loop finds it.
  for (std::int64_t k = 0; k < m; ++k) {
    const std::string name = npy_name({k, m});
    unique_fd fd(::openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string head(128, '\0');
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !pread_all(fd.get(), head.data(), 10, 0)) {
      throw batch_error("'" + dir.path_of(name) + "' is missing");
    }
    // An npy file of format 1.0 starts with ten bytes, the last two being the length of the header
    // text, low byte first: 118 and 0 give 10 + 118 = 128. The casts keep bytes above 127 from
    // turning negative.
    const std::uint64_t header_size =
        10 + static_cast<unsigned char>(head[8]) + 256u * static_cast<unsigned char>(head[9]);
    head.resize(header_size);
    pread_all(fd.get(), head.data(), header_size, 0);
    const auto open = head.find("'shape': (");
    if (open == std::string::npos) throw batch_error("'" + dir.path_of(name) + "' is no array");
    std::uint64_t rows = 0;
    // The 10 skips the searched text itself, "'shape': (", and lands on the first number. `leads`
    // and `samples` are overwritten by each part and used for the joined header after the loop.
    std::sscanf(head.c_str() + open + 10, "%lu, %lu, %lu", &rows, &leads, &samples);
    if (leads * samples * 4 != row_bytes ||
        static_cast<std::uint64_t>(st.st_size) != header_size + rows * row_bytes) {
      throw batch_error("'" + dir.path_of(name) + "' is not the array its journal describes");
    }
    parts.push_back(std::move(fd));
    offsets.push_back(header_size);
  }
  // The header promises job.records rows while the loop below writes one per entry, so the entries
  // must cover every record of the job.
  const std::uint64_t shape[] = {static_cast<std::uint64_t>(job.records), leads, samples};
  const std::string name = "signals.npy";
  try {
    file_set set(durability::caller_syncs);
    whole_file& out = set.add(dir.staged_path(name));
    out.write(npy_f32_header(shape));
    std::string row(row_bytes, '\0');
    for (const auto& [index, e] : entries) {
      // The same arithmetic as npy_array::row_of: with m = 4, record 9 is in part 1, whose first
      // record is 1, so its row is (9 - 1) / 4 = 2. The two must change together.
      const std::int64_t k = index % m;
      const std::int64_t first = k == 0 ? m : k;
      const auto at = offsets[static_cast<std::size_t>(k)] +
                      static_cast<std::uint64_t>((index - first) / m) * row_bytes;
      // Each row is checked before it is copied, and a mismatch throws before the commit, so a
      // damaged part never yields a published signals.npy.
      if (!pread_all(parts[static_cast<std::size_t>(k)].get(), row.data(), row.size(), at) ||
          sha256_hex(row.data(), row.size()) != e.files.at(0).second.sha256) {
        throw batch_error("record " + std::to_string(index) + ": its row of '" +
                          dir.path_of(npy_name({k, m})) + "' is not what its shard wrote");
      }
      out.write(row);
    }
    set.commit();
  } catch (const record_error& e) {
    throw batch_error("cannot write '" + dir.path_of(name) + "': " + e.reason());
  }
  try {
    dir.publish({name});
  } catch (const record_error& e) {
    throw batch_error(e.what());
  }
}

}  // namespace dalvo::batch
