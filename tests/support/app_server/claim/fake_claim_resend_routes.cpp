/*
 * Checks a resend request in a fixed order, session id, content type, then body, and records the
 * id only when all three pass. The answer is the same constant for each accepted request.
 */
#include "tests/support/app_server/claim/fake_claim_resend_routes.h"

#include <cctype>

namespace zelvane {
namespace {

// 8-4-4-4-12 hex digits of either case, read here without the app's helpers.
bool isUuidOfEitherCase(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast matters because `isxdigit` is undefined for negative values, which a plain `char`
    // can hold for non-ASCII bytes.
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

LoopbackHttpResponse accepted() {
  return LoopbackHttpResponse::text(202, R"({"accepted":true})", "application/json; charset=utf-8");
}

}  // namespace

const std::string& FakeClaimResendRoutes::pathPattern() {
  static const std::string pattern = "^/v1/beneficiary-claim-sessions/([^/]+)/resend$";
  return pattern;
}

FakeClaimResendRoutes::FakeClaimResendRoutes(FakeAppServer& server) {
  server.route("POST", pathPattern(), FakeAppServer::Access::open,
               [this](const FakeAppServerRequest& request) { return serve(request); });
}

LoopbackHttpResponse FakeClaimResendRoutes::serve(const FakeAppServerRequest& request) {
  const std::string& session = request.captures.at(0);
  if (!isUuidOfEitherCase(session)) return FakeAppServer::error(404, "claim_session_not_found");
  const std::string contentType = request.http.header("content-type").value_or("");
  if (!contentType.starts_with("application/json")) return FakeAppServer::error(400, "invalid_request");
  // `empty()` is also true for a JSON null or an empty array, so the object check has to stand
  // beside it.
  if (!request.body || !request.body->is_object() || !request.body->empty()) {
    return FakeAppServer::error(400, "invalid_request");
  }
  // Recorded before the hook runs, so a hook that reads `resends()` already finds this id.
  resends_.push_back(session);
  if (onResend) onResend(session);
  return accepted();
}

}  // namespace zelvane
