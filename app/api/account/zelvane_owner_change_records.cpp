/*
 * Translates between the owner-change records and the server's JSON and refusal messages. A start
 * is written by toJson, which checks its fields on the way, the reply is read by
 * ZelvaneOwnerChangeCodeChallenge::fromJson, and the owner's code then travels in a proof. A
 * refusal takes another path: tryFrom recognises a lock from the status and message text of a
 * ZelvaneApiException.
 */
#include "app/api/account/zelvane_owner_change_records.h"

#include <string_view>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/heartbeat/zelvane_heartbeat_frequency.h"
#include "app/core/canonical_encoding.h"

namespace zelvane {

std::string_view wireText(ZelvaneOwnerChangeAction action) {
  switch (action) {
    case ZelvaneOwnerChangeAction::addBeneficiary:
      return "beneficiary_add";
    case ZelvaneOwnerChangeAction::changeBeneficiaryEmail:
      return "beneficiary_email_change";
    case ZelvaneOwnerChangeAction::removeBeneficiary:
      return "beneficiary_remove";
    case ZelvaneOwnerChangeAction::changeCheckInInterval:
      return "checkin_interval_change";
  }
  // Reached by a value that is none of the four enumerators, such as one made by a cast; the
  // switch itself covers them all.
  return "beneficiary_add";
}

Json ZelvaneOwnerChangeCodeStart::toJson(bool newCode) const {
  Json json = Json::object();
  json["action"] = std::string(wireText(action));
  // Testing for presence, not content, lets an empty text reach the check and throw instead of
  // being silently left out.
  if (beneficiaryId) json["beneficiary_id"] = api::requiredNonEmptyClientString(*beneficiaryId, "beneficiary_id");
  if (name) json["name"] = api::requiredNonEmptyClientString(*name, "name");
  if (email) json["email"] = api::requiredNonEmptyClientString(*email, "email");
  if (heartbeatFrequencyDays) json["heartbeat_frequency_days"] = validHeartbeatFrequency(*heartbeatFrequencyDays);
  if (newCode) json["new_code"] = true;
  return json;
}

ZelvaneOwnerChangeCodeChallenge ZelvaneOwnerChangeCodeChallenge::fromJson(const Json& json) {
  ZelvaneOwnerChangeCodeChallenge challenge;
  // Without a code the defaults stand and no other key is looked at, so a malformed expires_at
  // passes here.
  if (!api::requiredBool(json, "code_required")) return challenge;
  challenge.codeRequired = true;
  challenge.challengeId = requireCanonicalZelvaneUuid(api::requiredString(json, "challenge_id"), "challenge_id");
  auto delivery = json.find("delivery");
  // Comparing the JSON value directly lets a number or other non-text fall through to unknown
  // without throwing.
  if (delivery != json.end() && *delivery == "sent") {
    challenge.delivery = ZelvaneEmailCodeDelivery::sent;
  } else if (delivery != json.end() && *delivery == "resumed") {
    challenge.delivery = ZelvaneEmailCodeDelivery::resumed;
  } else {
    challenge.delivery = ZelvaneEmailCodeDelivery::unknown;
  }
  challenge.expiresAt = api::requiredUtcSecondsInstant(json, "expires_at");
  challenge.newCodeAvailableAt = api::requiredUtcSecondsInstant(json, "new_code_available_at");
  return challenge;
}

Json ZelvaneOwnerChangeCodeProof::toJson() const {
  Json json = Json::object();
  json["challenge_id"] = challengeId;
  json["code"] = code;
  return json;
}

std::string ZelvaneOwnerChangeCodeProof::text() const {
  return "ZelvaneOwnerChangeCodeProof(challengeId: " + challengeId + ", code: <redacted>)";
}

namespace {

constexpr std::string_view kLockedPrefix = "owner_change_code_locked;available_at=";

}  // namespace

ZelvaneOwnerChangeCodeLockedException::ZelvaneOwnerChangeCodeLockedException(int statusCode, std::string message,
                                                                             std::string path,
                                                                             std::optional<std::string> code,
                                                                             UtcInstant availableAt)
    : ZelvaneApiException(statusCode, std::move(message), std::move(path), std::move(code)),
      availableAt_(availableAt) {}

std::optional<ZelvaneOwnerChangeCodeLockedException> ZelvaneOwnerChangeCodeLockedException::tryFrom(
    const ZelvaneApiException& error) {
  if (error.statusCode() != 429) return std::nullopt;
  // Kept in a named string because rest is a view into it and would dangle over a temporary.
  const std::string message = trimZelvaneText(error.message());
  if (!message.starts_with(kLockedPrefix)) return std::nullopt;
  std::string_view rest = std::string_view(message).substr(kLockedPrefix.size());
  // Without a ';' find gives npos and the whole rest stays; "2030-01-01T00:00:00Z;attempts=5" is
  // cut to the instant.
  rest = rest.substr(0, rest.find(';'));
  std::optional<UtcInstant> availableAt = api::tryParseUtcSecondsInstant(trimZelvaneText(rest));
  if (!availableAt) return std::nullopt;
  // The exception gets the message as received, not the trimmed copy.
  return ZelvaneOwnerChangeCodeLockedException(error.statusCode(), error.message(), error.path(), error.code(),
                                               *availableAt);
}

}  // namespace zelvane
