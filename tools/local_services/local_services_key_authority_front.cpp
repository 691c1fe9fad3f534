/*
 * Translates each HTTP request into a transport request, waits for the fake's answer and
 * translates that back, all inside one route handler. The two optional callbacks run around the
 * call: one before the request is handed over, the other after a 401 answer. Both conversions
 * compare header names in lower case, since HTTP names ignore case.
 */
#include "tools/local_services/local_services_key_authority_front.h"

#include <QCoroTask>

#include <algorithm>
#include <cctype>

#include "app/key_authority/z7_key_authority_mount.h"

namespace zelvane {

namespace {

std::string lowered(std::string text) {
  // Taken as unsigned char because std::tolower is undefined for negative values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

LocalServicesKeyAuthorityFront::LocalServicesKeyAuthorityFront(test::FakeKeyAuthority& keyAuthority)
    : keyAuthority_(keyAuthority) {
  http_.route("POST", kZ7KeyAuthorityEndpointPath, [this](const LoopbackHttpRequest& request) {
    // The fake answers at once unless a script holds it; waiting here keeps
    // the front a plain request-answer server.
    if (beforeRequest) beforeRequest();
    KeyAuthorityTransportResponse response = QCoro::waitFor(keyAuthority_.post(transportRequestOf(request)));
    // Reads the refusal right after the answer, before a later request can replace it.
    if (response.statusCode == 401 && onRefusal) onRefusal(keyAuthority_.lastRefusal());
    return httpResponseOf(response);
  });
}

KeyAuthorityTransportRequest LocalServicesKeyAuthorityFront::transportRequestOf(const LoopbackHttpRequest& request) {
  KeyAuthorityTransportRequest transport;
  transport.url = test::kFakeKeyAuthorityEndpoint;
  // The headers the client set, in its order; those HTTP itself adds are not its.
  for (const auto& [name, value] : request.headers) {
    const std::string key = lowered(name);
    if (key == "host" || key == "content-length" || key == "connection" || key == "accept-encoding" ||
        key == "accept-language" || key == "user-agent") {
      continue;
    }
    transport.headers.emplace_back(name, value);
  }
  // Copies the body, so the transport request does not depend on the life of the HTTP request.
  transport.body = std::make_shared<Bytes>(request.body);
  return transport;
}

LoopbackHttpResponse LocalServicesKeyAuthorityFront::httpResponseOf(const KeyAuthorityTransportResponse& response) {
  LoopbackHttpResponse http;
  http.statusCode = response.statusCode;
  for (const auto& [name, value] : response.headers) {
    if (lowered(name) != "content-length") http.headers.emplace_back(name, value);
  }
  http.body = response.body;
  return http;
}

}  // namespace zelvane
