// Small helpers the Key Authority runtime and mount tests share.
#pragma once

#include <string>

#include <QCoroTask>

#include "app/core/errors.h"
#include "app/key_authority/client/key_authority_transport.h"

namespace zelvane::test {

// The text form of whatever a step throws ("no failure" when it throws nothing).
template <typename F>
std::string failureTextOf(F&& step) {
  try {
    step();
  } catch (const ZelvaneException& error) {
    return error.text();
  }
  return "no failure";
}

// A transport clients are built over but never post through.
class UnusedKeyAuthorityTransport final : public KeyAuthorityTransport {
 public:
  QCoro::Task<KeyAuthorityTransportResponse> post(KeyAuthorityTransportRequest) override {
    throw StateError("no post expected");
    co_return KeyAuthorityTransportResponse{};
  }
};

}  // namespace zelvane::test
