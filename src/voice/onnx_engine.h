// A small float32 evaluator for ONNX networks of the speaker-model kind:
// convolutions (1-D and 2-D, as im2col and a BLAS matrix product), batch
// norm, pooling, reductions, element-wise arithmetic, the shape operators
// and dense layers. A network is parsed once; a plan fixes the shape of
// input 0, folds everything that does not depend on the input's values
// (weights, shape arithmetic) and keeps only the steps left to run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.h"

namespace tv::voice::engine {

enum class ElementType { Float32, Int64, Bool };
const char* element_type_name(ElementType type);

struct Tensor {
  ElementType type = ElementType::Float32;
  std::vector<std::int64_t> shape;
  std::vector<float> f;         // Float32 values
  std::vector<std::int64_t> i;  // Int64 and Bool values
  std::size_t size() const;
};

class Network;

// Parses a serialised ONNX model held in memory. The error text is the
// reader's own ("not an ONNX model", "operator Foo is not supported", ...).
Result<std::shared_ptr<const Network>> parse_network(std::string_view bytes);

struct PlanStats {
  std::uint64_t conv_flops = 0;  // multiply-adds × 2 of every convolution and dense step
  double conv_seconds = 0;       // time spent in them during the last run (when profiled)
};

class Plan {
 public:
  virtual ~Plan() = default;
  // Runs the plan on input 0 (its shape must be the planned one). Returns
  // the graph's outputs in their declared order. Safe to call from several
  // threads; runs are serialised.
  virtual Result<std::vector<Tensor>> run(const Tensor& input) = 0;
  virtual std::size_t step_count() const = 0;
  virtual void set_profiling(bool on) = 0;
  virtual PlanStats stats() const = 0;
};

// Runs OpenBLAS on the calling thread alone (it is process-wide). The
// speaker model's products are small and its worker is a background
// thread, where a pool of BLAS threads only contends with the call's own
// work; plans call this before their first product.
void use_single_blas_thread();

// Builds a plan for input 0 of shape `input_shape` (float32). Fails when the
// network does not fit that shape.
Result<std::shared_ptr<Plan>> build_plan(std::shared_ptr<const Network> network,
                                         const std::vector<std::int64_t>& input_shape);

}  // namespace tv::voice::engine
