/*
 * Gathers 16 bytes from the kernel and spells them as hex; the comparison folds all byte
 * differences into one value before it decides.
 */
#include "port/secret_key.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace tv::port {

std::string random_key_hex() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may be interrupted by a signal, so the loop asks again for what remains.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    if (n < 0 && errno != EINTR) std::abort();
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace tv::port
