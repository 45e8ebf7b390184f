// Opens the math library as the program does at its start, then loads the
// miniature speaker model and embeds a clip on this thread, printing the
// process's thread count at each step and the OPENBLAS_NUM_THREADS it leaves:
//   start <n> / opened <n> / env <value|unset> / embedded <n>
// Exit status: 0 done, 2 the model did not load or embed.
#include <dirent.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "voice/blas_library.h"
#include "voice/speaker_model.h"
#include "voice/voice_fixtures_for_test.h"

namespace {

int blas_probe_thread_count() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace

int main() {
  std::printf("start %d\n", blas_probe_thread_count());
  tv::voice::engine::open_blas_without_threads();
  std::printf("opened %d\n", blas_probe_thread_count());
  const char* env = std::getenv("OPENBLAS_NUM_THREADS");
  std::printf("env %s\n", env ? env : "unset");
  namespace fx = tv::voice::fixtures;
  auto model =
      tv::voice::load_voice_model(fx::fixture("miniature.onnx"), fx::fixture_digest("miniature"));
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().c_str());
    return 2;
  }
  std::vector<float> clip(16000 * 2);
  for (std::size_t i = 0; i < clip.size(); ++i)
    clip[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  auto print = (*model)->embed_clip(clip);
  if (!print) {
    std::fprintf(stderr, "%s\n", print.error().c_str());
    return 2;
  }
  std::printf("embedded %d\n", blas_probe_thread_count());
  std::fflush(stdout);
  return 0;
}
