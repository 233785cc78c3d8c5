#pragma once

#include <expected>
#include <utility>

// Passing an error up the call chain. The error is handed to std::unexpected
// as it is, so a function whose error type can be built from the callee's
// converts it exactly as a hand-written return would.
//
// VELMOR_TRY(var, expr): evaluates the std::expected `expr` once; on error
// returns it from the enclosing function, otherwise declares `var`, an rvalue
// reference to the value it holds, so `return var;` moves. An lvalue `expr` is
// copied first, so it is never emptied.
#define VELMOR_TRY(var, expr)                                                         \
  auto velmor_try_##var = (expr);                                                     \
  if (!velmor_try_##var) return std::unexpected(std::move(velmor_try_##var).error()); \
  auto&& var = *std::move(velmor_try_##var)

// VELMOR_TRY_VOID(expr): the same for an expected whose value is not wanted,
// std::expected<void, E> included.
#define VELMOR_TRY_VOID(expr)                                       \
  do {                                                              \
    if (auto velmor_try_result = (expr); !velmor_try_result) {      \
      return std::unexpected(std::move(velmor_try_result).error()); \
    }                                                               \
  } while (false)
