/*
 * Bridges the lock screen's text markers to the pairing's identity tokens by keeping one text and
 * token pair beside the pairing's own reopen marker. A text resolves only while both sides hold
 * the same token.
 */
#include "app/root/pairing/root_pairing_unlock_candidate.h"

namespace zelvane {

std::optional<UtcInstant> RootPairingUnlockCandidate::heldCandidateExpiry() const {
  const auto& candidate = pairing_.windowsCandidate();
  if (!candidate) return std::nullopt;
  return candidate->request.expiresAt();
}

void RootPairingUnlockCandidate::setCredentialReopen(std::int64_t epoch, std::string token) {
  RootPairingHold hold = makeRootPairingHold();
  // The hold is copied here and moved away on the next line; the reverse order would store an
  // empty token.
  marker_.emplace(std::move(token), hold);
  pairing_.setWindowsCredentialReopen(WindowsCredentialReopen{epoch, std::move(hold)});
}

void RootPairingUnlockCandidate::clearCredentialReopenIfHeld(const std::string& token) {
  const RootPairingHold hold = holdOf(token);
  if (hold == nullptr) return;
  pairing_.setWindowsCredentialReopen(std::nullopt);
  marker_.reset();
}

RootPairingHold RootPairingUnlockCandidate::holdOf(const std::optional<std::string>& token) const {
  if (!token || !marker_ || marker_->first != *token) return nullptr;
  const auto& held = pairing_.windowsCredentialReopen();
  if (!held || held->token != marker_->second) return nullptr;
  return held->token;
}

}  // namespace zelvane
