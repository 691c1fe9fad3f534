// The public side of the server a beneficiary's claim page talks to: the
// request for a replacement claim link, sent without any authorization to
// POST /v1/beneficiary-claim-sessions/<id>/resend. It runs over a platform
// HTTP client of its own with the API client's settings: the build's base
// URL configuration, the 60 s transfer limit and body cap of every request,
// redirects taken as answers (a 3xx is a refusal here).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/client/zelvane_api_config.h"
#include "app/core/bytes.h"
#include "app/core/errors.h"

namespace zelvane {

class HttpClient;

// The server answered with a status outside 200 to 299.
// Text form: "ZelvanePublicClaimApiException(<status>) <path>: <message>".
class ZelvanePublicClaimApiException : public ZelvaneException {
 public:
  ZelvanePublicClaimApiException(int statusCode, std::string path, std::string message);

  // `message` is "HTTP <status>" unless the body is a JSON object whose
  // "error" is a text that is not blank: that text, trimmed. A body that is
  // not JSON keeps "HTTP <status>".
  static ZelvanePublicClaimApiException fromResponse(int statusCode, ByteView body, std::string path);

  int statusCode() const { return statusCode_; }
  const std::string& path() const { return path_; }
  const std::string& message() const { return message_; }

 private:
  int statusCode_;
  std::string path_;
  std::string message_;
};

inline constexpr std::string_view kPublicClaimSessionIdNotUuid = "Session id must be a UUID";
inline constexpr std::string_view kPublicClaimResponseNotObject = "Public claim API response must be an object";
inline constexpr std::string_view kPublicClaimResendResponseInvalid = "Invalid claim resend response";

class ZelvanePublicClaimApiClient {
 public:
  // ArgumentError without an HTTP client.
  ZelvanePublicClaimApiClient(ZelvaneApiConfig config, std::shared_ptr<HttpClient> http);

  // Asks the server to send a new claim link to the claim's designated
  // mailbox. Fails, before anything is sent, with the configuration's error
  // (ZelvaneApiConfigurationException) and with FormatException "Session id
  // must be a UUID" unless the trimmed id is one; then with the transport's
  // failure, ZelvanePublicClaimApiException for a refused status, and
  // FormatException for an answer other than exactly {"accepted": true}.
  // After close(): StateError "Public claim API client is closed.".
  QCoro::Task<void> requestReplacementLink(std::string claimSessionId);

  // Lets go of the HTTP client; a request already sent finishes normally.
  void close();
  bool isClosed() const { return http_ == nullptr; }

 private:
  ZelvaneApiConfig config_;
  std::shared_ptr<HttpClient> http_;
};

}  // namespace zelvane
