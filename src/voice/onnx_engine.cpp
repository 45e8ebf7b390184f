/*
 * Loads an ONNX model and runs it on the CPU, with matrix products handed to a BLAS library.
 * parse_network turns the model bytes into a Network, in which values are known by index;
 * build_plan then runs that network once on zeros of one fixed input shape, keeps the results that
 * do not depend on the input, and records the remaining nodes as steps. FixedPlan::run replays
 * those steps on real input through run_node, which picks the operator by name. Operators report
 * trouble by throwing OpError, and the three entry points turn it into an error result.
 * Convolutions also report their work through a thread-local counter that planning and running set
 * up around their loops.
 */
#include "voice/onnx_engine.h"

#include <cblas.h>

#include <onnx/onnx_pb.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <unordered_map>

#include "voice/blas_library.h"

namespace tv::voice::engine {

const char* element_type_name(ElementType type) {
  switch (type) {
    case ElementType::Float32:
      return "float32";
    case ElementType::Int64:
      return "int64";
    case ElementType::Bool:
      return "bool";
  }
  return "?";
}

std::size_t Tensor::size() const {
  // An empty shape is a scalar and counts as one element; a 0 in any dimension makes the count 0.
  std::size_t n = 1;
  for (auto d : shape) n *= static_cast<std::size_t>(d);
  return n;
}

namespace {

using Shape = std::vector<std::int64_t>;
// No tensor of this network kind comes near this; a larger one means a
// malformed model, refused before anything is allocated for it.
constexpr std::int64_t kMaxElements = std::int64_t{1} << 28;

// Carries an operator's or decoder's complaint up to parse_network, build_plan or FixedPlan::run,
// which catch it and return it as an error. It is not derived from std::exception, so a handler
// for that type would miss it.
struct OpError {
  std::string message;
};
[[noreturn]] void fail(std::string message) { throw OpError{std::move(message)}; }

// Multiplies the dimensions with the limit tested before each step, so the product cannot
// overflow. With n at 2^20 and d at 2^10 the quotient 2^28 / 2^10 = 2^18 is below n, and the shape
// is refused without multiplying. A zero dimension skips the division and gives a count of 0.
std::int64_t element_count(const Shape& shape) {
  std::int64_t n = 1;
  for (auto d : shape) {
    if (d < 0) fail("negative dimension");
    if (d != 0 && n > kMaxElements / d) fail("tensor too large");
    n *= d;
  }
  if (n > kMaxElements) fail("tensor too large");
  return n;
}

// Gives a zero-filled tensor whose storage matches its shape. Float32 values live in f; Int64 and
// Bool both live in i, which is why much of the code below needs just two branches for three
// element types.
Tensor make_tensor(ElementType type, Shape shape) {
  Tensor t;
  t.type = type;
  const auto n = static_cast<std::size_t>(element_count(shape));
  t.shape = std::move(shape);
  if (type == ElementType::Float32) {
    t.f.assign(n, 0.0f);
  } else {
    t.i.assign(n, 0);
  }
  return t;
}

std::string shape_text(const Shape& s) {
  std::string out = "[";
  for (std::size_t k = 0; k < s.size(); ++k) out += (k ? "," : "") + std::to_string(s[k]);
  return out + "]";
}

// ------------------------------------------------------------ attributes

struct Attr {
  // decode_attr fills these fields whatever kind the attribute has; those the model did not set
  // hold protobuf's defaults. Only t tells presence apart, being null when there is no tensor.
  std::int64_t i = 0;
  float f = 0;
  std::string s;
  std::vector<std::int64_t> ints;
  std::vector<float> floats;
  std::shared_ptr<Tensor> t;
};

struct Node {
  std::string name;
  std::string op;
  std::vector<int> inputs;  // value index, -1 for an omitted optional input
  std::vector<int> outputs;
  // The transparent comparison lets attr look up a string_view without building a string.
  std::map<std::string, Attr, std::less<>> attrs;

  const Attr* attr(std::string_view key) const {
    auto it = attrs.find(key);
    return it == attrs.end() ? nullptr : &it->second;
  }
  std::int64_t attr_i(std::string_view key, std::int64_t def) const {
    const Attr* a = attr(key);
    return a ? a->i : def;
  }
  float attr_f(std::string_view key, float def) const {
    const Attr* a = attr(key);
    return a ? a->f : def;
  }
  // A missing attribute and an empty list look the same to the caller, and the operators treat
  // both as a request for the default.
  std::vector<std::int64_t> attr_ints(std::string_view key) const {
    const Attr* a = attr(key);
    return a ? a->ints : std::vector<std::int64_t>{};
  }
};

// Converts a stored tensor to one of the three element types used here: doubles are narrowed to
// float32 and int32 is widened to int64. ONNX holds the values either as packed bytes in raw_data
// or in a typed list, so each case handles both. A tensor with no elements has empty raw data,
// goes to the typed list and passes with a count of 0.
Tensor decode_tensor(const onnx::TensorProto& p) {
  if (p.data_location() == onnx::TensorProto::EXTERNAL)
    fail("external tensor data is not supported");
  Shape shape(p.dims().begin(), p.dims().end());
  const auto n = static_cast<std::size_t>(element_count(shape));
  const std::string& raw = p.raw_data();
  // Must run before the values are copied, as the destination was sized from the shape and not
  // from the data.
  auto check = [&](std::size_t got) {
    if (got != n)
      fail("tensor " + p.name() + " holds " + std::to_string(got) + " values for shape " +
           shape_text(shape));
  };
  switch (p.data_type()) {
    case onnx::TensorProto::FLOAT: {
      Tensor t = make_tensor(ElementType::Float32, shape);
      if (!raw.empty()) {
        // The division drops a remainder, so 4n + 2 bytes pass the count; the next test catches
        // them before the copy of raw.size() bytes could run past the end.
        check(raw.size() / 4);
        if (raw.size() % 4) fail("tensor " + p.name() + " has a torn value");
        std::memcpy(t.f.data(), raw.data(), raw.size());
      } else {
        check(static_cast<std::size_t>(p.float_data_size()));
        std::copy(p.float_data().begin(), p.float_data().end(), t.f.begin());
      }
      return t;
    }
    case onnx::TensorProto::DOUBLE: {
      Tensor t = make_tensor(ElementType::Float32, shape);
      if (!raw.empty()) {
        check(raw.size() / 8);
        for (std::size_t k = 0; k < n; ++k) {
          double d;
          // The bytes in a protobuf string need not be aligned for a double, hence a copy in place
          // of a cast pointer.
          std::memcpy(&d, raw.data() + 8 * k, 8);
          t.f[k] = static_cast<float>(d);
        }
      } else {
        check(static_cast<std::size_t>(p.double_data_size()));
        for (std::size_t k = 0; k < n; ++k)
          t.f[k] = static_cast<float>(p.double_data(static_cast<int>(k)));
      }
      return t;
    }
    case onnx::TensorProto::INT64: {
      Tensor t = make_tensor(ElementType::Int64, shape);
      if (!raw.empty()) {
        check(raw.size() / 8);
        std::memcpy(t.i.data(), raw.data(), n * 8);
      } else {
        check(static_cast<std::size_t>(p.int64_data_size()));
        std::copy(p.int64_data().begin(), p.int64_data().end(), t.i.begin());
      }
      return t;
    }
    case onnx::TensorProto::INT32:
    case onnx::TensorProto::BOOL: {
      const bool is_bool = p.data_type() == onnx::TensorProto::BOOL;
      Tensor t = make_tensor(is_bool ? ElementType::Bool : ElementType::Int64, shape);
      const std::size_t width = is_bool ? 1 : 4;
      if (!raw.empty()) {
        check(raw.size() / width);
        for (std::size_t k = 0; k < n; ++k) {
          std::int32_t v = 0;
          if (is_bool) {
            // Any non-zero byte becomes 1, so raw booleans compare equal to one another as
            // integers.
            v = raw[k] != 0;
          } else {
            std::memcpy(&v, raw.data() + 4 * k, 4);
          }
          t.i[k] = v;
        }
      } else {
        check(static_cast<std::size_t>(p.int32_data_size()));
        for (std::size_t k = 0; k < n; ++k) t.i[k] = p.int32_data(static_cast<int>(k));
      }
      return t;
    }
    default:
      fail("tensor " + p.name() + " has an unsupported element type " +
           std::to_string(p.data_type()));
  }
}

}  // namespace

// ---------------------------------------------------------------- network

class Network {
 public:
  std::vector<Node> nodes;
  std::vector<std::string> value_names;
  std::unordered_map<int, Tensor> initial;  // initializers and Constant outputs
  int input = -1;
  std::vector<int> outputs;
  std::int64_t opset = 0;
};

namespace {

// Checked at parse time, so a model with an unknown operator is refused before planning. The list
// must agree with the chain in run_node: an operator added just there is still refused here, and
// one added just here fails when the plan is built.
const std::vector<std::string_view>& supported_ops() {
  static const std::vector<std::string_view> ops = {"Abs",
                                                    "Add",
                                                    "AveragePool",
                                                    "BatchNormalization",
                                                    "Cast",
                                                    "Concat",
                                                    "Constant",
                                                    "ConstantOfShape",
                                                    "Conv",
                                                    "Div",
                                                    "Equal",
                                                    "Exp",
                                                    "Expand",
                                                    "Flatten",
                                                    "Gather",
                                                    "Gemm",
                                                    "GlobalAveragePool",
                                                    "Identity",
                                                    "Log",
                                                    "MatMul",
                                                    "Mul",
                                                    "Neg",
                                                    "Pad",
                                                    "Pow",
                                                    "Reciprocal",
                                                    "ReduceMax",
                                                    "ReduceMean",
                                                    "ReduceProd",
                                                    "ReduceSum",
                                                    "Relu",
                                                    "Reshape",
                                                    "Shape",
                                                    "Sigmoid",
                                                    "Slice",
                                                    "Sqrt",
                                                    "Squeeze",
                                                    "Sub",
                                                    "Tanh",
                                                    "Transpose",
                                                    "Unsqueeze",
                                                    "Where"};
  return ops;
}

// Copies the fields without looking at the attribute's declared type; the operator that reads it
// decides which field counts. A tensor attribute goes through decode_tensor and may throw.
Attr decode_attr(const onnx::AttributeProto& a) {
  Attr out;
  out.i = a.i();
  out.f = a.f();
  out.s = a.s();
  out.ints.assign(a.ints().begin(), a.ints().end());
  out.floats.assign(a.floats().begin(), a.floats().end());
  if (a.has_t()) out.t = std::make_shared<Tensor>(decode_tensor(a.t()));
  return out;
}

}  // namespace

// Reads the graph in an order that matters: initializers first, then inputs, nodes and outputs.
// Values are numbered as they are first met, so a name can be used before anything gives it a
// value; build_plan finds out whether that value ever arrives. Malformed tensors throw and come
// back as an error.
Result<std::shared_ptr<const Network>> parse_network(std::string_view bytes) {
  onnx::ModelProto model;
  // The parser takes its length as an int, so the size is tested first and the cast is not reached
  // for larger input.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      !model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return err("not an ONNX model (" + std::to_string(bytes.size()) + " bytes)");
  }
  auto net = std::make_shared<Network>();
  for (const auto& op : model.opset_import()) {
    // An empty domain is ONNX's own spelling of the standard operator set. Versions of other
    // domains are ignored, since their nodes are refused below.
    if (op.domain().empty() || op.domain() == "ai.onnx") net->opset = op.version();
  }
  if (net->opset == 0) return err("the model imports no standard operator set");
  const auto& g = model.graph();
  std::unordered_map<std::string, int> index;
  auto value = [&](const std::string& name) {
    // The new index is taken from the size before the name is appended, which keeps index and
    // position equal. try_emplace leaves a known name alone, and then nothing is appended.
    auto [it, fresh] = index.try_emplace(name, static_cast<int>(net->value_names.size()));
    if (fresh) net->value_names.push_back(name);
    return it->second;
  };
  try {
    for (const auto& init : g.initializer()) net->initial[value(init.name())] = decode_tensor(init);
    for (const auto& in : g.input()) {
      const int v = value(in.name());
      // ONNX models may list their weights among the graph inputs as well. Skipping names that
      // already have an initializer finds the first input the caller has to supply, which works
      // because initializers were read above. Further such inputs get no value, and a node that
      // reads one makes planning fail.
      if (!net->initial.count(v)) {
        net->input = v;
        break;
      }
    }
    if (net->input < 0) return err("the graph has no input");
    for (const auto& n : g.node()) {
      if (!n.domain().empty() && n.domain() != "ai.onnx") {
        return err("operator " + n.domain() + "." + n.op_type() + " is not supported");
      }
      const auto& ops = supported_ops();
      if (std::find(ops.begin(), ops.end(), n.op_type()) == ops.end()) {
        return err("operator " + n.op_type() + " is not supported");
      }
      Node node;
      node.name = n.name();
      node.op = n.op_type();
      // An empty name marks an omitted optional input. It must keep its place as -1, because
      // operators find their inputs by position.
      for (const auto& i : n.input()) node.inputs.push_back(i.empty() ? -1 : value(i));
      for (const auto& o : n.output()) node.outputs.push_back(value(o));
      for (const auto& a : n.attribute()) node.attrs[a.name()] = decode_attr(a);
      net->nodes.push_back(std::move(node));
    }
    for (const auto& o : g.output()) net->outputs.push_back(value(o.name()));
  } catch (const OpError& e) {
    return err(e.message);
  }
  if (net->outputs.empty()) return err("the graph has no output");
  return std::shared_ptr<const Network>(std::move(net));
}

