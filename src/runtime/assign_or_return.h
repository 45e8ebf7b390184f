// Early return with the value: `TV_ASSIGN_OR_RETURN(auto name, expr);`
// returns the error of a failed Result<T> from the enclosing function (whose
// Result type may differ), as TV_TRY does, and otherwise declares (or
// assigns) `name` with the value itself.
//
//   TV_ASSIGN_OR_RETURN(auto root, json::parse_strict(body));
//   TV_ASSIGN_OR_RETURN(out.count, json::required_u64(root, "count"));
#pragma once

#include <utility>

#include "runtime/result.h"

#define TV_RESULT_CONCAT_INNER_(a, b) a##b
#define TV_RESULT_CONCAT_(a, b) TV_RESULT_CONCAT_INNER_(a, b)
// The expression is the macro's rest, so it may hold commas (template
// arguments, braces).
#define TV_ASSIGN_OR_RETURN(lhs, ...) \
  TV_ASSIGN_OR_RETURN_IMPL_(TV_RESULT_CONCAT_(tv_assign_result_, __LINE__), lhs, __VA_ARGS__)
#define TV_ASSIGN_OR_RETURN_IMPL_(result, lhs, ...)   \
  auto result = (__VA_ARGS__);                        \
  if (!result) return std::move(result).take_error(); \
  lhs = std::move(result).value()
