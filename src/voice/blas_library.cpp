/*
 * Loads OpenBLAS once per process and hands out two of its functions. A static local holds the
 * result, so concurrent first callers wait for one load, and a failed load is remembered and not
 * tried again.
 */
#include "voice/blas_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "runtime/log.h"

namespace tv::voice::engine {

namespace {

// Set by open_blas_without_threads before the first open.
bool blas_pool_of_one = false;

std::optional<BlasLibrary> open_blas_library() {
  std::optional<std::string> before;
  if (blas_pool_of_one) {
    // Copied into a string, because the setenv below may invalidate the pointer getenv returned.
    if (const char* v = std::getenv("OPENBLAS_NUM_THREADS")) before = v;
    ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
  }
  void* handle = ::dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
  // Read at once, since a later dl call would replace or clear the message.
  const char* why = handle ? nullptr : ::dlerror();
  if (blas_pool_of_one) {
    if (before)
      ::setenv("OPENBLAS_NUM_THREADS", before->c_str(), 1);
    else
      ::unsetenv("OPENBLAS_NUM_THREADS");
  }
  if (!handle) {
    append_log_line(std::string("[voice] couldn't open the math library: ") +
                    (why ? why : "unknown error"));
    return std::nullopt;
  }
  BlasLibrary lib;
  lib.sgemm = reinterpret_cast<decltype(&cblas_sgemm)>(::dlsym(handle, "cblas_sgemm"));
  lib.set_num_threads = reinterpret_cast<decltype(&openblas_set_num_threads)>(
      ::dlsym(handle, "openblas_set_num_threads"));
  if (!lib.sgemm || !lib.set_num_threads) {
    append_log_line("[voice] couldn't open the math library: a function is missing");
    return std::nullopt;
  }
  // The library stays loaded for the process.
  return lib;
}

}  // namespace

const BlasLibrary* blas_library() {
  static const std::optional<BlasLibrary> lib = open_blas_library();
  return lib ? &*lib : nullptr;
}

void open_blas_without_threads() {
  // Set before the call below, which may do the one load that reads it; after a load it changes
  // nothing.
  blas_pool_of_one = true;
  (void)blas_library();
}

}  // namespace tv::voice::engine