// -------------------------------------------------------------- operators

namespace {

using Inputs = std::vector<const Tensor*>;

// Fetches a required input, treating a list that is too short and an omitted entry alike. Callers
// test optional inputs with has first.
const Tensor& in(const Inputs& inputs, std::size_t k) {
  if (k >= inputs.size() || !inputs[k]) fail("input " + std::to_string(k) + " is missing");
  return *inputs[k];
}
bool has(const Inputs& inputs, std::size_t k) { return k < inputs.size() && inputs[k]; }

const Tensor& need_float(const Tensor& t) {
  if (t.type != ElementType::Float32)
    fail(std::string("expected float32, got ") + element_type_name(t.type));
  return t;
}

// Accepts Bool as well as Int64, since both are stored in i. The result is a copy, which the
// callers are free to normalise.
std::vector<std::int64_t> as_ints(const Tensor& t) {
  if (t.type == ElementType::Float32) fail("expected integers, got float32");
  return t.i;
}

// Maps an axis from the range -rank to rank - 1 onto 0 to rank - 1: for rank 4, -1 becomes 3. A
// scalar has rank 0, so every axis is out of range for it.
std::int64_t norm_axis(std::int64_t axis, std::size_t rank) {
  const auto r = static_cast<std::int64_t>(rank);
  if (axis < -r || axis >= r)
    fail("axis " + std::to_string(axis) + " out of range for rank " + std::to_string(r));
  return axis < 0 ? axis + r : axis;
}

// Row-major strides in elements, built from the last axis backwards: [2,3,4] gives 12, 4, 1. The
// loop test stops before k reaches 0, so an empty shape is left alone.
std::vector<std::int64_t> strides_of(const Shape& s) {
  std::vector<std::int64_t> st(s.size(), 1);
  for (std::size_t k = s.size(); k-- > 1;) st[k - 1] = st[k] * s[k];
  return st;
}

// Lines the shapes up at their last axes and fills the shorter one with leading ones: [8,1,6] with
// [7,1] gives [8,7,6]. Two unequal lengths pass only if one of them is 1.
Shape broadcast_shape(const Shape& a, const Shape& b) {
  const std::size_t r = std::max(a.size(), b.size());
  Shape out(r);
  for (std::size_t k = 0; k < r; ++k) {
    // Written as a sum because r - a.size() - based indexing would wrap below zero; the comparison
    // picks out the positions the shorter shape has no axis for.
    const std::int64_t da = k + a.size() >= r ? a[k + a.size() - r] : 1;
    const std::int64_t db = k + b.size() >= r ? b[k + b.size() - r] : 1;
    if (da != db && da != 1 && db != 1)
      fail("shapes " + shape_text(a) + " and " + shape_text(b) + " do not broadcast");
    out[k] = da == 1 ? db : da;
  }
  return out;
}

// Strides of `s` seen from an output of shape `out`: 0 where `s` broadcasts.
std::vector<std::int64_t> broadcast_strides(const Shape& s, const Shape& out) {
  // Starts from zeros, so the leading axes that s lacks also get stride 0 and repeat. For [3] seen
  // from [2,3] the result is 0, 1.
  std::vector<std::int64_t> st(out.size(), 0);
  const auto own = strides_of(s);
  for (std::size_t k = 0; k < s.size(); ++k) {
    const std::size_t o = k + out.size() - s.size();
    st[o] = s[k] == 1 ? 0 : own[k];
  }
  return st;
}

// Calls f(out_index, offset_0, offset_1, ...) for every element of `out`.
template <std::size_t N, class F>
void for_each_broadcast(const Shape& out, const std::array<const Shape*, N>& shapes, F&& f) {
  // Steps through the output like an odometer and keeps one running offset per input, so no offset
  // is computed from scratch. For inputs [2,3] and [3] the strides are 3, 1 and 0, 1, and the
  // second input's offsets run 0, 1, 2, 0, 1, 2. With rank 0 the count is 1 and f is called once
  // with zero offsets.
  const std::size_t rank = out.size();
  std::array<std::vector<std::int64_t>, N> st;
  for (std::size_t k = 0; k < N; ++k) st[k] = broadcast_strides(*shapes[k], out);
  const auto total = element_count(out);
  std::vector<std::int64_t> idx(rank, 0);
  std::array<std::int64_t, N> off{};
  for (std::int64_t n = 0; n < total; ++n) {
    f(n, off);
    for (std::size_t d = rank; d-- > 0;) {
      ++idx[d];
      for (std::size_t k = 0; k < N; ++k) off[k] += st[k][d];
      if (idx[d] < out[d]) break;
      // Here idx[d] equals the axis length, so this takes back exactly what the axis added. The
      // loop then carries into the next axis to the left.
      for (std::size_t k = 0; k < N; ++k) off[k] -= st[k][d] * idx[d];
      idx[d] = 0;
    }
  }
}

// Applies ff to floats or fi to integers, element by element with broadcasting. Int64 and Bool may
// be mixed, since both use i, and the result then takes the first input's type; a float with an
// integer is refused. With to_bool the result is stored as 0 or 1 in i, which Equal relies on.
template <class FF, class FI>
Tensor binary(const Inputs& inputs, FF ff, FI fi, bool to_bool = false) {
  const Tensor& a = in(inputs, 0);
  const Tensor& b = in(inputs, 1);
  if ((a.type == ElementType::Float32) != (b.type == ElementType::Float32)) {
    fail(std::string("mixed element types ") + element_type_name(a.type) + " and " +
         element_type_name(b.type));
  }
  const Shape out_shape = broadcast_shape(a.shape, b.shape);
  const bool is_float = a.type == ElementType::Float32;
  Tensor out = make_tensor(to_bool ? ElementType::Bool : a.type, out_shape);
  // Equal shapes need no offsets, so one index serves both inputs and the result.
  if (a.shape == b.shape) {
    const std::size_t n = out.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (is_float) {
        if (to_bool)
          out.i[k] = ff(a.f[k], b.f[k]) != 0;
        else
          out.f[k] = ff(a.f[k], b.f[k]);
      } else {
        out.i[k] = fi(a.i[k], b.i[k]);
      }
    }
    return out;
  }
  for_each_broadcast<2>(out_shape, {&a.shape, &b.shape},
                        [&](std::int64_t n, const std::array<std::int64_t, 2>& o) {
                          if (is_float) {
                            const float v = ff(a.f[o[0]], b.f[o[1]]);
                            if (to_bool)
                              out.i[n] = v != 0;
                            else
                              out.f[n] = v;
                          } else {
                            out.i[n] = fi(a.i[o[0]], b.i[o[1]]);
                          }
                        });
  return out;
}

