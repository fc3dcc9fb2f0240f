// SHA-256 through OpenSSL's EVP interface, plus the little-endian double
// encoding the recorded digests use (bytes taken from each value's bits, so
// the digest is the same on any host).
#include "support/sha256.h"

#include <openssl/evp.h>

#include <bit>
#include <cstdio>
#include <stdexcept>

namespace dalvo::test {

sha256::sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    throw std::runtime_error("SHA-256: cannot start a digest");
  }
}

sha256::~sha256() { EVP_MD_CTX_free(ctx_); }

void sha256::add(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256: digest update failed");
  }
}

std::string sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_, digest, &length) != 1) {
    throw std::runtime_error("SHA-256: digest failed");
  }
  std::string text;
  char pair[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

std::string sha256_of_doubles_le(std::span<const double> values) {
  sha256 digest;
  std::uint8_t bytes[8];
  for (double v : values) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    digest.add(bytes);
  }
  return digest.hex();
}

}  // namespace dalvo::test
