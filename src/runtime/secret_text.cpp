#include "runtime/secret_text.h"

#include <openssl/crypto.h>

namespace tv {

void wipe_bytes(void* data, std::size_t size) {
  if (data && size) OPENSSL_cleanse(data, size);
}

}  // namespace tv