template <class F>
Tensor unary(const Inputs& inputs, F f) {
  // Copies the input and changes the copy in place, so the shape carries over and the node's input
  // stays as it was for other readers.
  Tensor out = need_float(in(inputs, 0));
  for (float& v : out.f) v = f(v);
  return out;
}

Tensor op_cast(const Node& node, const Inputs& inputs) {
  const Tensor& x = in(inputs, 0);
  const auto to = node.attr_i("to", onnx::TensorProto::FLOAT);
  ElementType type;
  switch (to) {
    case onnx::TensorProto::FLOAT:
    case onnx::TensorProto::DOUBLE:
      type = ElementType::Float32;
      break;
    case onnx::TensorProto::INT64:
    case onnx::TensorProto::INT32:
      type = ElementType::Int64;
      break;
    case onnx::TensorProto::BOOL:
      type = ElementType::Bool;
      break;
    default:
      fail("cast to element type " + std::to_string(to) + " is not supported");
  }
  Tensor out = make_tensor(type, x.shape);
  const std::size_t n = x.size();
  for (std::size_t k = 0; k < n; ++k) {
    const double v = x.type == ElementType::Float32 ? x.f[k] : static_cast<double>(x.i[k]);
    if (type == ElementType::Float32) {
      out.f[k] = static_cast<float>(v);
    } else if (type == ElementType::Bool) {
      out.i[k] = v != 0;
    } else {
      out.i[k] = static_cast<std::int64_t>(v);
    }
  }
  return out;
}

Tensor int_tensor(std::vector<std::int64_t> v) {
  Tensor t;
  t.type = ElementType::Int64;
  t.shape = {static_cast<std::int64_t>(v.size())};
  t.i = std::move(v);
  return t;
}

Tensor op_shape(const Node& node, const Inputs& inputs) {
  const Shape& s = in(inputs, 0).shape;
  const auto r = static_cast<std::int64_t>(s.size());
  // Negative positions count from the end, and what is still outside is pulled to 0 or r. For rank
  // 4, a start of -2 and no end select the last two dimensions.
  auto clampi = [&](std::int64_t v) { return std::clamp(v < 0 ? v + r : v, std::int64_t{0}, r); };
  const auto start = clampi(node.attr_i("start", 0));
  const auto end = clampi(node.attr_i("end", r));
  return int_tensor(start < end ? std::vector<std::int64_t>(s.begin() + start, s.begin() + end)
                                : std::vector<std::int64_t>{});
}

// Copies blocks: out = x viewed as [outer, axis_len, inner] with rows picked.
Tensor gather_rows(const Tensor& x, std::int64_t axis, const std::vector<std::int64_t>& rows,
                   Shape out_shape) {
  // Shared copying for op_gather: everything before the axis is walked as outer, everything after
  // it is moved as one block of inner elements. The rows must already lie in 0 to len - 1, and
  // out_shape must hold outer * rows * inner elements; neither is checked here.
  std::int64_t outer = 1, inner = 1;
  for (std::int64_t k = 0; k < axis; ++k) outer *= x.shape[k];
  for (std::size_t k = axis + 1; k < x.shape.size(); ++k) inner *= x.shape[k];
  const std::int64_t len = x.shape[axis];
  Tensor out = make_tensor(x.type, std::move(out_shape));
  std::size_t o = 0;
  for (std::int64_t a = 0; a < outer; ++a) {
    for (std::int64_t r : rows) {
      const std::size_t from = static_cast<std::size_t>((a * len + r) * inner);
      if (x.type == ElementType::Float32) {
        std::copy_n(x.f.begin() + from, inner, out.f.begin() + o);
      } else {
        std::copy_n(x.i.begin() + from, inner, out.i.begin() + o);
      }
      o += static_cast<std::size_t>(inner);
    }
  }
  return out;
}

Tensor op_gather(const Node& node, const Inputs& inputs) {
  const Tensor& x = in(inputs, 0);
  const Tensor& idx = in(inputs, 1);
  const auto axis = norm_axis(node.attr_i("axis", 0), x.shape.size());
  std::vector<std::int64_t> rows = as_ints(idx);
  // Negative indices are turned into positions from the end after the range test, because
  // gather_rows expects plain row numbers.
  for (auto& r : rows) {
    if (r < -x.shape[axis] || r >= x.shape[axis])
      fail("gather index " + std::to_string(r) + " out of range");
    if (r < 0) r += x.shape[axis];
  }
  // The index's own shape takes the place of the gathered axis. From [2,3,4] on axis 1, indices of
  // shape [5] give [2,5,4], and a scalar index gives [2,4], since its empty shape adds nothing.
  Shape out_shape(x.shape.begin(), x.shape.begin() + axis);
  out_shape.insert(out_shape.end(), idx.shape.begin(), idx.shape.end());
  out_shape.insert(out_shape.end(), x.shape.begin() + axis + 1, x.shape.end());
  return gather_rows(x, axis, rows, out_shape);
}

// Covers both ways ONNX has passed axes: as an input, which wins when present, or as an attribute.
// An empty result means none were named.
std::vector<std::int64_t> axes_of(const Node& node, const Inputs& inputs, std::size_t input_index) {
  if (has(inputs, input_index)) return as_ints(in(inputs, input_index));
  return node.attr_ints("axes");
}

Tensor op_unsqueeze(const Node& node, const Inputs& inputs) {
  Tensor out = in(inputs, 0);
  auto axes = axes_of(node, inputs, 1);
  // The axes name positions in the result, so they are checked against the final rank.
  const std::size_t rank = out.shape.size() + axes.size();
  for (auto& a : axes) a = norm_axis(a, rank);
  // Inserting in ascending order puts every new axis at its final position, as later insertions
  // happen to its right. From [3,4] with axes 0 and 3 the shape grows to [1,3,4] and then
  // [1,3,4,1].
  std::sort(axes.begin(), axes.end());
  for (auto a : axes) out.shape.insert(out.shape.begin() + a, 1);
  return out;
}

Tensor op_squeeze(const Node& node, const Inputs& inputs) {
  Tensor out = in(inputs, 0);
  auto axes = axes_of(node, inputs, 1);
  Shape s;
  for (std::size_t k = 0; k < out.shape.size(); ++k) {
    bool drop = false;
    // Without named axes, every dimension of length 1 goes. A named axis of another length is an
    // error, as dropping it would change the element count.
    if (axes.empty()) {
      drop = out.shape[k] == 1;
    } else {
      for (auto a : axes) drop |= norm_axis(a, out.shape.size()) == static_cast<std::int64_t>(k);
      if (drop && out.shape[k] != 1) fail("squeezed axis is not 1");
    }
    if (!drop) s.push_back(out.shape[k]);
  }
  out.shape = s;
  return out;
}

// The first pass checks that the inputs agree in type and in the other axes, and adds up the
// joined axis; the second copies. For [2,3] and [2,5] on axis 1 there are two outer rounds, and
// each copies a block of 3 and then one of 5.
Tensor op_concat(const Node& node, const Inputs& inputs) {
  const Tensor& first = in(inputs, 0);
  const auto axis = norm_axis(node.attr_i("axis", 0), first.shape.size());
  Shape out_shape = first.shape;
  out_shape[axis] = 0;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const Tensor& t = in(inputs, k);
    if (t.type != first.type || t.shape.size() != first.shape.size())
      fail("concat of unlike tensors");
    for (std::size_t d = 0; d < t.shape.size(); ++d) {
      if (static_cast<std::int64_t>(d) != axis && t.shape[d] != first.shape[d])
        fail("concat of unlike shapes");
    }
    out_shape[axis] += t.shape[axis];
  }
  Tensor out = make_tensor(first.type, out_shape);
  std::int64_t outer = 1;
  for (std::int64_t k = 0; k < axis; ++k) outer *= first.shape[k];
  std::size_t o = 0;
  for (std::int64_t a = 0; a < outer; ++a) {
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      const Tensor& t = *inputs[k];
      const std::size_t block =
          t.size() / static_cast<std::size_t>(std::max<std::int64_t>(outer, 1));
      if (t.type == ElementType::Float32) {
        std::copy_n(t.f.begin() + a * block, block, out.f.begin() + o);
      } else {
        std::copy_n(t.i.begin() + a * block, block, out.i.begin() + o);
      }
      o += block;
    }
  }
  return out;
}

// Changes just the shape; the elements keep their order. From [2,3,4] with target [0,-1], the 0
// copies the 2, known becomes 2, and the -1 becomes 24 / 2 = 12.
Tensor op_reshape(const Inputs& inputs) {
  Tensor out = in(inputs, 0);
  auto target = as_ints(in(inputs, 1));
  std::int64_t known = 1;
  int infer = -1;
  for (std::size_t k = 0; k < target.size(); ++k) {
    // A 0 stands for the input's length at the same position. It is replaced before the test for
    // -1, so it counts towards the known product.
    if (target[k] == 0) {
      if (k >= out.shape.size()) fail("reshape copies a dimension that does not exist");
      target[k] = out.shape[k];
    }
    if (target[k] == -1) {
      if (infer >= 0) fail("reshape infers two dimensions");
      infer = static_cast<int>(k);
    } else {
      if (target[k] < 0) fail("reshape to a negative dimension");
      known *= target[k];
    }
  }
  const auto n = static_cast<std::int64_t>(out.size());
  if (infer >= 0) {
    // The zero test has to come first, since the remainder by zero is undefined.
    if (known == 0 || n % known)
      fail("cannot reshape " + shape_text(out.shape) + " to " + shape_text(target));
    target[infer] = n / known;
  }
  if (element_count(target) != n)
    fail("cannot reshape " + shape_text(out.shape) + " to " + shape_text(target));
  out.shape = target;
  return out;
}

