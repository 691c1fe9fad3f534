// The planned change for which the owner asks the server for an owner-change
// code: changes that could redirect what beneficiaries receive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace zelvane {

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

}  // namespace zelvane
