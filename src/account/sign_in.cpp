/*
 * Issues one-time sign-in codes and later decides whether a returned code may be accepted.
 * begin_sign_in draws a code, records it in PendingSignIns and builds the page address from the
 * current settings; claim_sign_in_code checks a returned nonce against that same list. The list
 * sits behind a mutex, so issuing and claiming can happen on different threads.
 */
#include "account/sign_in.h"

#include <openssl/rand.h>

#include <cstdint>
#include <cstring>

#include "build_config.h"
#include "config/settings_store.h"
#include "net/http_client.h"

namespace tv {
namespace {

std::uint32_t random_u32() {
  unsigned char bytes[4];
  while (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The generator only fails when it cannot be seeded; try again.
  }
  std::uint32_t v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

}  // namespace

std::string make_sign_in_code() {
  // 62 * 2^26: below it, the top six bits are uniform over 0..61.
  constexpr std::uint32_t kLimit = 4160749568u;
  std::string code;
  code.reserve(kSignInCodeLength);
  while (code.size() < kSignInCodeLength) {
    const std::uint32_t v = random_u32();
    // Redraws 2 of every 64 values on average. For example, 4160749567 >> 26 is 61, the last
    // character, while 4160749568 would give 62, one past the alphabet.
    if (v >= kLimit) continue;
    code.push_back(kSignInAlphabet[v >> 26]);
  }
  return code;
}

void PendingSignIns::add(std::string code) {
  const SteadyTime now = clock_->now();
  std::lock_guard lock(mu_);
  while (entries_.size() >= kMaxPendingSignIns) entries_.erase(entries_.begin());
  entries_.push_back(Entry{std::move(code), now});
}

bool PendingSignIns::claim(std::optional<std::string_view> nonce) {
  if (!nonce) return false;
  const SteadyTime now = clock_->now();
  std::lock_guard lock(mu_);
  for (const Entry& e : entries_) {
    // The cast drops fractions, so 1799.999 s counts as 1799 and passes, while 1800 s is refused.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - e.created);
    if (e.nonce == *nonce && age < kSignInCodeLifetime) {
      // This destroys the entry `e` refers to, so the function must return without touching it or
      // continuing the loop.
      entries_.clear();
      return true;
    }
  }
  return false;
}

std::vector<std::string> PendingSignIns::codes() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const Entry& e : entries_) out.push_back(e.nonce);
  return out;
}

std::string_view sign_in_page_for(std::string_view api_url) {
  static const std::string staging_host = [] {
    auto o = http::url_origin(build::kStagingApiBase);
    return o ? o->host : std::string();
  }();
  // An empty host would be found in every address and send everyone to the development page, hence
  // the first test.
  if (!staging_host.empty() && api_url.find(staging_host) != std::string_view::npos)
    return kDevelopmentSignInPage;
  return kProductionSignInPage;
}

std::string begin_sign_in(const SettingsService& settings_service, PendingSignIns& pending) {
  std::string code = make_sign_in_code();
  // Recorded before the link is handed out, so an answer cannot arrive ahead of its code.
  pending.add(code);
  const Settings settings = settings_service.load();
  return std::string(sign_in_page_for(settings.api_url)) + "?nonce=" + code;
}

bool claim_sign_in_code(PendingSignIns& pending, std::optional<std::string_view> nonce) {
  return pending.claim(nonce);
}

}  // namespace tv