Tensor op_flatten(const Node& node, const Inputs& inputs) {
  Tensor out = in(inputs, 0);
  const auto r = out.shape.size();
  std::int64_t axis = node.attr_i("axis", 1);
  if (axis < 0) axis += static_cast<std::int64_t>(r);
  std::int64_t a = 1, b = 1;
  // Dimensions before the axis multiply into a and the others into b: [2,3,4] gives [2,12] for
  // axis 1 and [1,24] for axis 0.
  for (std::size_t k = 0; k < r; ++k) (static_cast<std::int64_t>(k) < axis ? a : b) *= out.shape[k];
  out.shape = {a, b};
  return out;
}

Tensor op_expand(const Inputs& inputs) {
  const Tensor& x = in(inputs, 0);
  // The shapes broadcast both ways, so a 1 in the requested shape leaves the input's length as it
  // is.
  const Shape out_shape = broadcast_shape(x.shape, as_ints(in(inputs, 1)));
  Tensor out = make_tensor(x.type, out_shape);
  for_each_broadcast<1>(out_shape, {&x.shape},
                        [&](std::int64_t n, const std::array<std::int64_t, 1>& o) {
                          if (x.type == ElementType::Float32)
                            out.f[n] = x.f[o[0]];
                          else
                            out.i[n] = x.i[o[0]];
                        });
  return out;
}

Tensor op_where(const Inputs& inputs) {
  const Tensor& c = in(inputs, 0);
  const Tensor& x = in(inputs, 1);
  const Tensor& y = in(inputs, 2);
  if (x.type != y.type) fail("where of unlike element types");
  // Broadcasting is done pairwise, which gives the common shape of all three inputs. The condition
  // may be of any element type; non-zero picks x.
  const Shape out_shape = broadcast_shape(broadcast_shape(c.shape, x.shape), y.shape);
  Tensor out = make_tensor(x.type, out_shape);
  for_each_broadcast<3>(out_shape, {&c.shape, &x.shape, &y.shape},
                        [&](std::int64_t n, const std::array<std::int64_t, 3>& o) {
                          const bool pick =
                              c.type == ElementType::Float32 ? c.f[o[0]] != 0 : c.i[o[0]] != 0;
                          if (x.type == ElementType::Float32) {
                            out.f[n] = pick ? x.f[o[1]] : y.f[o[2]];
                          } else {
                            out.i[n] = pick ? x.i[o[1]] : y.i[o[2]];
                          }
                        });
  return out;
}

Tensor op_constant_of_shape(const Node& node, const Inputs& inputs) {
  const Attr* a = node.attr("value");
  // The type comes from the one-element value tensor; without one the result is float32 zeros, as
  // make_tensor leaves it.
  const ElementType type = a && a->t ? a->t->type : ElementType::Float32;
  Tensor out = make_tensor(type, as_ints(in(inputs, 0)));
  if (a && a->t && a->t->size() == 1) {
    if (type == ElementType::Float32) {
      std::fill(out.f.begin(), out.f.end(), a->t->f[0]);
    } else {
      std::fill(out.i.begin(), out.i.end(), a->t->i[0]);
    }
  }
  return out;
}

// Takes the first value form it finds. A single number becomes a scalar with an empty shape, while
// a list becomes a one-dimensional tensor even if it holds one element.
Tensor op_constant(const Node& node) {
  if (const Attr* a = node.attr("value"); a && a->t) return *a->t;
  if (const Attr* a = node.attr("value_float")) {
    Tensor t = make_tensor(ElementType::Float32, {});
    t.f[0] = a->f;
    return t;
  }
  if (const Attr* a = node.attr("value_floats")) {
    Tensor t = make_tensor(ElementType::Float32, {static_cast<std::int64_t>(a->floats.size())});
    t.f = a->floats;
    return t;
  }
  if (const Attr* a = node.attr("value_int")) {
    Tensor t = make_tensor(ElementType::Int64, {});
    t.i[0] = a->i;
    return t;
  }
  if (const Attr* a = node.attr("value_ints")) return int_tensor(a->ints);
  fail("constant without a supported value");
}

// Works out a first position, a step and a length for each axis, then copies element by element.
// Axes that are not named keep their defaults of 0, 1 and the full length. Before operator set 10
// the bounds are attributes and there are no steps.
Tensor op_slice(const Node& node, const Inputs& inputs, std::int64_t opset) {
  const Tensor& x = in(inputs, 0);
  std::vector<std::int64_t> starts, ends, axes, steps;
  if (opset < 10) {
    starts = node.attr_ints("starts");
    ends = node.attr_ints("ends");
    axes = node.attr_ints("axes");
  } else {
    starts = as_ints(in(inputs, 1));
    ends = as_ints(in(inputs, 2));
    if (has(inputs, 3)) axes = as_ints(in(inputs, 3));
    if (has(inputs, 4)) steps = as_ints(in(inputs, 4));
  }
  if (axes.empty()) {
    for (std::size_t k = 0; k < starts.size(); ++k) axes.push_back(static_cast<std::int64_t>(k));
  }
  if (steps.empty()) steps.assign(starts.size(), 1);
  if (ends.size() != starts.size() || axes.size() != starts.size() ||
      steps.size() != starts.size()) {
    fail("slice arguments of unlike lengths");
  }
  const std::size_t rank = x.shape.size();
  std::vector<std::int64_t> first(rank, 0), step(rank, 1);
  Shape out_shape = x.shape;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const auto a = norm_axis(axes[k], rank);
    const std::int64_t dim = x.shape[a];
    const std::int64_t s = steps[k];
    if (s == 0) fail("slice step 0");
    // A negative bound counts from the end once, and the clamp absorbs what is still outside. Very
    // large bounds, used in models to mean up to the end, become dim this way.
    auto clampv = [&](std::int64_t v, std::int64_t lo, std::int64_t hi) {
      if (v < 0) v += dim;
      return std::clamp(v, lo, hi);
    };
    std::int64_t b, e;
    if (s > 0) {
      b = clampv(starts[k], 0, dim);
      e = clampv(ends[k], 0, dim);
    } else {
      // Going backwards, a start must name a real element, and the end may be -1, the place just
      // before element 0; otherwise element 0 could not be included.
      b = clampv(starts[k], -1, dim - 1);
      e = clampv(ends[k], -1, dim - 1);
      if (ends[k] < -dim) e = -1;
    }
    // Distance divided by step, rounded up, or 0 when the bounds do not face each other. From 1 to
    // 10 by 3 gives (9 + 2) / 3 = 3 elements: 1, 4, 7. From 4 down to -1 by -2 gives (5 + 2 - 1) /
    // 2 = 3 elements: 4, 2, 0.
    std::int64_t len =
        s > 0 ? (e > b ? (e - b + s - 1) / s : 0) : (b > e ? (b - e - s - 1) / -s : 0);
    first[a] = b;
    step[a] = s;
    out_shape[a] = len;
  }
  Tensor out = make_tensor(x.type, out_shape);
  const auto in_st = strides_of(x.shape);
  const auto total = element_count(out_shape);
  std::vector<std::int64_t> idx(rank, 0);
  for (std::int64_t n = 0; n < total; ++n) {
    std::int64_t off = 0;
    for (std::size_t d = 0; d < rank; ++d) off += (first[d] + idx[d] * step[d]) * in_st[d];
    if (x.type == ElementType::Float32)
      out.f[n] = x.f[off];
    else
      out.i[n] = x.i[off];
    for (std::size_t d = rank; d-- > 0;) {
      if (++idx[d] < out_shape[d]) break;
      idx[d] = 0;
    }
  }
  return out;
}

// Walks the output in order while moving through the input with the input's strides in permuted
// order. For [2,3] with the axes swapped the strides are 1 and 3, so the input offsets run 0, 3,
// 1, 4, 2, 5. Without a permutation the axes are reversed.
Tensor op_transpose(const Node& node, const Inputs& inputs) {
  const Tensor& x = in(inputs, 0);
  const std::size_t rank = x.shape.size();
  auto perm = node.attr_ints("perm");
  if (perm.empty()) {
    for (std::size_t k = rank; k-- > 0;) perm.push_back(static_cast<std::int64_t>(k));
  }
  if (perm.size() != rank) fail("transpose permutation of the wrong length");
  Shape out_shape(rank);
  const auto in_st = strides_of(x.shape);
  std::vector<std::int64_t> st(rank);
  for (std::size_t k = 0; k < rank; ++k) {
    const auto p = norm_axis(perm[k], rank);
    out_shape[k] = x.shape[p];
    st[k] = in_st[p];
  }
  Tensor out = make_tensor(x.type, out_shape);
  const auto total = element_count(out_shape);
  std::vector<std::int64_t> idx(rank, 0);
  std::int64_t off = 0;
  for (std::int64_t n = 0; n < total; ++n) {
    if (x.type == ElementType::Float32)
      out.f[n] = x.f[off];
    else
      out.i[n] = x.i[off];
    for (std::size_t d = rank; d-- > 0;) {
      off += st[d];
      if (++idx[d] < out_shape[d]) break;
      // Undoes the axis's whole contribution before carrying to the next one, so off stays in step
      // with idx.
      off -= st[d] * idx[d];
      idx[d] = 0;
    }
  }
  return out;
}

