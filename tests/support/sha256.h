// sha256: digests for checking computed data against recorded ones (the
// synthesis reference vectors are stored as SHA-256 digests). The hashing
// itself is OpenSSL's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace dalvo::test {

// Incremental digest: add() any number of times, then hex() once.
class sha256 {
 public:
  sha256();
  ~sha256();
  sha256(const sha256&) = delete;
  sha256& operator=(const sha256&) = delete;

  void add(std::span<const std::uint8_t> bytes);
  // The digest as 64 lower-case hex digits. Ends the computation.
  std::string hex();

 private:
  evp_md_ctx_st* ctx_;
};

// Digest of the values as concatenated little-endian IEEE-754 doubles.
std::string sha256_of_doubles_le(std::span<const double> values);

}  // namespace dalvo::test
