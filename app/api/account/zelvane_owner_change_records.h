// The small records of one endpoint group, kept together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_device_authorization_challenge.h"  // ZelvaneEmailCodeDelivery
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

// The planned change for which the owner asks the server for an owner-change
// code: changes that could redirect what beneficiaries receive.
enum class ZelvaneOwnerChangeAction {
  addBeneficiary,          // "beneficiary_add"
  changeBeneficiaryEmail,  // "beneficiary_email_change"
  removeBeneficiary,       // "beneficiary_remove"
  changeCheckInInterval,   // "checkin_interval_change"
};

std::string_view wireText(ZelvaneOwnerChangeAction action);

struct ZelvaneOwnerChangeCodeStart {
  ZelvaneOwnerChangeAction action = ZelvaneOwnerChangeAction::addBeneficiary;
  std::optional<std::string> beneficiaryId;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::int64_t> heartbeatFrequencyDays;

  // {"action", "beneficiary_id", "name", "email", "heartbeat_frequency_days",
  // "new_code"}, each optional one only when given, the texts trimmed;
  // "new_code": true only with `newCode`. A blank text is
  // ArgumentError("<key>", "<key> must not be empty"); a frequency other than
  // 15, 30, 60 or 90 days is the frequency rule's ArgumentError.
  Json toJson(bool newCode = false) const;

  bool operator==(const ZelvaneOwnerChangeCodeStart&) const = default;
};

// The server's answer to an owner-change code start: whether a code is
// needed and, when it is, the challenge the owner's code answers.
struct ZelvaneOwnerChangeCodeChallenge {
  bool codeRequired = false;
  std::optional<std::string> challengeId;  // canonical lowercase UUID
  ZelvaneEmailCodeDelivery delivery = ZelvaneEmailCodeDelivery::notRequired;
  std::optional<UtcInstant> expiresAt;
  std::optional<UtcInstant> newCodeAvailableAt;  // when a new code may be asked for

  // {"code_required": false} is complete. With a code: "challenge_id"
  // (canonical UUID), "delivery" ("sent", "resumed", anything else unknown),
  // "expires_at" and "new_code_available_at" (UTC instants ending in "Z").
  static ZelvaneOwnerChangeCodeChallenge fromJson(const Json& json);

  bool operator==(const ZelvaneOwnerChangeCodeChallenge&) const = default;
};

// The owner's answer to an owner-change code challenge, carried by changes
// that could redirect what beneficiaries receive.
struct ZelvaneOwnerChangeCodeProof {
  std::string challengeId;
  std::string code;

  // {"challenge_id": ..., "code": ...}
  Json toJson() const;
  // "ZelvaneOwnerChangeCodeProof(challengeId: <id>, code: <redacted>)": the code is never shown.
  std::string text() const;

  bool operator==(const ZelvaneOwnerChangeCodeProof&) const = default;
};

// The server refuses new owner-change codes for a while (too many wrong or
// requested codes): a 429 whose message names when codes become available.
class ZelvaneOwnerChangeCodeLockedException : public ZelvaneApiException {
 public:
  ZelvaneOwnerChangeCodeLockedException(int statusCode, std::string message, std::string path,
                                        std::optional<std::string> code, UtcInstant availableAt);

  // The lock's end: when a new code can be requested.
  UtcInstant availableAt() const { return availableAt_; }

  // Status 429 and a trimmed message "owner_change_code_locked;available_at="
  // followed by a UTC instant (up to an optional ";"); else none.
  static std::optional<ZelvaneOwnerChangeCodeLockedException> tryFrom(const ZelvaneApiException& error);

 private:
  UtcInstant availableAt_;
};

}  // namespace zelvane
