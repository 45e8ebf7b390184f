#include "runtime/secret_text.h"

#include <openssl/crypto.h>

#include "runtime/core_dumps.h"

namespace tv {

void wipe_bytes(void* data, std::size_t size) {
  if (data && size) OPENSSL_cleanse(data, size);
}

void SecretText::keep_out_of_dumps() const {
  // A short text lives inside the object itself, wherever that is; only a
  // heap buffer is ours to mark.
  if (text_.capacity() > std::string().capacity())
    exclude_from_dumps(text_.data(), text_.capacity());
}

}  // namespace tv
