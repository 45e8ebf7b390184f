/*
 * Keeps memory out of core files by a zero size limit for the process and by a mark on chosen
 * pages.
 */
#include "runtime/core_dumps.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

namespace tv {

bool disable_core_dumps() {
  const rlimit none{0, 0};
  return ::setrlimit(RLIMIT_CORE, &none) == 0;
}

void exclude_from_dumps(const void* data, std::size_t size) {
  if (!data || size == 0) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // madvise works on whole pages: with 4096-byte pages, 100 bytes at address 5000 give the range
  // 4096 to 8192.
  const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size + page - 1) & ~(page - 1);
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTDUMP);
}

}  // namespace tv
