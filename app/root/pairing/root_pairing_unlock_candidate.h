// The pairing's held candidate as the lock screen sees it. The lock screen
// names its credential-reopen markers by text; the pairing holds identity
// tokens: each marker text gets a token of its own while it is the held one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/root_local_unlock.h"

namespace zelvane {

class RootPairingUnlockCandidate final : public LocalUnlockPairingCandidate {
 public:
  // `pairing` outlives this.
  explicit RootPairingUnlockCandidate(RootPairingAdmission& pairing) : pairing_(pairing) {}

  std::optional<UtcInstant> heldCandidateExpiry() const override;
  std::int64_t candidateEpoch() const override { return pairing_.windowsCandidateEpoch(); }
  void setCredentialReopen(std::int64_t epoch, std::string token) override;
  void clearCredentialReopenIfHeld(const std::string& token) override;
  // The pairing's token of the marker text while that marker is held; null
  // for none, an unknown text or a marker the pairing dropped meanwhile.
  RootPairingHold holdOf(const std::optional<std::string>& token) const;

 private:
  RootPairingAdmission& pairing_;
  std::optional<std::pair<std::string, RootPairingHold>> marker_;
};

}  // namespace zelvane
