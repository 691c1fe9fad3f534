// The fake Key Authority of the tests behind an HTTP front: POST
// /functions/v1/key-authority on a loopback server is handed to the fake as
// the transport request it expects (its own endpoint, the headers in the
// order received, the body), and the fake's answer goes back as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/key_authority/fake_key_authority.h"
#include "tests/support/loopback_http_server.h"

namespace zelvane {

class LocalServicesKeyAuthorityFront {
 public:
  // `keyAuthority` must outlive the front.
  explicit LocalServicesKeyAuthorityFront(test::FakeKeyAuthority& keyAuthority);

  // The front's own port on 127.0.0.1 (a free one).
  std::uint16_t port() const { return http_.port(); }

  // The transport request of one HTTP request (exposed for the tests).
  static KeyAuthorityTransportRequest transportRequestOf(const LoopbackHttpRequest& request);
  static LoopbackHttpResponse httpResponseOf(const KeyAuthorityTransportResponse& response);

  // Called before each request is handed to the fake.
  std::function<void()> beforeRequest;
  // Told which check a request the fake refused as unauthenticated failed.
  std::function<void(const std::string& check)> onRefusal;

 private:
  test::FakeKeyAuthority& keyAuthority_;
  LoopbackHttpServer http_;
};

}  // namespace zelvane
