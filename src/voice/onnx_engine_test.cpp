/*
 * Checks the evaluator by building small ONNX models in memory, running them and comparing the
 * output with values worked out by hand or by plain loops. A Builder collects constants and nodes
 * and serialises the model; run() takes the bytes through parse_network, build_plan and Plan::run
 * and hands back the first output, or the error of the stage that failed. The node added last
 * becomes the graph's output, so nodes are added in the order they feed each other. Tests that
 * care which stage refuses a model, or how many steps a plan keeps, call the stages themselves.
 */
#include "voice/onnx_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

// The schema's build flags, as the ONNX package's own targets set them.
#ifndef ONNX_ML
#define ONNX_ML 1
#endif
#ifndef ONNX_NAMESPACE
#define ONNX_NAMESPACE onnx
#endif
#include <onnx/onnx_pb.h>

namespace tv::voice::engine {
namespace {

// A one-node-at-a-time graph builder: input "x" (float), initializers, nodes.
class Builder {
 public:
  // The input gets an element type but no shape, so its size comes from the shape given to
  // build_plan alone. The Slice test depends on the opset: from opset 10 on, Slice takes its
  // starts, ends, axes and steps as inputs, not as attributes.
  explicit Builder(int opset = 13) {
    model_.set_ir_version(7);
    auto* op = model_.add_opset_import();
    op->set_domain("");
    op->set_version(opset);
    auto* in = model_.mutable_graph()->add_input();
    in->set_name("x");
    in->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
  }
  // Adds a constant and returns its name for use as a node input. Constants and node outputs draw
  // on one counter, so names stay unique across both. The number of values must equal the product
  // of `dims`; nothing here checks it.
  std::string floats(const std::vector<std::int64_t>& dims, const std::vector<float>& values) {
    auto* t = model_.mutable_graph()->add_initializer();
    t->set_name("c" + std::to_string(count_++));
    t->set_data_type(onnx::TensorProto::FLOAT);
    for (auto d : dims) t->add_dims(d);
    for (float v : values) t->add_float_data(v);
    return t->name();
  }
  // The constant has one axis even for a single value: {80} has shape [1] and is not a scalar,
  // which lets the shape test multiply it and pass the result to Concat.
  std::string ints(const std::vector<std::int64_t>& values) {
    auto* t = model_.mutable_graph()->add_initializer();
    t->set_name("c" + std::to_string(count_++));
    t->set_data_type(onnx::TensorProto::INT64);
    t->add_dims(static_cast<std::int64_t>(values.size()));
    for (auto v : values) t->add_int64_data(v);
    return t->name();
  }
  // The returned reference points into the model, so attributes can still be set after the node is
  // added. Constants created inside the `inputs` argument are added first: a Conv with two of them
  // yields c0, c1 and then the output v2.
  onnx::NodeProto& node(const std::string& op, const std::vector<std::string>& inputs) {
    auto* n = model_.mutable_graph()->add_node();
    n->set_op_type(op);
    for (const auto& i : inputs) n->add_input(i);
    last_ = "v" + std::to_string(count_++);
    n->add_output(last_);
    return *n;
  }
  // The type must be set along with the values, because it tells a reader of the attribute which
  // field holds them.
  static void attr_ints(onnx::NodeProto& n, const std::string& name, std::vector<std::int64_t> v) {
    auto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INTS);
    for (auto x : v) a->add_ints(x);
  }
  static void attr(onnx::NodeProto& n, const std::string& name, std::int64_t v) {
    auto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INT);
    a->set_i(v);
  }
  // The next node() overwrites this name, so a test that needs an earlier output later on keeps a
  // copy.
  const std::string& last() const { return last_; }
  // Clearing the outputs first leaves exactly one however often this is called. At least one node
  // must have been added, or the output has no name.
  std::string bytes() {
    model_.mutable_graph()->clear_output();
    model_.mutable_graph()->add_output()->set_name(last_);
    return model_.SerializeAsString();
  }

 private:
  onnx::ModelProto model_;
  int count_ = 0;
  std::string last_;
};

// Fills the shape with sin(scale * k + 0.3) over the flat index k. Neighbouring values differ and
// signs vary, so a swapped axis or a wrong offset shows up in the result. The shape has to be set
// before size() is asked.
Tensor ramp(std::vector<std::int64_t> shape, float scale = 0.1f) {
  Tensor t;
  t.shape = std::move(shape);
  t.f.resize(t.size());
  for (std::size_t k = 0; k < t.f.size(); ++k)
    t.f[k] = std::sin(scale * static_cast<float>(k) + 0.3f);
  return t;
}

Result<Tensor> run(Builder& b, const Tensor& x) {
  auto net = parse_network(b.bytes());
  if (!net) return err(net.error());
  auto plan = build_plan(net.value(), x.shape);
  if (!plan) return err(plan.error());
  auto out = plan.value()->run(x);
  if (!out) return err(out.error());
  return out->at(0);
}

