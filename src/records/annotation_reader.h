// annotation_reader: the beats of an annotation file, whoever wrote it.
//
// A detector under test and the reference it is scored against come as
// WFDB annotation files (MIT format, any annotator name: NAME.atr,
// NAME.qrs, ...) or as CSV files with a `sample` column and, optionally, a
// `label` column (the beat's letter, N when there is none; a row labelled
// with a letter of a non-beat annotation is passed over) and a `wave`
// column (dalvo's own annotation CSV: only its R rows are beats). Only the
// beats are kept; rhythm changes, wave boundaries, comments and the other
// non-beat annotations are passed over.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dalvo {

struct beat_mark {
  std::int64_t sample = 0;
  char label = 'N';  // the WFDB mnemonic of the beat (N, V, A, L, ...)

  friend bool operator==(const beat_mark&, const beat_mark&) = default;
};

// A file that cannot be read as annotations: what() names the file and
// says why ("cannot read 'x.atr': it ends inside an annotation").
class annotation_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The WFDB mnemonic of a beat annotation code (1 N, 5 V, 8 A, ...), or
// nothing for a code that is not a beat.
std::optional<char> wfdb_beat_label(int code);

// True for the mnemonic of an annotation of the code list that is not a
// beat ('+' rhythm change, '~' noise, 'p' P peak, 'x' blocked P, ...): a CSV
// row that carries one is passed over, as its code is in an MIT file.
bool is_non_beat_mnemonic(char label);

// The beats of the file, in time order; by its extension, .csv as CSV and
// any other as a WFDB annotation file. Throws annotation_error.
std::vector<beat_mark> read_beats(const std::string& path);

// The beats of `bytes`, read as read_beats reads a file called `path` that
// holds them.
std::vector<beat_mark> beats_of(const std::string& path, const std::string& bytes);

// The sampling rate in the header of the record an annotation file belongs
// to (NAME.hea beside NAME.ANNOTATOR, NAME the file's name before its first
// dot); nothing when there is no such header. Throws annotation_error when
// the header is there but cannot be read.
std::optional<double> record_rate_beside(const std::string& annotation_path);

}  // namespace dalvo
