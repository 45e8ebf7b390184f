// Browser sign-in: begin_sign_in makes a one-time code, keeps it in the
// process-wide list of pending codes (at most 8, oldest dropped first) and
// answers the web site's desktop sign-in page with the code attached. The
// auth deep link that brings the token back is accepted only when its
// nonce claims a pending code younger than 30 minutes; a claim empties the
// list.
//
// Threads: any. The list's lock is held only for the list operation.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"

namespace tv {

class SettingsService;

inline constexpr std::string_view kSignInAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::size_t kSignInCodeLength = 32;
inline constexpr std::size_t kMaxPendingSignIns = 8;
inline constexpr std::chrono::seconds kSignInCodeLifetime{1800};
inline constexpr std::string_view kProductionSignInPage =
    "https://talvoruna.com/auth/desktop-callback";
inline constexpr std::string_view kDevelopmentSignInPage =
    "https://dev.talvoruna.com/auth/desktop-callback";

// 32 characters of kSignInAlphabet, each uniform, from the system's
// cryptographic random source.
std::string make_sign_in_code();

class PendingSignIns {
 public:
  explicit PendingSignIns(const Clock& clock = real_clock()) : clock_(&clock) {}
  // Remembers `code`, dropping the oldest when 8 are pending.
  void add(std::string code);
  // True when `nonce` equals (byte for byte) a pending code younger than
  // 30 minutes; the list is then emptied. Otherwise nothing changes.
  bool claim(std::optional<std::string_view> nonce);
  std::vector<std::string> codes() const;

 private:
  struct Entry {
    std::string nonce;
    SteadyTime created;
  };
  const Clock* clock_;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

// The sign-in page for an API base: the development site's when the
// address holds the staging API's host name, else the production site's.
std::string_view sign_in_page_for(std::string_view api_url);

// The page command: "{sign-in page}?nonce={code}", the code added to
// `pending`. Never fails.
std::string begin_sign_in(const SettingsService& settings, PendingSignIns& pending);

// The claim rule of the auth deep link, on the list the sign-ins went to.
bool claim_sign_in_code(PendingSignIns& pending, std::optional<std::string_view> nonce);

}  // namespace tv
