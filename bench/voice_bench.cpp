// The speaker model's cost: one fingerprint of a 148-frame and a 398-frame
// clip through the miniature model, and the evaluator's convolution speed
// against OpenBLAS's own matrix-product peak measured in the same run.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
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
// evaluator's kind of work. One figure is the best of three products; the
// peak swings with what else the machine does, so the benchmarks below take
// one beside each evaluator round and report the median of the ratios.
double sgemm_peak_gflops_once() {
  engine::use_single_blas_thread();
  const int n = 1024;
  static std::vector<float> a(n * n, 0.5f), b(n * n, 0.25f), c(n * n);
  double best = 0;
  for (int r = 0; r < 3; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0f, a.data(), n, b.data(), n,
                0.0f, c.data(), n);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::max(best, 2.0 * n * n * n / s / 1e9);
  }
  return best;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_SgemmPeak(benchmark::State& state) {
  std::vector<double> peaks;
  for (auto _ : state)
    for (int r = 0; r < 5; ++r) peaks.push_back(sgemm_peak_gflops_once());
  state.counters["GFLOP/s"] = median(peaks);
  state.counters["min_GFLOP/s"] = *std::min_element(peaks.begin(), peaks.end());
  state.counters["max_GFLOP/s"] = *std::max_element(peaks.begin(), peaks.end());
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
// (512 channels). Rounds of the evaluator alternate with peak measurements;
// `of_peak` is the median over the rounds of the convolutions' speed against
// the peak taken next to it.
void plan_convolutions(benchmark::State& state, VoiceModel& model) {
  const std::size_t frames = static_cast<std::size_t>(state.range(0));
  auto plan = model.plan_for_frames(frames).value();
  engine::Tensor input;
  input.shape = {1, static_cast<std::int64_t>(frames), 80};
  const auto x = clip(160 * frames + 240);
  input.f = compute_fbank(x.data(), x.size());
  plan->set_profiling(true);
  std::vector<double> ratios, speeds, peaks;
  for (auto _ : state) {
    const double peak = sgemm_peak_gflops_once();
    double conv_seconds = 0;
    std::uint64_t flops = 0;
    const auto t0 = std::chrono::steady_clock::now();
    int runs = 0;
    while (runs < 3 || std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(200)) {
      auto out = plan->run(input);
      benchmark::DoNotOptimize(out);
      conv_seconds += plan->stats().conv_seconds;
      flops += plan->stats().conv_flops;
      ++runs;
    }
    const double gflops = conv_seconds > 0 ? static_cast<double>(flops) / conv_seconds / 1e9 : 0;
    speeds.push_back(gflops);
    peaks.push_back(peak);
    ratios.push_back(gflops / peak);
  }
  plan->set_profiling(false);
  state.counters["conv_GFLOP/s"] = median(speeds);
  state.counters["peak_GFLOP/s"] = median(peaks);
  state.counters["of_peak"] = median(ratios);
  state.counters["MFLOP/run"] = static_cast<double>(plan->stats().conv_flops) / 1e6;
}
void BM_PlanConvolutionsMiniature(benchmark::State& state) {
  plan_convolutions(state, miniature());
}
BENCHMARK(BM_PlanConvolutionsMiniature)
    ->Arg(148)
    ->Arg(398)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);
void BM_PlanConvolutionsWide(benchmark::State& state) {
  plan_convolutions(state, load_fixture_model("bench_wide"));
}
BENCHMARK(BM_PlanConvolutionsWide)
    ->Arg(148)
    ->Arg(398)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

// Where one fingerprint's time goes on the miniature model: the filterbank,
// the convolutions (and dense steps) of the plan, and the rest of the plan
// (normalisation, pooling, copies), each in milliseconds per clip.
void BM_EmbedClipBreakdown(benchmark::State& state) {
  VoiceModel& model = miniature();
  const std::size_t frames = static_cast<std::size_t>(state.range(0));
  const auto x = clip(160 * frames + 240);
  auto plan = model.plan_for_frames(frames).value();
  plan->set_profiling(true);
  double fbank_s = 0, conv_s = 0, plan_s = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    engine::Tensor input;
    input.shape = {1, static_cast<std::int64_t>(frames), 80};
    input.f = compute_fbank(x.data(), x.size());
    const auto t1 = std::chrono::steady_clock::now();
    auto out = plan->run(input);
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(out);
    fbank_s += std::chrono::duration<double>(t1 - t0).count();
    plan_s += std::chrono::duration<double>(t2 - t1).count();
    conv_s += plan->stats().conv_seconds;
  }
  plan->set_profiling(false);
  const double n = static_cast<double>(state.iterations());
  state.counters["fbank_ms"] = 1e3 * fbank_s / n;
  state.counters["conv_ms"] = 1e3 * conv_s / n;
  state.counters["plan_other_ms"] = 1e3 * (plan_s - conv_s) / n;
  state.counters["fbank_over_conv"] = conv_s > 0 ? fbank_s / conv_s : 0;
}
BENCHMARK(BM_EmbedClipBreakdown)->Arg(148)->Arg(398)->Unit(benchmark::kMillisecond);

}  // namespace
