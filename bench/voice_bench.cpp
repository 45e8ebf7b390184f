// The speaker model's cost: one fingerprint of a 148-frame and a 398-frame
// clip through the miniature model, and the evaluator's convolution speed
// against OpenBLAS's own matrix-product peak measured in the same run.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "voice/fbank.h"
#include "voice/onnx_engine.h"
#include "voice/speaker_model.h"

namespace {

using namespace tv::voice;

std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(TALVORUNA_SOURCE_DIR) / "tests" / "fixtures" / "voice" / name;
}

std::string digest_of(const std::string& model) {
  std::ifstream in(fixture("digests.txt"));
  std::string name, digest;
  while (in >> name >> digest) {
    if (name == model) return digest;
  }
  return {};
}

VoiceModel& load_fixture_model(const std::string& name) {
  static std::map<std::string, std::unique_ptr<VoiceModel>> models;
  auto& slot = models[name];
  if (!slot) {
    auto m = load_voice_model(fixture(name + ".onnx"), digest_of(name));
    if (!m) {
      std::fprintf(stderr, "%s\n", m.error().c_str());
      std::abort();
    }
    slot = std::move(m.value());
  }
  return *slot;
}
VoiceModel& miniature() { return load_fixture_model("miniature"); }

std::vector<float> clip(std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double i = static_cast<double>(k);
    x[k] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180.0 * i / 16000.0) +
                              0.2 * std::sin(2 * M_PI * 410.0 * i / 16000.0));
  }
  return x;
}

// OpenBLAS's single-precision matrix product on square 1024 matrices, on
// one thread as the evaluator runs it: the machine's reachable peak for the
// evaluator's kind of work.
double sgemm_peak_gflops() {
  static const double peak = [] {
    engine::use_single_blas_thread();
    const int n = 1024;
    std::vector<float> a(n * n, 0.5f), b(n * n, 0.25f), c(n * n);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0f, a.data(), n, b.data(), n,
                0.0f, c.data(), n);
    double best = 0;
    for (int r = 0; r < 10; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0f, a.data(), n, b.data(),
                  n, 0.0f, c.data(), n);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      best = std::max(best, 2.0 * n * n * n / s / 1e9);
    }
    return best;
  }();
  return peak;
}

void BM_SgemmPeak(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sgemm_peak_gflops());
  state.counters["GFLOP/s"] = sgemm_peak_gflops();
}
BENCHMARK(BM_SgemmPeak)->Iterations(1);

void BM_EmbedClip(benchmark::State& state) {
  VoiceModel& model = miniature();
  const std::size_t frames = static_cast<std::size_t>(state.range(0));
  // The shortest clip that gives this many frames (at least the model's minimum).
  const auto x = clip(std::max<std::size_t>(160 * frames + 240, MIN_CLIP_SAMPLES));
  if (!model.embed_clip(x).ok()) state.SkipWithError("no fingerprint");
  for (auto _ : state) {
    auto fp = model.embed_clip(x);
    benchmark::DoNotOptimize(fp);
  }
  state.SetLabel("ms per clip");
}
BENCHMARK(BM_EmbedClip)->Arg(148)->Arg(398)->Unit(benchmark::kMillisecond);

void BM_Fbank(benchmark::State& state) {
  const auto x = clip(160 * static_cast<std::size_t>(state.range(0)) + 240);
  for (auto _ : state) benchmark::DoNotOptimize(compute_fbank(x.data(), x.size()));
}
BENCHMARK(BM_Fbank)->Arg(398)->Unit(benchmark::kMillisecond);

// The plan alone, with the time spent in its convolutions measured: the
// miniature (4 to 32 channels) and convolutions of the real family's width
// (512 channels).
void plan_convolutions(benchmark::State& state, VoiceModel& model) {
  const std::size_t frames = static_cast<std::size_t>(state.range(0));
  auto plan = model.plan_for_frames(frames).value();
  engine::Tensor input;
  input.shape = {1, static_cast<std::int64_t>(frames), 80};
  const auto x = clip(160 * frames + 240);
  input.f = compute_fbank(x.data(), x.size());
  plan->set_profiling(true);
  double conv_seconds = 0;
  std::uint64_t flops = 0;
  for (auto _ : state) {
    auto out = plan->run(input);
    benchmark::DoNotOptimize(out);
    conv_seconds += plan->stats().conv_seconds;
    flops += plan->stats().conv_flops;
  }
  plan->set_profiling(false);
  const double gflops = conv_seconds > 0 ? static_cast<double>(flops) / conv_seconds / 1e9 : 0;
  state.counters["conv_GFLOP/s"] = gflops;
  state.counters["of_peak"] = gflops / sgemm_peak_gflops();
  state.counters["MFLOP/run"] = static_cast<double>(plan->stats().conv_flops) / 1e6;
}
void BM_PlanConvolutionsMiniature(benchmark::State& state) {
  plan_convolutions(state, miniature());
}
BENCHMARK(BM_PlanConvolutionsMiniature)->Arg(148)->Arg(398)->Unit(benchmark::kMillisecond);
void BM_PlanConvolutionsWide(benchmark::State& state) {
  plan_convolutions(state, load_fixture_model("bench_wide"));
}
BENCHMARK(BM_PlanConvolutionsWide)->Arg(148)->Arg(398)->Unit(benchmark::kMillisecond);

}  // namespace