enum class Reduce { Mean, Sum, Prod, Max };

// Adds each input element to an accumulator found through strides that are 0 on reduced axes. For
// [2,3] reduced over axis 1 the strides are 1 and 0, so the first three values meet in acc[0] and
// the next three in acc[1]. Sums are held in double and converted at the end.
Tensor op_reduce(const Node& node, const Inputs& inputs, Reduce kind, std::int64_t opset) {
  const Tensor& x = in(inputs, 0);
  const std::size_t rank = x.shape.size();
  // Sum takes its axes as an input from set 13 on, the others from set 18.
  const bool axes_input = kind == Reduce::Sum ? opset >= 13 : opset >= 18;
  std::vector<std::int64_t> axes =
      axes_input ? (has(inputs, 1) ? as_ints(in(inputs, 1)) : std::vector<std::int64_t>{})
                 : node.attr_ints("axes");
  const bool keep = node.attr_i("keepdims", 1) != 0;
  // No axes means reduce over all of them, unless the node asks for an empty list to mean no
  // change; that choice exists just where axes are an input.
  if (axes.empty()) {
    if (axes_input && node.attr_i("noop_with_empty_axes", 0)) return x;
    for (std::size_t k = 0; k < rank; ++k) axes.push_back(static_cast<std::int64_t>(k));
  }
  std::vector<bool> reduced(rank, false);
  for (auto a : axes) reduced[norm_axis(a, rank)] = true;
  // Holds the reduced axes at length 1 whatever keepdims says, because the stride computation
  // needs the input's rank. keepdims affects the reported shape alone, not the number or order of
  // elements.
  Shape kept_shape = x.shape;
  for (std::size_t k = 0; k < rank; ++k)
    if (reduced[k]) kept_shape[k] = 1;
  Shape out_shape;
  for (std::size_t k = 0; k < rank; ++k)
    if (!reduced[k] || keep) out_shape.push_back(kept_shape[k]);
  const bool is_float = x.type == ElementType::Float32;
  Tensor out = make_tensor(x.type, out_shape);
  const std::size_t n_out = out.size();
  // Starts from the neutral element, so the first value needs no special case: 1 for a product,
  // minus infinity for a maximum, 0 for sums and means.
  std::vector<double> acc(n_out, kind == Reduce::Prod  ? 1.0
                                 : kind == Reduce::Max ? -INFINITY
                                                       : 0.0);
  const auto out_st = broadcast_strides(kept_shape, x.shape);
  const auto total = element_count(x.shape);
  std::vector<std::int64_t> idx(rank, 0);
  std::int64_t off = 0;
  for (std::int64_t n = 0; n < total; ++n) {
    const double v = is_float ? x.f[n] : static_cast<double>(x.i[n]);
    double& a = acc[off];
    switch (kind) {
      case Reduce::Mean:
      case Reduce::Sum:
        a += v;
        break;
      case Reduce::Prod:
        a *= v;
        break;
      case Reduce::Max:
        a = std::max(a, v);
        break;
    }
    for (std::size_t d = rank; d-- > 0;) {
      off += out_st[d];
      if (++idx[d] < x.shape[d]) break;
      off -= out_st[d] * idx[d];
      idx[d] = 0;
    }
  }
  // Elements per output, derived from the totals: 24 values into 4 results make a divisor of 6.
  // The lower bound of 1 avoids dividing by zero when there are no outputs.
  const double count =
      static_cast<double>(total) / static_cast<double>(std::max<std::size_t>(n_out, 1));
  for (std::size_t k = 0; k < n_out; ++k) {
    const double v = kind == Reduce::Mean ? acc[k] / count : acc[k];
    if (is_float)
      out.f[k] = static_cast<float>(v);
    else
      out.i[k] = static_cast<std::int64_t>(v);
  }
  return out;
}

// Normalises with the stored mean and variance, not with those of the input. For each channel the
// formula folds into one factor and one offset: with scale 2, variance 4, mean 3 and bias 1, and
// epsilon left aside, a is 1 and s is -2, so an input equal to the mean comes out as the bias.
Tensor op_batch_norm(const Node& node, const Inputs& inputs) {
  Tensor out = need_float(in(inputs, 0));
  const Tensor& scale = need_float(in(inputs, 1));
  const Tensor& bias = need_float(in(inputs, 2));
  const Tensor& mean = need_float(in(inputs, 3));
  const Tensor& var = need_float(in(inputs, 4));
  const float eps = node.attr_f("epsilon", 1e-5f);
  if (out.shape.size() < 2) fail("batch norm of a tensor without channels");
  const auto c = static_cast<std::size_t>(out.shape[1]);
  if (scale.size() != c || bias.size() != c || mean.size() != c || var.size() != c)
    fail("batch norm parameters of the wrong size");
  std::size_t inner = 1;
  for (std::size_t k = 2; k < out.shape.size(); ++k)
    inner *= static_cast<std::size_t>(out.shape[k]);
  // The divisor is kept at 1 or more for tensors with an empty dimension.
  const std::size_t batches = out.size() / std::max<std::size_t>(c * inner, 1);
  for (std::size_t b = 0; b < batches; ++b) {
    for (std::size_t ch = 0; ch < c; ++ch) {
      const float a = scale.f[ch] / std::sqrt(var.f[ch] + eps);
      const float s = bias.f[ch] - mean.f[ch] * a;
      float* p = out.f.data() + (b * c + ch) * inner;
      for (std::size_t k = 0; k < inner; ++k) p[k] = p[k] * a + s;
    }
  }
  return out;
}

struct Spatial {
  std::int64_t h = 1, w = 1;
};

// Convolution and pooling geometry over one or two spatial axes.
struct Geometry {
  // With one axis just the w fields are set and the h fields keep their neutral defaults, so
  // convolution and pooling use the same two-dimensional loops for both cases.
  int dims = 1;
  std::int64_t kh = 1, kw = 1, sh = 1, sw = 1, dh = 1, dw = 1;
  std::int64_t ph0 = 0, ph1 = 0, pw0 = 0, pw1 = 0;
};

// Collects a node's window settings and fills in ONNX's defaults of stride 1, dilation 1 and no
// padding. The input must have a batch and a channel axis followed by one or two spatial axes.
// op_conv and op_average_pool call it before indexing those axes, so the rank test here also
// covers their accesses.
Geometry geometry(const Node& node, const Shape& x, const std::vector<std::int64_t>& kernel) {
  Geometry g;
  g.dims = static_cast<int>(x.size()) - 2;
  if (g.dims != 1 && g.dims != 2) fail("only 1-D and 2-D windows are supported");
  if (static_cast<int>(kernel.size()) != g.dims) fail("kernel of the wrong rank");
  const std::string pad_mode = node.attr("auto_pad") ? node.attr("auto_pad")->s : "NOTSET";
  if (pad_mode != "NOTSET" && pad_mode != "VALID")
    fail("auto_pad " + pad_mode + " is not supported");
  auto strides = node.attr_ints("strides");
  auto dil = node.attr_ints("dilations");
  auto pads = node.attr_ints("pads");
  if (strides.empty()) strides.assign(g.dims, 1);
  if (dil.empty()) dil.assign(g.dims, 1);
  if (pads.empty()) pads.assign(2 * g.dims, 0);
  if (static_cast<int>(strides.size()) != g.dims || static_cast<int>(dil.size()) != g.dims ||
      static_cast<int>(pads.size()) != 2 * g.dims) {
    fail("window attributes of the wrong rank");
  }
  // Strides end up as divisors in out_len, so a 0 must not get through.
  for (auto v : strides)
    if (v < 1) fail("stride below 1");
  for (auto v : dil)
    if (v < 1) fail("dilation below 1");
  for (auto v : pads)
    if (v < 0) fail("negative padding");
  if (g.dims == 1) {
    g.kw = kernel[0];
    g.sw = strides[0];
    g.dw = dil[0];
    g.pw0 = pads[0];
    g.pw1 = pads[1];
  } else {
    g.kh = kernel[0];
    g.kw = kernel[1];
    g.sh = strides[0];
    g.sw = strides[1];
    g.dh = dil[0];
    g.dw = dil[1];
    // ONNX lists the padding before every axis first and then the padding after: top, left,
    // bottom, right.
    g.ph0 = pads[0];
    g.pw0 = pads[1];
    g.ph1 = pads[2];
    g.pw1 = pads[3];
  }
  return g;
}

// The input's rank must already be 3 or 4, as geometry checks; a three-axis input counts as one
// row.
Spatial spatial_of(const Shape& x) {
  Spatial s;
  if (x.size() == 3) {
    s.w = x[2];
  } else {
    s.h = x[2];
    s.w = x[3];
  }
  return s;
}

std::int64_t out_len(std::int64_t len, std::int64_t k, std::int64_t s, std::int64_t d,
                     std::int64_t p0, std::int64_t p1, bool ceil_mode = false) {
  // The stretch a dilated window covers: 3 taps at dilation 2 reach over 5 positions.
  const std::int64_t span = d * (k - 1) + 1;
  const std::int64_t room = len + p0 + p1 - span;
  if (!ceil_mode) {
    if (room < 0) fail("window larger than its input");
    // For length 10, window 3, stride 2 and padding of 1 at both ends, room is 9 and 9 / 2 + 1 = 5
    // windows fit.
    return room / s + 1;
  }
  // Rounding up, a window may reach past the end (even a window longer
  // than the whole input), but it must start inside the input or its
  // leading padding.
  std::int64_t n = (room >= 0 ? (room + s - 1) / s : -((-room) / s)) + 1;
  // Drops a window that would start behind the input. Length 6, window 2 and stride 3 give room 4,
  // rounded up to 3 windows; the third would start at 6, so 2 remain.
  if (n >= 2 && (n - 1) * s >= len + p0) --n;
  if (n < 1) fail("window larger than its input");
  return n;
}

