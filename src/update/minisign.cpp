/*
 * Checks a minisign signature over bytes in memory or over a file. Both entry points start
 * libsodium and parse the two texts into fixed-size arrays, then pick the message: a 64-byte
 * digest for a prehashed signature, the data itself otherwise. That message goes to one shared
 * routine, which compares key ids and then checks two Ed25519 signatures. The base64 is layered:
 * the outer text decodes to a small text file, in which some lines are base64 again.
 */
#include "update/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "runtime/assign_or_return.h"

namespace tv::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Far more than any key or signature file; a longer text is not one.
constexpr std::size_t kMaxFileText = 64 * 1024;

bool sodium_ready() {
  // sodium_init() gives 0 on the first start, 1 when the library already runs and -1 on failure,
  // so both 0 and 1 count. The static is set once even when threads race here, and a failure is
  // remembered.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict standard base64 (padding required, nothing ignored).
std::optional<std::string> decode_base64(std::string_view text) {
  // The limit is on the encoded text: 131072 characters, which decode to at most 98304 bytes.
  if (text.empty() || text.size() > kMaxFileText * 2) return std::nullopt;
  // Four characters give three bytes, and the extra 3 covers what the division drops. The 56
  // characters of a 42-byte key get a 45-byte buffer, cut to 42 at the end.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Because `end` is passed, the decoder stops at leftover text without reporting an error, so the
  // comparison with the end of the input is what refuses it.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The file's lines without their line ends ("\n", or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the caller must keep the decoded string alive while it uses
  // them. A final line end adds no empty line: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, std::string_view from) {
  // Reads exactly N bytes whatever the length of `from`, so callers check the size first.
  std::memcpy(to.data(), from.data(), N);
}

// `message` must already be in the form that was signed. This function does not look at
// `prehashed`; the choice between digest and data is the caller's.
Status verify_with(const MinisignKey& key, const MinisignSignature& sig,
                   const unsigned char* message, std::size_t size) {
  // The id is a label stored beside the key and proves nothing by itself. Comparing it first gives
  // a clearer error than a failed signature would.
  if (sig.key_id != key.key_id) return err("the signature was made with another key");
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.public_key.data()) !=
      0) {
    return err("the signature does not match the package");
  }
  // The second signature covers the 64 signature bytes followed by the comment text, which ties
  // the comment to this very signature. A 16-character comment makes an 80-byte message.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.public_key.data()) != 0) {
    return err("the trusted comment does not match its signature");
  }
  return {};
}

struct Parsed {
  MinisignKey key;
  MinisignSignature sig;
};

Result<Parsed> parse_both(std::string_view key_text, std::string_view sig_text) {
  if (!sodium_ready()) return err("the signature library could not start");
  auto key = parse_minisign_key(key_text);
  if (!key) return err("bad update key: " + key.error());
  auto sig = parse_minisign_signature(sig_text);
  if (!sig) return err("bad signature: " + sig.error());
  return Parsed{*key, *sig};
}

// Closes a descriptor when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view base64_text) {
  auto file = decode_base64(base64_text);
  if (!file) return err("not base64 text");
  auto lines = lines_of(*file);
  if (lines.size() < 2 || lines[0].rfind(kUntrusted, 0) != 0)
    return err("not a minisign public-key file");
  auto raw = decode_base64(lines[1]);
  // 2 algorithm bytes, 8 of key id and 32 of key make 42. The exact size keeps the fixed offsets
  // below in range.
  if (!raw || raw->size() != 42) return err("the key is not 42 bytes");
  if (raw->compare(0, 2, "Ed") != 0) return err("the key is not an Ed25519 key");
  MinisignKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.public_key, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text) {
  auto file = decode_base64(base64_text);
  if (!file) return err("not base64 text");
  auto lines = lines_of(*file);
  if (lines.size() < 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0) {
    return err("not a minisign signature file");
  }
  auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 74) return err("the signature is not 74 bytes");
  MinisignSignature sig;
  // Only the case of the second letter tells the two forms apart. A key carries "Ed" whichever
  // form its signatures use.
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return err("unknown signature algorithm");
  }
  copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(sig.signature, std::string_view(*raw).substr(10, 64));
  // The prefix is dropped because the global signature covers only the text after it. An empty
  // comment is accepted here.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return err("the global signature is not 64 bytes");
  copy_into(sig.global_signature, *global);
  return sig;
}

Status verify_minisign(std::string_view key, std::string_view signature, std::string_view data) {
  TV_ASSIGN_OR_RETURN(auto parsed, parse_both(key, signature));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!parsed.sig.prehashed) return verify_with(parsed.key, parsed.sig, bytes, data.size());
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
  return verify_with(parsed.key, parsed.sig, digest, sizeof digest);
}

Status verify_minisign_file(std::string_view key, std::string_view signature,
                            const std::filesystem::path& path) {
  TV_ASSIGN_OR_RETURN(auto parsed, parse_both(key, signature));
  // With O_NOFOLLOW the open fails when the last part of the path is a symbolic link.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  struct stat st {};
  // fstat is skipped after a failed open, so errno belongs to the call that failed. The text is
  // built before `file` closes the descriptor, which could change errno.
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) return err(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return err("the package is not a regular file");
  const auto size = static_cast<std::size_t>(st.st_size);
  if (parsed.sig.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buffer(256 * 1024);
    for (;;) {
      ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
      // A signal may interrupt the read before any byte arrives; that is retried, not treated as a
      // failure.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return err(std::strerror(errno));
      if (n == 0) break;
      crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    return verify_with(parsed.key, parsed.sig, digest, sizeof digest);
  }
  // The legacy form signs the bytes themselves: the file is mapped, not read
  // into memory.
  if (size == 0) return verify_with(parsed.key, parsed.sig, nullptr, 0);
  // mmap refuses a length of zero, which is why an empty file is verified before this point.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (map == MAP_FAILED) return err(std::strerror(errno));
  // The result is kept in a local so that the mapping stays in place until verification has read
  // it.
  Status s = verify_with(parsed.key, parsed.sig, static_cast<const unsigned char*>(map), size);
  ::munmap(map, size);
  return s;
}

}  // namespace tv::update