void expect_near(const Tensor& got, const std::vector<std::int64_t>& shape,
                 const std::vector<float>& want) {
  // A failed ASSERT leaves this helper before the loop can index past the shorter vector; the
  // calling test itself carries on.
  ASSERT_EQ(got.shape, shape);
  ASSERT_EQ(got.f.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got.f[k], want[k], 1e-5) << k;
}

TEST(OnnxEngine, GroupedDilatedStridedConvolutionMatchesADirectSum) {
  // Two groups split 4 input channels into 2 + 2 and 6 output channels into 3 + 3. The uneven pads
  // (1 before, 2 after) would expose an engine that swapped them or used one for both ends.
  const std::int64_t c = 4, o = 6, g = 2, k = 3, len = 11, stride = 2, dil = 2, p0 = 1, p1 = 2;
  Tensor w = ramp({o, c / g, k}, 0.37f);
  Tensor bias = ramp({o}, 1.1f);
  Builder b;
  auto& n = b.node("Conv", {"x", b.floats(w.shape, w.f), b.floats(bias.shape, bias.f)});
  Builder::attr(n, "group", g);
  Builder::attr_ints(n, "strides", {stride});
  Builder::attr_ints(n, "dilations", {dil});
  Builder::attr_ints(n, "pads", {p0, p1});
  const Tensor x = ramp({1, c, len});
  auto got = run(b, x);
  ASSERT_TRUE(got.ok()) << got.error();
  // The dilated kernel spans 2 * 2 + 1 = 5 samples, so (11 + 1 + 2 - 4 - 1) / 2 + 1 = 5 outputs,
  // the division rounding down.
  const std::int64_t out_len = (len + p0 + p1 - dil * (k - 1) - 1) / stride + 1;
  std::vector<float> want;
  for (std::int64_t oc = 0; oc < o; ++oc) {
    const std::int64_t grp = oc / (o / g);
    for (std::int64_t t = 0; t < out_len; ++t) {
      // The reference sums in double so that its own rounding stays far below the 1e-5 tolerance.
      double s = bias.f[oc];
      for (std::int64_t ic = 0; ic < c / g; ++ic) {
        for (std::int64_t j = 0; j < k; ++j) {
          // Positions in the padding are skipped, which equals adding zero. At t = 0 the kernel
          // touches -1, 1 and 3, so the first falls away; at t = 4 it touches 7, 9 and 11, and the
          // last lies beyond the input.
          const std::int64_t at = t * stride - p0 + j * dil;
          if (at >= 0 && at < len)
            s += w.f[(oc * (c / g) + ic) * k + j] * x.f[(grp * (c / g) + ic) * len + at];
        }
      }
      want.push_back(static_cast<float>(s));
    }
  }
  expect_near(got.value(), {1, o, out_len}, want);
}

TEST(OnnxEngine, AveragePoolEdges) {
  struct Case {
    const char* what;
    std::int64_t len, kernel, stride, pad;
    bool ceil, count_pad;
    std::vector<float> want;  // over x = 1, 2, 3, ...
  };
  // Worked from x = 1, 2, 3, ...: with length 5 the ceil case has a last window holding only 5,
  // divided by the one value present, not by 2. With one pad on each side, the first window holds
  // a pad and 1, giving 0.5 when the pad counts in the divisor and 1.0 when it doesn't.
  const Case cases[] = {
      {"ceil keeps a partial last window", 5, 2, 2, 0, true, false, {1.5f, 3.5f, 5.0f}},
      {"floor drops it", 5, 2, 2, 0, false, false, {1.5f, 3.5f}},
      {"a window longer than the input", 3, 100, 100, 0, true, false, {2.0f}},
      {"padding counted", 3, 2, 2, 1, false, true, {0.5f, 2.5f}},
      {"padding not counted", 3, 2, 2, 1, false, false, {1.0f, 2.5f}},
  };
  for (const Case& c : cases) {
    Builder b;
    auto& n = b.node("AveragePool", {"x"});
    Builder::attr_ints(n, "kernel_shape", {c.kernel});
    Builder::attr_ints(n, "strides", {c.stride});
    Builder::attr_ints(n, "pads", {c.pad, c.pad});
    Builder::attr(n, "ceil_mode", c.ceil ? 1 : 0);
    Builder::attr(n, "count_include_pad", c.count_pad ? 1 : 0);
    Tensor x;
    x.shape = {1, 1, c.len};
    for (std::int64_t k = 0; k < c.len; ++k) x.f.push_back(static_cast<float>(k + 1));
    auto got = run(b, x);
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
    expect_near(got.value(), {1, 1, static_cast<std::int64_t>(c.want.size())}, c.want);
  }
}

