// The program holds the sign-in token, and libraries hold copies of it that
// no wiping of ours can reach (libcurl's request buffers); a core file would
// keep them all on disk. So the program turns its own core dumps off at
// start, and marks the pages of its own secrets as never dumped in case a
// dump happens anyway (a debugger's gcore, a changed limit).
#pragma once

#include <cstddef>

namespace tv {

// Sets the soft and hard RLIMIT_CORE to 0. True when it took.
bool disable_core_dumps();

// Marks the memory pages that hold [data, data + size) as not to be
// dumped (MADV_DONTDUMP). Other data on those pages goes unwritten too,
// which costs nothing but a less complete dump.
void exclude_from_dumps(const void* data, std::size_t size);

}  // namespace tv
