/*
 * Maps a POST path, and where needed its JSON body, to the enum values used in the sign-in
 * diagnostics. Both path functions first let userPathEnding strip the user prefix and then compare
 * the rest as a whole, so a trailing slash or a query string gives no match. Error texts and
 * header failures are classed by two separate functions. Nothing here keeps state, and unknown
 * input yields an empty result or a catch-all value.
 */
#include "app/api/client/zelvane_api_auth_flow.h"

#include <string>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/uuid.h"

namespace zelvane {
namespace {

// What follows "/v1/users/<canonical lower-case UUID>/" in the path, or none.
std::optional<std::string_view> userPathEnding(std::string_view path) {
  constexpr std::string_view kUsers = "/v1/users/";
  constexpr std::size_t kUuidLength = 36;
  if (!path.starts_with(kUsers)) return std::nullopt;
  path.remove_prefix(kUsers.size());
  // The length test comes first because path[kUuidLength] needs a 37th character. The slash test
  // rejects an id with one digit too many, whose first 36 characters still form a valid UUID.
  if (path.size() <= kUuidLength || !isCanonicalUuid(path.substr(0, kUuidLength)) || path[kUuidLength] != '/') {
    return std::nullopt;
  }
  // A view into the caller's path, valid only as long as that text. It is empty when the path
  // stops right after the slash.
  return path.substr(kUuidLength + 1);
}

// "devices/<canonical lower-case UUID>/session-challenges".
bool isSessionChallengesEnding(std::string_view ending) {
  constexpr std::string_view kDevices = "devices/";
  constexpr std::string_view kChallenges = "/session-challenges";
  // The exact length, 8 + 36 + 19 = 63, guarantees that prefix and suffix do not overlap and that
  // exactly 36 characters lie between them. It also settles very long input without looking at its
  // content.
  return ending.size() == kDevices.size() + 36 + kChallenges.size() && ending.starts_with(kDevices) &&
         ending.ends_with(kChallenges) && isCanonicalUuid(ending.substr(kDevices.size(), 36));
}

ZelvaneAuthFlowZ2Purpose purposeOf(const Json& body) {
  // For a body that is not an object, end() stands for "no such member", so it takes the same exit
  // as a missing or non-text purpose.
  auto member = body.is_object() ? body.find("purpose") : body.end();
  if (member == body.end() || !member->is_string()) return ZelvaneAuthFlowZ2Purpose::unknown;
  // A reference instead of a copy; get_ref requires the member to be a string, which the line
  // above has established.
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

// Returns the two stages as a pair, one for the POST and one for its proof, so a caller cannot
// combine stages of different endpoints.
std::optional<ZelvaneAuthFlowZ7Stages> zelvaneAuthFlowZ7PostStages(std::string_view path) {
  const std::optional<std::string_view> ending = userPathEnding(path);
  if (!ending) return std::nullopt;
  if (*ending == "key-authority/challenges") {
    return ZelvaneAuthFlowZ7Stages{ZelvaneAuthFlowStage::z7ChallengePost, ZelvaneAuthFlowStage::z7ChallengeProof};
  }
  if (*ending == "key-authority/operations") {
    return ZelvaneAuthFlowZ7Stages{ZelvaneAuthFlowStage::z7OperationPost, ZelvaneAuthFlowStage::z7OperationProof};
  }
  if (*ending == "key-authority/factor-leases/authorizations") {
    return ZelvaneAuthFlowZ7Stages{ZelvaneAuthFlowStage::z7FactorPost, ZelvaneAuthFlowStage::z7FactorProof};
  }
  return std::nullopt;
}

std::optional<ZelvaneAuthFlowZ2Request> zelvaneAuthFlowZ2PostRequest(std::string_view path, const Json& body) {
  const std::optional<std::string_view> ending = userPathEnding(path);
  if (!ending) return std::nullopt;
  // For the two session endings the path alone fixes the purpose; a "purpose" in the body is not
  // consulted.
  if (*ending == "session-token") {
    return ZelvaneAuthFlowZ2Request{ZelvaneAuthFlowZ2RequestFamily::sessionIssue,
                                    ZelvaneAuthFlowZ2Purpose::issueSession};
  }
  if (isSessionChallengesEnding(*ending)) {
    return ZelvaneAuthFlowZ2Request{ZelvaneAuthFlowZ2RequestFamily::sessionChallenge,
                                    ZelvaneAuthFlowZ2Purpose::issueSession};
  }
  // Matches only the bare collection path. "devices/" followed by an id or by "challenges" is a
  // different ending and is handled by the other branches.
  if (*ending == "devices") {
    return ZelvaneAuthFlowZ2Request{ZelvaneAuthFlowZ2RequestFamily::deviceRegistration, purposeOf(body)};
  }
  if (*ending == "devices/challenges") {
    return ZelvaneAuthFlowZ2Request{ZelvaneAuthFlowZ2RequestFamily::deviceChallenge, purposeOf(body)};
  }
  return std::nullopt;
}

ZelvaneAuthFlowZ2ErrorCode zelvaneAuthFlowZ2ErrorCode(std::string_view errorText) {
  if (errorText == "forbidden") return ZelvaneAuthFlowZ2ErrorCode::forbidden;
  if (errorText == "MFA required") return ZelvaneAuthFlowZ2ErrorCode::mfaRequired;
  if (errorText == "email_confirmation_rejected") return ZelvaneAuthFlowZ2ErrorCode::emailConfirmationRejected;
  // Two spellings of the same condition are accepted, one with underscores and one with blanks.
  if (errorText == "email_confirmation_locked" || errorText == "email confirmation locked") {
    return ZelvaneAuthFlowZ2ErrorCode::emailConfirmationLocked;
  }
  if (errorText == "level_2_recovery_required") return ZelvaneAuthFlowZ2ErrorCode::level2RecoveryRequired;
  if (errorText == "account_closure_in_progress") return ZelvaneAuthFlowZ2ErrorCode::accountClosureInProgress;
  return ZelvaneAuthFlowZ2ErrorCode::unknown;
}

ZelvaneAuthFlowErrorCategory zelvaneApiHeaderFailureCategory(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined behaviour, so this case must be answered first.
  if (!error) return ZelvaneAuthFlowErrorCategory::other;
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneApiConfigurationException&) {
    return ZelvaneAuthFlowErrorCategory::configuration;
  } catch (...) {
    // Receives the original pointer, so the general classification sees the same exception and not
    // a new one.
    return zelvaneAuthFlowErrorCategoryOf(error);
  }
}

}  // namespace zelvane
