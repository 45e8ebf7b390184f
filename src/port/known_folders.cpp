/*
 * Shares one replaceable provider of the user's folders behind a mutex, with a scoped override
 * that restores the earlier one.
 */
#include "port/known_folders.h"

#include <mutex>

namespace tv::port {

namespace {
std::mutex g_mu;
std::shared_ptr<const KnownFolders> g_provider;
}  // namespace

std::shared_ptr<const KnownFolders> known_folders() {
  std::lock_guard lock(g_mu);
  // With no provider set, callers get one that knows no folders, never a null pointer.
  if (!g_provider) return std::make_shared<FixedKnownFolders>(std::nullopt, std::nullopt);
  return g_provider;
}

void set_known_folders(std::shared_ptr<const KnownFolders> provider) {
  std::lock_guard lock(g_mu);
  g_provider = std::move(provider);
}

ScopedKnownFolders::ScopedKnownFolders(std::optional<std::filesystem::path> roaming,
                                       std::optional<std::filesystem::path> local)
    : previous_(known_folders()) {
  // Only these two folders are given, so profile() and cache() answer nothing during the override.
  set_known_folders(std::make_shared<FixedKnownFolders>(std::move(roaming), std::move(local)));
}

ScopedKnownFolders::~ScopedKnownFolders() { set_known_folders(previous_); }

}  // namespace tv::port
