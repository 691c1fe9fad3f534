// How Key Authority requests travel: one POST per request, answered with the
// status, headers and body whatever the status; a failure only when no
// answer arrived.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <QCoroTask>

#include "app/core/bytes.h"
#include "app/platform/http_client.h"

namespace zelvane {

struct KeyAuthorityTransportRequest {
  std::string url;
  // In insertion order; sent exactly so.
  HttpHeaders headers;
  // The client's own copy of the body bytes. A transport that keeps the
  // request keeps this buffer, which the client zero-fills after a post that
  // carried a secret.
  std::shared_ptr<Bytes> body;
};

struct KeyAuthorityTransportResponse {
  int statusCode = 0;
  HttpHeaders headers;
  Bytes body;
};

class KeyAuthorityTransport {
 public:
  virtual ~KeyAuthorityTransport() = default;
  virtual QCoro::Task<KeyAuthorityTransportResponse> post(KeyAuthorityTransportRequest request) = 0;
};

// The limits every Key Authority post runs under: a stalled connection must
// not hang a flow, and no answer is read past what the decoder could accept.
inline constexpr std::chrono::seconds kKeyAuthorityPostTimeout{60};
inline constexpr std::size_t kKeyAuthorityMaxResponseBytes = 1024 * 1024;

// Posts over the platform HTTP client: the request's headers exactly, the
// body bytes, 60 s for the whole exchange and a 1 MiB answer cap. A redirect
// is an answer like any other. Every failure of the HTTP client (time-out,
// refused or broken connection, oversized answer, a request it refuses)
// becomes an HttpTransportException, which the client reports as a request
// without answer. The HTTP client must outlive the transport.
class HttpKeyAuthorityTransport final : public KeyAuthorityTransport {
 public:
  explicit HttpKeyAuthorityTransport(HttpClient& http) : http_(http) {}
  QCoro::Task<KeyAuthorityTransportResponse> post(KeyAuthorityTransportRequest request) override;

 private:
  HttpClient& http_;
};

}  // namespace zelvane