TEST(OnnxEngine, SliceWithNegativeSteps) {
  struct Case {
    std::int64_t start, end, step;
    std::vector<float> want;
  };
  // Negative bounds count from the end, so -2 is index 8, and bounds far outside are clamped to
  // the axis. The end is exclusive in both directions: from -1 to 0 by -1 stops at 1. A start
  // beyond the end with a positive step gives an empty tensor of shape [0], not an error.
  for (const Case& c : {Case{-2, -100, -3, {8, 5, 2}}, Case{1, 100, 4, {1, 5, 9}},
                        Case{-1, 0, -1, {9, 8, 7, 6, 5, 4, 3, 2, 1}}, Case{5, 2, 1, {}}}) {
    Builder b;
    b.node("Slice", {"x", b.ints({c.start}), b.ints({c.end}), b.ints({0}), b.ints({c.step})});
    Tensor x;
    x.shape = {10};
    for (int k = 0; k < 10; ++k) x.f.push_back(static_cast<float>(k));
    auto got = run(b, x);
    ASSERT_TRUE(got.ok()) << got.error();
    expect_near(got.value(), {static_cast<std::int64_t>(c.want.size())}, c.want);
  }
}

TEST(OnnxEngine, BatchedMatMulBroadcastsItsLeadingAxes) {
  Tensor w = ramp({3, 4, 5}, 0.7f);
  Builder b;
  b.node("MatMul", {"x", b.floats(w.shape, w.f)});
  const Tensor x = ramp({2, 1, 3, 4});
  auto got = run(b, x);
  ASSERT_TRUE(got.ok()) << got.error();
  std::vector<float> want;
  for (int a = 0; a < 2; ++a) {
    for (int bt = 0; bt < 3; ++bt) {
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 5; ++j) {
          double s = 0;
          // The leading axes [2, 1] and [3] broadcast to [2, 3]. The index into x leaves out bt
          // because that axis has size 1 there, and the index into w leaves out a because w has no
          // such axis.
          for (int k = 0; k < 4; ++k) s += x.f[(a * 3 + i) * 4 + k] * w.f[(bt * 4 + k) * 5 + j];
          want.push_back(static_cast<float>(s));
        }
      }
    }
  }
  expect_near(got.value(), {2, 3, 3, 5}, want);
}

TEST(OnnxEngine, ShapeArithmeticIsFoldedIntoThePlan) {
  // x [1, T, 80] -> Reshape to [1, 80 * T] through Shape, Gather, Mul, Concat.
  Builder b;
  b.node("Shape", {"x"});
  const std::string shape = b.last();
  b.node("Gather", {shape, b.ints({1})});
  const std::string frames = b.last();
  b.node("Mul", {frames, b.ints({80})});
  const std::string flat = b.last();
  b.node("Concat", {b.ints({1}), flat});
  const std::string target = b.last();
  b.node("Reshape", {"x", target});
  const std::string reshaped = b.last();
  b.node("Relu", {reshaped});
  auto net = parse_network(b.bytes());
  ASSERT_TRUE(net.ok()) << net.error();
  auto plan = build_plan(net.value(), {1, 7, 80});
  ASSERT_TRUE(plan.ok()) << plan.error();
  // Six nodes go in, but Shape, Gather, Mul and Concat depend on the input's shape alone and fold
  // to the constant [1, 560] for 7 frames.
  EXPECT_EQ(plan.value()->step_count(), 2u);  // Reshape and Relu
  Tensor x = ramp({1, 7, 80});
  auto out = plan.value()->run(x);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->at(0).shape, (std::vector<std::int64_t>{1, 560}));
  // The folded target holds for 7 frames only, so run() must refuse 8 frames and not reshape them
  // wrongly.
  Tensor wrong = ramp({1, 8, 80});
  EXPECT_FALSE(plan.value()->run(wrong).ok());
}

TEST(OnnxEngine, ModelsItCannotRun) {
  Builder unknown;
  unknown.node("LSTM", {"x"});
  // An unknown operator is refused at parse time, before any shape is known.
  auto net = parse_network(unknown.bytes());
  ASSERT_FALSE(net.ok());
  EXPECT_EQ(net.error(), "operator LSTM is not supported");
  EXPECT_FALSE(parse_network("not a model at all").ok());

  // Parsing succeeds here, as shapes only meet in build_plan: the last axes are 4 and 3, and
  // neither is 1.
  Builder mismatch;
  mismatch.node("Add", {"x", mismatch.floats({3}, {1, 2, 3})});
  auto plan = build_plan(parse_network(mismatch.bytes()).value(), {1, 4});
  ASSERT_FALSE(plan.ok());
  EXPECT_NE(plan.error().find("do not broadcast"), std::string::npos) << plan.error();

  // The requested shape is constant, so folding would have to create 2^40 values while the plan is
  // built. The size has to be refused before that memory is requested.
  Builder huge;
  huge.node("ConstantOfShape", {huge.ints({1 << 20, 1 << 20})});
  auto too_big = build_plan(parse_network(huge.bytes()).value(), {1});
  ASSERT_FALSE(too_big.ok());
  EXPECT_NE(too_big.error().find("tensor too large"), std::string::npos) << too_big.error();
}

}  // namespace
}  // namespace tv::voice::engine
