// Verification of minisign signatures, as update packages carry them.
//
// A public key is the base64 text of a minisign public-key file: an
// untrusted comment line, then base64("Ed" ‖ key id[8] ‖ Ed25519 key[32]).
// A signature is the base64 text of a minisign signature file: an untrusted
// comment, base64(algorithm[2] ‖ key id[8] ‖ signature[64]), the trusted
// comment, and base64 of the global signature over signature ‖ trusted
// comment. The algorithm "ED" signs the BLAKE2b-512 digest of the data (the
// default of current minisign), "Ed" the data itself (its legacy form).
//
// A package is accepted only when everything holds: both texts decode, the
// algorithm is one of the two, the key ids match, the signature verifies
// over the data and the global signature over the trusted comment.
//
// Threads: everything here may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/result.h"

namespace tv::update {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": over the BLAKE2b-512 digest
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// From the base64 text of a public-key file.
Result<MinisignKey> parse_minisign_key(std::string_view base64_text);
// From the base64 text of a signature file.
Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text);

// Whether `signature` (base64 text of a signature file) is `key`'s
// (base64 text of a public-key file) over `data`.
Status verify_minisign(std::string_view key, std::string_view signature, std::string_view data);
// The same over the content of the regular file at `path`, read in pieces
// for the prehashed form.
Status verify_minisign_file(std::string_view key, std::string_view signature,
                            const std::filesystem::path& path);

}  // namespace tv::update
