// sha256: a small SHA-256 for checking computed data against recorded
// digests (the synthesis reference vectors are stored as digests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace dalvo::test {

// Incremental digest: add() any number of times, then hex() once.
class sha256 {
 public:
  sha256();
  void add(std::span<const std::uint8_t> bytes);
  // The digest as 64 lower-case hex digits. Ends the computation.
  std::string hex();

 private:
  void compress(const std::uint8_t* block);

  std::uint32_t h_[8];
  std::uint8_t buf_[64];
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
};

// Digest of the values as concatenated little-endian IEEE-754 doubles.
std::string sha256_of_doubles_le(std::span<const double> values);

}  // namespace dalvo::test