// Gathers the work of the convolutions in one pass over the graph. flops counts even when timing
// is off; seconds stays 0 unless timing was asked for.
struct ConvCounter {
  std::uint64_t flops = 0;
  double seconds = 0;
  bool timing = false;
};
// Points at a ConvCounter on the stack of build_plan or FixedPlan::run while its loop is running,
// and must be null again before that function returns. Being per thread, it keeps plans running on
// different threads from mixing their counts.
thread_local ConvCounter* conv_counter = nullptr;

// The one way to the BLAS library, for row-major matrices: c becomes alpha * a * b + beta * c.
// With beta 0 the old contents of c do not matter. An empty result returns before the library is
// looked up.
void gemm(bool trans_a, bool trans_b, int m, int n, int k, float alpha, const float* a, int lda,
          const float* b, int ldb, float beta, float* c, int ldc) {
  if (m == 0 || n == 0) return;
  const BlasLibrary* blas = blas_library();
  if (!blas) fail("the math library is not there");
  blas->sgemm(CblasRowMajor, trans_a ? CblasTrans : CblasNoTrans,
              trans_b ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

// The BLAS interface takes int sizes, so a larger value is refused here and not cut short.
int as_int(std::int64_t v) {
  if (v > std::numeric_limits<int>::max()) fail("matrix too large");
  return static_cast<int>(v);
}

// Turns convolution into one matrix product per batch item and group. The input under each window
// position is spread out as a column of k = cg * kh * kw values, and the weights of one group are
// already ocg rows of k. Their product, ocg rows of oh * ow values, has exactly the layout of the
// output planes and is written straight into place.
Tensor op_conv(const Node& node, const Inputs& inputs) {
  const Tensor& x = need_float(in(inputs, 0));
  const Tensor& w = need_float(in(inputs, 1));
  if (w.shape.size() != x.shape.size()) fail("weights of the wrong rank");
  auto kernel = node.attr_ints("kernel_shape");
  if (kernel.empty()) kernel.assign(w.shape.begin() + 2, w.shape.end());
  const Geometry g = geometry(node, x.shape, kernel);
  const std::int64_t groups = node.attr_i("group", 1);
  const std::int64_t n = x.shape[0], c = x.shape[1], oc = w.shape[0];
  // The group count is tested first because the remainders divide by it; after this the channel
  // counts split evenly.
  if (groups < 1 || c % groups || oc % groups || w.shape[1] != c / groups)
    fail("weights do not fit the input channels");
  if (g.dims == 1 ? w.shape[2] != g.kw : (w.shape[2] != g.kh || w.shape[3] != g.kw))
    fail("weights do not fit the kernel");
  const Spatial s = spatial_of(x.shape);
  const std::int64_t oh = g.dims == 2 ? out_len(s.h, g.kh, g.sh, g.dh, g.ph0, g.ph1) : 1;
  const std::int64_t ow = out_len(s.w, g.kw, g.sw, g.dw, g.pw0, g.pw1);
  Shape out_shape = {n, oc};
  if (g.dims == 2) out_shape.push_back(oh);
  out_shape.push_back(ow);
  Tensor out = make_tensor(ElementType::Float32, out_shape);
  const std::int64_t cg = c / groups, ocg = oc / groups;
  const std::int64_t k = cg * g.kh * g.kw;
  const std::int64_t cols_n = oh * ow;
  // A 1 by 1 window with stride 1 and no padding would copy the input unchanged, so the product
  // reads the input planes directly and the column buffer stays empty.
  const bool direct = g.kh == 1 && g.kw == 1 && g.sh == 1 && g.sw == 1 && g.ph0 == 0 &&
                      g.ph1 == 0 && g.pw0 == 0 && g.pw1 == 0;
  std::vector<float> cols;
  // One buffer serves all batches and groups, since the loops below write every element of it
  // again. element_count refuses an oversized buffer before it is allocated.
  if (!direct) cols.assign(static_cast<std::size_t>(element_count({k, cols_n})), 0.0f);
  const auto t0 = std::chrono::steady_clock::now();
  for (std::int64_t b = 0; b < n; ++b) {
    for (std::int64_t grp = 0; grp < groups; ++grp) {
      const float* src = x.f.data() + (b * c + grp * cg) * s.h * s.w;
      const float* colp = src;
      if (!direct) {
        float* col = cols.data();
        for (std::int64_t ch = 0; ch < cg; ++ch) {
          for (std::int64_t i = 0; i < g.kh; ++i) {
            for (std::int64_t j = 0; j < g.kw; ++j) {
              for (std::int64_t y = 0; y < oh; ++y) {
                // The input row under window row i at output row y. Rows in the padding read as
                // zeros.
                const std::int64_t iy = y * g.sh - g.ph0 + i * g.dh;
                float* dst = col + y * ow;
                if (iy < 0 || iy >= s.h) {
                  std::fill_n(dst, ow, 0.0f);
                  continue;
                }
                const float* row = src + (ch * s.h + iy) * s.w;
                const std::int64_t shift = j * g.dw - g.pw0;
                if (g.sw == 1) {
                  // ix = xo + shift: a contiguous run with zero edges.
                  const std::int64_t lo = std::clamp<std::int64_t>(-shift, 0, ow);
                  const std::int64_t hi = std::clamp<std::int64_t>(s.w - shift, lo, ow);
                  std::fill_n(dst, lo, 0.0f);
                  std::copy(row + lo + shift, row + hi + shift, dst + lo);
                  std::fill(dst + hi, dst + ow, 0.0f);
                } else {
                  for (std::int64_t xo = 0; xo < ow; ++xo) {
                    const std::int64_t ix = xo * g.sw + shift;
                    dst[xo] = ix >= 0 && ix < s.w ? row[ix] : 0.0f;
                  }
                }
              }
              // Each channel and window tap fills one row of the matrix, in the order the weights
              // are stored: channel, then window row, then window column.
              col += cols_n;
            }
          }
        }
        colp = cols.data();
      }
      float* dst = out.f.data() + (b * oc + grp * ocg) * cols_n;
      // Each output value takes k multiplications and k additions, hence the 2.
      if (conv_counter) conv_counter->flops += 2ull * static_cast<std::uint64_t>(ocg * cols_n * k);
      gemm(false, false, as_int(ocg), as_int(cols_n), as_int(k), 1.0f, w.f.data() + grp * ocg * k,
           as_int(k), colp, as_int(cols_n), 0.0f, dst, as_int(cols_n));
    }
  }
  // The time covers building the columns and the products; adding the bias comes after it.
  if (conv_counter && conv_counter->timing) {
    conv_counter->seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  if (has(inputs, 2)) {
    const Tensor& bias = need_float(in(inputs, 2));
    if (bias.size() != static_cast<std::size_t>(oc)) fail("bias of the wrong size");
    // The bias is one number per output channel, added to the whole plane.
    for (std::int64_t b = 0; b < n; ++b) {
      for (std::int64_t o = 0; o < oc; ++o) {
        float* p = out.f.data() + (b * oc + o) * cols_n;
        for (std::int64_t q = 0; q < cols_n; ++q) p[q] += bias.f[o];
      }
    }
  }
  return out;
}

// Averages plane by plane, with padding handled by clipping the window and not by storing zeros.
// The global form uses the whole spatial extent as its window.
Tensor op_average_pool(const Node& node, const Inputs& inputs, bool global) {
  const Tensor& x = need_float(in(inputs, 0));
  if (x.shape.size() < 3) fail("pooling needs spatial axes");
  std::vector<std::int64_t> kernel =
      global ? Shape(x.shape.begin() + 2, x.shape.end()) : node.attr_ints("kernel_shape");
  // An attribute-free node makes geometry return its defaults, so a global pool ignores any window
  // attributes the model carries.
  Node plain;
  const Geometry g = geometry(global ? plain : node, x.shape, kernel);
  if (g.dh != 1 || g.dw != 1) fail("dilated pooling is not supported");
  const bool ceil_mode = !global && node.attr_i("ceil_mode", 0) != 0;
  const bool count_pad = !global && node.attr_i("count_include_pad", 0) != 0;
  const Spatial s = spatial_of(x.shape);
  const std::int64_t oh = g.dims == 2 ? out_len(s.h, g.kh, g.sh, 1, g.ph0, g.ph1, ceil_mode) : 1;
  const std::int64_t ow = out_len(s.w, g.kw, g.sw, 1, g.pw0, g.pw1, ceil_mode);
  Shape out_shape = {x.shape[0], x.shape[1]};
  if (g.dims == 2) out_shape.push_back(oh);
  out_shape.push_back(ow);
  Tensor out = make_tensor(ElementType::Float32, out_shape);
  const std::int64_t planes = x.shape[0] * x.shape[1];
  for (std::int64_t p = 0; p < planes; ++p) {
    const float* src = x.f.data() + p * s.h * s.w;
    for (std::int64_t y = 0; y < oh; ++y) {
      const std::int64_t y0 = y * g.sh - g.ph0, y1 = y0 + g.kh;
      const std::int64_t ylo = std::max<std::int64_t>(y0, 0), yhi = std::min(y1, s.h);
      // The window's height clipped to the padded input: with ceil_mode a window may reach beyond
      // even the padding, and that part is not counted.
      const std::int64_t ypad = std::min(y1, s.h + g.ph1) - y0;
      for (std::int64_t xo = 0; xo < ow; ++xo) {
        const std::int64_t x0 = xo * g.sw - g.pw0, x1 = x0 + g.kw;
        const std::int64_t xlo = std::max<std::int64_t>(x0, 0), xhi = std::min(x1, s.w);
        const std::int64_t xpad = std::min(x1, s.w + g.pw1) - x0;
        double sum = 0;
        for (std::int64_t iy = ylo; iy < yhi; ++iy) {
          for (std::int64_t ix = xlo; ix < xhi; ++ix) sum += src[iy * s.w + ix];
        }
        // Chooses the divisor. A 3-wide window starting at -1 covers two real columns, so the sum
        // is divided by 2, or by 3 when padding counts.
        const std::int64_t count = count_pad ? ypad * xpad : (yhi - ylo) * (xhi - xlo);
        out.f[(p * oh + y) * ow + xo] =
            count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
      }
    }
  }
  return out;
}

// Fills the output with the pad value and then copies in the input elements that land inside it.
// Padding may be negative and then crops: length 5 with -1 in front and 2 behind gives length 6,
// where element 0 is dropped, elements 1 to 4 move to 0 to 3, and the last two places keep the pad
// value.
Tensor op_pad(const Node& node, const Inputs& inputs, std::int64_t opset) {
  const Tensor& x = need_float(in(inputs, 0));
  const std::string mode = node.attr("mode") ? node.attr("mode")->s : "constant";
  if (mode != "constant") fail("pad mode " + mode + " is not supported");
  auto pads = opset >= 11 ? as_ints(in(inputs, 1)) : node.attr_ints("pads");
  float value = opset >= 11 ? (has(inputs, 2) ? need_float(in(inputs, 2)).f.at(0) : 0.0f)
                            : node.attr_f("value", 0.0f);
  const std::size_t rank = x.shape.size();
  if (pads.size() != 2 * rank) fail("pads of the wrong length");
  Shape out_shape(rank);
  for (std::size_t d = 0; d < rank; ++d) {
    out_shape[d] = x.shape[d] + pads[d] + pads[d + rank];
    if (out_shape[d] < 0) fail("padding removes more than the tensor holds");
  }
  Tensor out = make_tensor(ElementType::Float32, out_shape);
  std::fill(out.f.begin(), out.f.end(), value);
  const auto out_st = strides_of(out_shape);
  const auto total = element_count(x.shape);
  std::vector<std::int64_t> idx(rank, 0);
  for (std::int64_t n = 0; n < total; ++n) {
    std::int64_t off = 0;
    bool inside = true;
    for (std::size_t d = 0; d < rank; ++d) {
      const std::int64_t o = idx[d] + pads[d];
      inside &= o >= 0 && o < out_shape[d];
      off += o * out_st[d];
    }
    // For a cropped element off may point at another element's place or outside the storage, so
    // the test has to guard the write.
    if (inside) out.f[off] = x.f[n];
    for (std::size_t d = rank; d-- > 0;) {
      if (++idx[d] < x.shape[d]) break;
      idx[d] = 0;
    }
  }
  return out;
}

Tensor op_gemm(const Node& node, const Inputs& inputs) {
  const Tensor& a = need_float(in(inputs, 0));
  const Tensor& b = need_float(in(inputs, 1));
  if (a.shape.size() != 2 || b.shape.size() != 2) fail("gemm of tensors that are not matrices");
  const bool ta = node.attr_i("transA", 0) != 0, tb = node.attr_i("transB", 0) != 0;
  const float alpha = node.attr_f("alpha", 1.0f), beta = node.attr_f("beta", 1.0f);
  // m, k and n are the sizes after the optional transposes, while the leading dimensions passed
  // below stay those of the stored matrices.
  const std::int64_t m = ta ? a.shape[1] : a.shape[0], k = ta ? a.shape[0] : a.shape[1];
  const std::int64_t kb = tb ? b.shape[1] : b.shape[0], n = tb ? b.shape[0] : b.shape[1];
  if (k != kb) fail("gemm of " + shape_text(a.shape) + " and " + shape_text(b.shape));
  Tensor out = make_tensor(ElementType::Float32, {m, n});
  // Without a third input beta is passed as 0, so the library does not add the output's old
  // contents.
  float use_beta = 0.0f;
  if (has(inputs, 2) && beta != 0.0f) {
    const Tensor& c = need_float(in(inputs, 2));
    const Shape shape = broadcast_shape(c.shape, out.shape);
    // Broadcasting works both ways, so this refuses a bias that would enlarge the result.
    if (shape != out.shape) fail("gemm bias does not broadcast");
    for_each_broadcast<1>(
        out.shape, {&c.shape},
        [&](std::int64_t q, const std::array<std::int64_t, 1>& o) { out.f[q] = c.f[o[0]]; });
    use_beta = beta;
  }
  gemm(ta, tb, as_int(m), as_int(n), as_int(k), alpha, a.f.data(), as_int(a.shape[1]), b.f.data(),
       as_int(b.shape[1]), use_beta, out.f.data(), as_int(n));
  return out;
}

Tensor op_matmul(const Inputs& inputs) {
  // Copies, because one-dimensional inputs get an extra axis just for the computation: a vector on
  // the left becomes a row, one on the right a column.
  Tensor a = need_float(in(inputs, 0));
  Tensor b = need_float(in(inputs, 1));
  const bool a_vec = a.shape.size() == 1, b_vec = b.shape.size() == 1;
  if (a_vec) a.shape.insert(a.shape.begin(), 1);
  if (b_vec) b.shape.push_back(1);
  if (a.shape.size() < 2 || b.shape.size() < 2) fail("matmul of scalars");
  const std::int64_t m = a.shape[a.shape.size() - 2], k = a.shape.back();
  const std::int64_t kb = b.shape[b.shape.size() - 2], n = b.shape.back();
  if (k != kb) fail("matmul of " + shape_text(a.shape) + " and " + shape_text(b.shape));
  const Shape a_batch(a.shape.begin(), a.shape.end() - 2),
      b_batch(b.shape.begin(), b.shape.end() - 2);
  const Shape batch = broadcast_shape(a_batch, b_batch);
  Shape out_shape = batch;
  out_shape.push_back(m);
  out_shape.push_back(n);
  Tensor out = make_tensor(ElementType::Float32, out_shape);
  // The offsets count whole matrices, as the broadcast runs over the leading axes alone, and are
  // scaled by the matrix sizes. Shapes [5,2,3] and [3,4] use the second matrix for all five
  // products. Without leading axes there is one product.
  for_each_broadcast<2>(batch, {&a_batch, &b_batch},
                        [&](std::int64_t q, const std::array<std::int64_t, 2>& o) {
                          gemm(false, false, as_int(m), as_int(n), as_int(k), 1.0f,
                               a.f.data() + o[0] * m * k, as_int(k), b.f.data() + o[1] * k * n,
                               as_int(n), 0.0f, out.f.data() + q * m * n, as_int(n));
                        });
  // Takes the helper axes away again. The row axis has to go first, while it is still second from
  // the end; two vectors then leave an empty shape, a scalar.
  if (a_vec) out.shape.erase(out.shape.end() - 2);
  if (b_vec) out.shape.pop_back();
  return out;
}

// Runs one node and returns a single tensor, so further outputs a node may declare get no value.
// Nothing is caught here: an OpError travels to the caller, which adds the node's label.
std::vector<Tensor> run_node(const Node& node, const Inputs& inputs, std::int64_t opset) {
  const std::string& op = node.op;
  auto one = [](Tensor t) {
    std::vector<Tensor> v;
    v.push_back(std::move(t));
    return v;
  };
  if (op == "Add")
    return one(binary(
        inputs, [](float a, float b) { return a + b; },
        [](std::int64_t a, std::int64_t b) { return a + b; }));
  if (op == "Sub")
    return one(binary(
        inputs, [](float a, float b) { return a - b; },
        [](std::int64_t a, std::int64_t b) { return a - b; }));
  if (op == "Mul")
    return one(binary(
        inputs, [](float a, float b) { return a * b; },
        [](std::int64_t a, std::int64_t b) { return a * b; }));
  if (op == "Div") {
    return one(binary(
        inputs, [](float a, float b) { return a / b; },
        [](std::int64_t a, std::int64_t b) {
          // Integer division by zero is undefined in C++, so it becomes an error; the float branch
          // yields infinity or NaN.
          if (b == 0) fail("integer division by zero");
          return a / b;
        }));
  }
  if (op == "Pow") {
    return one(binary(
        inputs, [](float a, float b) { return std::pow(a, b); },
        [](std::int64_t a, std::int64_t b) { return static_cast<std::int64_t>(std::pow(a, b)); }));
  }
  if (op == "Equal") {
    return one(binary(
        inputs, [](float a, float b) { return a == b ? 1.0f : 0.0f; },
        [](std::int64_t a, std::int64_t b) -> std::int64_t { return a == b; }, true));
  }
  // The comparison is false for NaN, which therefore becomes 0.
  if (op == "Relu") return one(unary(inputs, [](float v) { return v > 0 ? v : 0.0f; }));
  if (op == "Sigmoid")
    return one(unary(inputs, [](float v) { return 1.0f / (1.0f + std::exp(-v)); }));
  if (op == "Sqrt") return one(unary(inputs, [](float v) { return std::sqrt(v); }));
  if (op == "Exp") return one(unary(inputs, [](float v) { return std::exp(v); }));
  if (op == "Log") return one(unary(inputs, [](float v) { return std::log(v); }));
  if (op == "Abs") return one(unary(inputs, [](float v) { return std::fabs(v); }));
  if (op == "Neg") return one(unary(inputs, [](float v) { return -v; }));
  if (op == "Tanh") return one(unary(inputs, [](float v) { return std::tanh(v); }));
  if (op == "Reciprocal") return one(unary(inputs, [](float v) { return 1.0f / v; }));
  if (op == "Identity") return one(in(inputs, 0));
  if (op == "Cast") return one(op_cast(node, inputs));
  if (op == "Shape") return one(op_shape(node, inputs));
  if (op == "Gather") return one(op_gather(node, inputs));
  if (op == "Unsqueeze") return one(op_unsqueeze(node, inputs));
  if (op == "Squeeze") return one(op_squeeze(node, inputs));
  if (op == "Concat") return one(op_concat(node, inputs));
  if (op == "Reshape") return one(op_reshape(inputs));
  if (op == "Flatten") return one(op_flatten(node, inputs));
  if (op == "Expand") return one(op_expand(inputs));
  if (op == "Where") return one(op_where(inputs));
  if (op == "ConstantOfShape") return one(op_constant_of_shape(node, inputs));
  if (op == "Constant") return one(op_constant(node));
  if (op == "Slice") return one(op_slice(node, inputs, opset));
  if (op == "Transpose") return one(op_transpose(node, inputs));
  if (op == "ReduceMean") return one(op_reduce(node, inputs, Reduce::Mean, opset));
  if (op == "ReduceSum") return one(op_reduce(node, inputs, Reduce::Sum, opset));
  if (op == "ReduceProd") return one(op_reduce(node, inputs, Reduce::Prod, opset));
  if (op == "ReduceMax") return one(op_reduce(node, inputs, Reduce::Max, opset));
  if (op == "BatchNormalization") return one(op_batch_norm(node, inputs));
  if (op == "Conv") return one(op_conv(node, inputs));
  if (op == "AveragePool") return one(op_average_pool(node, inputs, false));
  if (op == "GlobalAveragePool") return one(op_average_pool(node, inputs, true));
  if (op == "Pad") return one(op_pad(node, inputs, opset));
  if (op == "Gemm") return one(op_gemm(node, inputs));
  if (op == "MatMul") return one(op_matmul(inputs));
  fail("operator " + op + " is not supported");
}

// Operators whose result depends only on the shape of their input.
bool shape_only(const std::string& op) { return op == "Shape"; }

std::string node_label(const Node& node) {
  return node.name.empty() ? node.op : node.op + " " + node.name;
}

// ------------------------------------------------------------------- plan

class FixedPlan final : public Plan {
 public:
  Result<std::vector<Tensor>> run(const Tensor& input) override {
    // Held for the whole run, so calls on one plan take turns, and changing or reading the
    // profiling state waits for the run to end.
    std::lock_guard lock(mu_);
    // The operators index the storage by shape, so the value count must match the shape as well.
    if (input.type != ElementType::Float32 || input.shape != input_shape_ ||
        input.f.size() != input.size()) {
      return err("input of shape " + shape_text(input.shape) + ", planned for " +
                 shape_text(input_shape_));
    }
    // Sized once and not grown, since view keeps pointers to its elements. view maps a value index
    // to wherever the value lives: the plan's constants, the caller's input or work.
    std::vector<Tensor> work(value_count_);
    std::vector<const Tensor*> view(value_count_, nullptr);
    for (const auto& [v, t] : constants_) view[v] = &t;
    view[input_value_] = &input;
    ConvCounter counter;
    counter.timing = profiling_;
    conv_counter = &counter;
    try {
      for (const Node* node : steps_) {
        Inputs inputs;
        for (int v : node->inputs) inputs.push_back(v < 0 ? nullptr : view[v]);
        std::vector<Tensor> outs;
        try {
          outs = run_node(*node, inputs, opset_);
        } catch (const OpError& e) {
          // The counter is a local of this call, so the pointer must be cleared on every way out.
          conv_counter = nullptr;
          return err(node_label(*node) + ": " + e.message);
        }
        for (std::size_t k = 0; k < outs.size() && k < node->outputs.size(); ++k) {
          work[node->outputs[k]] = std::move(outs[k]);
          view[node->outputs[k]] = &work[node->outputs[k]];
        }
      }
    } catch (const std::bad_alloc&) {
      conv_counter = nullptr;
      return err("out of memory");
    }
    conv_counter = nullptr;
    // Replaced on each run that completes its steps; with profiling off the counter's seconds stay
    // 0 and so does this.
    last_seconds_ = counter.seconds;
    std::vector<Tensor> result;
    for (int v : outputs_) {
      if (!view[v])
        return err("the graph gave no value for output " + std::to_string(result.size()));
      // Copied and not moved, because an output can be a constant of the plan or the input itself.
      result.push_back(*view[v]);
    }
    return result;
  }
  std::size_t step_count() const override { return steps_.size(); }
  void set_profiling(bool on) override {
    std::lock_guard lock(mu_);
    profiling_ = on;
  }
  PlanStats stats() const override {
    std::lock_guard lock(mu_);
    return PlanStats{flops_, last_seconds_};
  }

  // Keeps the network alive for as long as the plan, since steps_ points at nodes stored inside
  // it.
  std::shared_ptr<const Network> network_keepalive_;
  const Network* network_ = nullptr;
  Shape input_shape_;
  int input_value_ = -1;
  std::size_t value_count_ = 0;
  std::int64_t opset_ = 0;
  // The initializers and folded results that a step or an output still reads.
  std::unordered_map<int, Tensor> constants_;
  // The nodes whose results depend on the input's values, in graph order.
  std::vector<const Node*> steps_;
  std::vector<int> outputs_;
  // Set while planning. It does not change between runs, because the input shape is fixed.
  std::uint64_t flops_ = 0;

 private:
  mutable std::mutex mu_;
  bool profiling_ = false;
  double last_seconds_ = 0;
};

}  // namespace

// Sets the library's thread count once for the whole process, whichever thread gets here first.
void use_single_blas_thread() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const BlasLibrary* blas = blas_library()) blas->set_num_threads(1);
  });
}

