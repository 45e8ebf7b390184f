// The math library (OpenBLAS), opened at run time rather than linked. Linked,
// it is loaded before main and its load starts a pool of threads, one per
// core, although most runs never load a voice model; opened here, it is
// loaded with a pool of one (the caller alone), which is what the speaker
// model's evaluator uses.
#pragma once

#include <cblas.h>

namespace tv::voice::engine {

struct BlasLibrary {
  decltype(&cblas_sgemm) sgemm = nullptr;
  decltype(&openblas_set_num_threads) set_num_threads = nullptr;
};

// Opens the library with its thread count fixed at one for its load, so it
// starts no thread of its own. Only while the process has a single thread
// (the start of main): it sets OPENBLAS_NUM_THREADS for the load and puts
// back the variable as it was. Later calls do nothing.
void open_blas_without_threads();

// The library's functions, opened on first use (as the environment says,
// when open_blas_without_threads was not called first); nothing when the
// library cannot be opened. Safe from any thread.
const BlasLibrary* blas_library();

}  // namespace tv::voice::engine
