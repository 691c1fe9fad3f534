// The authentication attempt checks: work begun for a signed-in or signing-in
// user captures the authentication generation and is stopped at the first
// check after the generation moved, the window stopped being presentable or
// the shared pairing intent of that generation ran out.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>

#include <QCoroTask>

#include "app/root/session/root_context.h"

namespace zelvane {

// Throws ZelvaneAuthenticationAttemptInvalidatedException unless the attempt
// of `generation` is current.
void requireCurrentAuthenticationAttempt(const RootContext& context, std::int64_t generation);
// Whether `requireCurrentAuthenticationAttempt` would pass.
bool isCurrentAuthenticationAttempt(const RootContext& context, std::int64_t generation);

// Waits for `operation`, then checks the attempt, on success and on failure:
// an invalidated attempt is reported in place of the operation's own failure.
// The context is reached through `alive` only while it is alive; after its end
// the attempt counts as invalidated.
template <typename T>
QCoro::Task<T> awaitCurrentAuthenticationAttempt(RootContext* context, std::shared_ptr<RootAliveToken> alive,
                                                 QCoro::Task<T> operation, std::int64_t generation);

void throwAuthenticationAttemptInvalidated();

// The same wait over the context's own alive token.
template <typename T>
QCoro::Task<T> awaitCurrentAuthenticationAttempt(RootContext& context, QCoro::Task<T> operation,
                                                 std::int64_t generation) {
  return awaitCurrentAuthenticationAttempt<T>(&context, context.alive, std::move(operation), generation);
}

template <typename T>
QCoro::Task<T> awaitCurrentAuthenticationAttempt(RootContext* context, std::shared_ptr<RootAliveToken> alive,
                                                 QCoro::Task<T> operation, std::int64_t generation) {
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await std::move(operation);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    requireCurrentAuthenticationAttempt(*context, generation);
    if (failure) std::rethrow_exception(failure);
    co_return;
  } else {
    std::optional<T> value;
    try {
      value.emplace(co_await std::move(operation));
    } catch (...) {
      failure = std::current_exception();
    }
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    requireCurrentAuthenticationAttempt(*context, generation);
    if (failure) std::rethrow_exception(failure);
    T result = std::move(*value);
    co_return result;
  }
}

}  // namespace zelvane
