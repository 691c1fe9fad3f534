#include "app/api/client/zelvane_api_auth_flow.h"

#include <regex>
#include <string>

#include "app/api/client/zelvane_api_exception.h"

namespace zelvane {
namespace {

constexpr char kUuid[] = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";

// The ending captured by `pattern` when it matches the whole path.
std::optional<std::string> endingOf(std::string_view path, const std::regex& pattern) {
  std::cmatch match;
  if (!std::regex_match(path.data(), path.data() + path.size(), match, pattern)) return std::nullopt;
  return match[1].str();
}

ZelvaneAuthFlowZ2Purpose purposeOf(const Json& body) {
  auto member = body.is_object() ? body.find("purpose") : body.end();
  if (member == body.end() || !member->is_string()) return ZelvaneAuthFlowZ2Purpose::unknown;
  const std::string& text = member->get_ref<const std::string&>();
  if (text == "register_initial") return ZelvaneAuthFlowZ2Purpose::registerInitial;
  if (text == "pair_device") return ZelvaneAuthFlowZ2Purpose::pairDevice;
  if (text == "rebind") return ZelvaneAuthFlowZ2Purpose::rebind;
  if (text == "register_recovery") return ZelvaneAuthFlowZ2Purpose::registerRecovery;
  if (text == "issue_session") return ZelvaneAuthFlowZ2Purpose::issueSession;
  if (text == "password_rekey") return ZelvaneAuthFlowZ2Purpose::passwordRekey;
  if (text == "key_authority") return ZelvaneAuthFlowZ2Purpose::keyAuthority;
  return ZelvaneAuthFlowZ2Purpose::unknown;
}

}  // namespace

std::optional<ZelvaneAuthFlowZ7Stages> zelvaneAuthFlowZ7PostStages(std::string_view path) {
  static const std::regex kPattern(std::string("/v1/users/") + kUuid +
                                   "/key-authority/(challenges|operations|factor-leases/authorizations)");
  std::optional<std::string> ending = endingOf(path, kPattern);
  if (!ending) return std::nullopt;
  if (*ending == "challenges") {
    return ZelvaneAuthFlowZ7Stages{ZelvaneAuthFlowStage::z7ChallengePost, ZelvaneAuthFlowStage::z7ChallengeProof};
  }
  if (*ending == "operations") {
    return ZelvaneAuthFlowZ7Stages{ZelvaneAuthFlowStage::z7OperationPost, ZelvaneAuthFlowStage::z7OperationProof};
  }
  return ZelvaneAuthFlowZ7Stages{ZelvaneAuthFlowStage::z7FactorPost, ZelvaneAuthFlowStage::z7FactorProof};
}

std::optional<ZelvaneAuthFlowZ2Request> zelvaneAuthFlowZ2PostRequest(std::string_view path, const Json& body) {
  static const std::regex kPattern(std::string("/v1/users/") + kUuid + "/(devices/challenges|devices|devices/" + kUuid +
                                   "/session-challenges|session-token)");
  std::optional<std::string> ending = endingOf(path, kPattern);
  if (!ending) return std::nullopt;
  if (*ending == "session-token") {
    return ZelvaneAuthFlowZ2Request{ZelvaneAuthFlowZ2RequestFamily::sessionIssue,
                                    ZelvaneAuthFlowZ2Purpose::issueSession};
  }
  if (ending->ends_with("/session-challenges")) {
    return ZelvaneAuthFlowZ2Request{ZelvaneAuthFlowZ2RequestFamily::sessionChallenge,
                                    ZelvaneAuthFlowZ2Purpose::issueSession};
  }
  const auto family = *ending == "devices" ? ZelvaneAuthFlowZ2RequestFamily::deviceRegistration
                                           : ZelvaneAuthFlowZ2RequestFamily::deviceChallenge;
  return ZelvaneAuthFlowZ2Request{family, purposeOf(body)};
}

ZelvaneAuthFlowZ2ErrorCode zelvaneAuthFlowZ2ErrorCode(std::string_view errorText) {
  if (errorText == "forbidden") return ZelvaneAuthFlowZ2ErrorCode::forbidden;
  if (errorText == "MFA required") return ZelvaneAuthFlowZ2ErrorCode::mfaRequired;
  if (errorText == "email_confirmation_rejected") return ZelvaneAuthFlowZ2ErrorCode::emailConfirmationRejected;
  if (errorText == "email_confirmation_locked" || errorText == "email confirmation locked") {
    return ZelvaneAuthFlowZ2ErrorCode::emailConfirmationLocked;
  }
  if (errorText == "level_2_recovery_required") return ZelvaneAuthFlowZ2ErrorCode::level2RecoveryRequired;
  if (errorText == "account_closure_in_progress") return ZelvaneAuthFlowZ2ErrorCode::accountClosureInProgress;
  return ZelvaneAuthFlowZ2ErrorCode::unknown;
}

ZelvaneAuthFlowErrorCategory zelvaneApiHeaderFailureCategory(const std::exception_ptr& error) {
  if (!error) return ZelvaneAuthFlowErrorCategory::other;
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneApiConfigurationException&) {
    return ZelvaneAuthFlowErrorCategory::configuration;
  } catch (...) {
    return zelvaneAuthFlowErrorCategoryOf(error);
  }
}

}  // namespace zelvane