// Runs the whole network once to sort its nodes into those that can be folded and those that must
// run each time. Nodes are taken in graph order, so one that reads a value not yet produced is an
// error. A shape that does not suit the model fails here, with the label of the node that refused
// it.
Result<std::shared_ptr<Plan>> build_plan(std::shared_ptr<const Network> network,
                                         const std::vector<std::int64_t>& input_shape) {
  if (!network) return err("no network");
  // Tested before the once-only thread setting, which would otherwise be used up without having
  // any effect.
  if (!blas_library()) return err("the math library (libopenblas.so.0) could not be opened");
  use_single_blas_thread();
  const Network& net = *network;
  auto plan = std::make_shared<FixedPlan>();
  plan->network_keepalive_ = network;
  plan->network_ = &net;
  plan->input_shape_ = input_shape;
  plan->input_value_ = net.input;
  plan->value_count_ = net.value_names.size();
  plan->opset_ = net.opset;
  plan->outputs_ = net.outputs;
  // A trial run over zeros of the planned shape: every value's shape comes
  // out of it, and what does not depend on the input's values is kept.
  std::vector<Tensor> values(net.value_names.size());
  // known marks values that have been produced, and constant those that are the same for any input
  // of this shape. The input itself is known but not constant.
  std::vector<char> known(net.value_names.size(), 0);
  std::vector<char> constant(net.value_names.size(), 0);
  for (const auto& [v, t] : net.initial) {
    values[v] = t;
    known[v] = constant[v] = 1;
  }
  try {
    values[net.input] = make_tensor(ElementType::Float32, input_shape);
  } catch (const OpError& e) {
    return err(e.message);
  }
  known[net.input] = 1;
  ConvCounter counter;
  conv_counter = &counter;
  for (const Node& node : net.nodes) {
    Inputs inputs;
    // Stays true for a node without inputs, so Constant nodes are folded too.
    bool all_constant = true;
    for (int v : node.inputs) {
      if (v < 0) {
        inputs.push_back(nullptr);
        continue;
      }
      if (!known[v]) {
        conv_counter = nullptr;
        return err(node_label(node) + ": input " + net.value_names[v] + " has no value");
      }
      inputs.push_back(&values[v]);
      all_constant &= constant[v] != 0;
    }
    // The input's shape is fixed for this plan, so Shape gives the same answer in every run even
    // though its input changes. Arithmetic that follows from it, such as the target of a Reshape,
    // is folded in turn.
    all_constant |= shape_only(node.op);
    std::vector<Tensor> outs;
    const std::uint64_t flops_before = counter.flops;
    try {
      outs = run_node(node, inputs, net.opset);
    } catch (const OpError& e) {
      conv_counter = nullptr;
      return err(node_label(node) + ": " + e.message);
    } catch (const std::bad_alloc&) {
      conv_counter = nullptr;
      return err(node_label(node) + ": out of memory");
    }
    if (all_constant) {
      // A folded node is not run again, so its work is taken back out of the count.
      counter.flops = flops_before;
    } else {
      plan->steps_.push_back(&node);
    }
    for (std::size_t k = 0; k < node.outputs.size(); ++k) {
      const int v = node.outputs[k];
      // Outputs beyond what run_node returned stay unknown, which matters just if a later node or
      // the graph itself reads them.
      if (k < outs.size()) {
        values[v] = std::move(outs[k]);
        known[v] = 1;
        constant[v] = all_constant;
      }
    }
  }
  conv_counter = nullptr;
  plan->flops_ = counter.flops;
  for (int v : net.outputs) {
    if (!known[v]) return err("the graph gives no value for output " + net.value_names[v]);
  }
  // Keep the folded values that a remaining step or an output reads.
  std::vector<char> needed(net.value_names.size(), 0);
  for (const Node* node : plan->steps_) {
    for (int v : node->inputs)
      if (v >= 0) needed[v] = 1;
  }
  for (int v : net.outputs) needed[v] = 1;
  for (std::size_t v = 0; v < values.size(); ++v) {
    if (needed[v] && constant[v] && static_cast<int>(v) != net.input)
      plan->constants_[static_cast<int>(v)] = std::move(values[v]);
  }
  return std::shared_ptr<Plan>(std::move(plan));
}

}  // namespace tv::voice::engine
