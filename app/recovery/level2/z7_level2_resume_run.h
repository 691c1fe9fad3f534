// The state of one drive of a level-2 recovery: the record as last written,
// the new password the owner typed, and what this drive has learnt about the
// password and the hosted-auth session that proves it. A run is created per
// drive, handed between the coordinator's steps as a shared pointer and never
// stored; the password and the grant's tokens are zeroed when it is dropped.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/core/errors.h"
#include "app/core/utc_instant.h"
#include "app/recovery/level2/z7_level2_recovery_record.h"

namespace zelvane {

// A secret text (a password, a hosted-auth token) that zeroes its bytes when
// it is wiped, moved from or destroyed. Copies are independent buffers, each
// wiped on its own.
class Z7Level2SecretText {
 public:
  Z7Level2SecretText() = default;
  explicit Z7Level2SecretText(std::string text) : text_(std::move(text)) {}
  Z7Level2SecretText(const Z7Level2SecretText& other) : text_(other.text_) {}
  // A move copies the bytes and zeroes the source: a moved-from string may
  // keep its characters in its own small buffer.
  Z7Level2SecretText(Z7Level2SecretText&& other) noexcept : text_(other.text_) { other.wipe(); }
  Z7Level2SecretText& operator=(const Z7Level2SecretText& other);
  Z7Level2SecretText& operator=(Z7Level2SecretText&& other) noexcept;
  ~Z7Level2SecretText() { wipe(); }

  const std::string& value() const { return text_; }
  bool empty() const { return text_.empty(); }

  // Overwrites every byte with zero, then empties the text (its buffer stays
  // allocated until destruction).
  void wipe() noexcept;

 private:
  std::string text_;
};

// The hosted-auth session of the new password.
struct Z7Level2PasswordGrant {
  Z7Level2SecretText accessToken;
  std::optional<Z7Level2SecretText> refreshToken;
  // The session's expiry, else the access token's "exp" claim.
  std::optional<UtcInstant> expiresAt;
  // The access token's "session_id" claim, a canonical UUID.
  std::string authSessionId;
  // When this installation signed in for it; none for a grant rebuilt from
  // memory or from a sealed session.
  std::optional<UtcInstant> obtainedAt;

  // Zeroes both tokens.
  void wipe() noexcept {
    accessToken.wipe();
    if (refreshToken) refreshToken->wipe();
  }
};

struct Z7Level2ResumeRun {
  Z7Level2ResumeRun(Z7Level2RecoveryRecord record, std::string newPassword, std::string clientType)
      : record(std::move(record)), newPassword(std::move(newPassword)), clientType(std::move(clientType)) {}

  // The journal record as last written; replaced whenever a stage is written.
  Z7Level2RecoveryRecord record;
  // The password the owner typed for this recovery.
  Z7Level2SecretText newPassword;
  // This installation's client type, sent with the device step.
  std::string clientType;
  // Set by the drive's local preconditions.
  bool deviceAlreadyBound = false;
  // Set when a sign-in with the new password succeeded, when the journal
  // holds the intent of an earlier drive's password change, and just before
  // a password change is sent: from then on the owner must retry with the
  // same new password.
  bool passwordMayHaveChanged = false;
  // Set when a sign-in with the typed password succeeded in this run.
  bool typedPasswordVerified = false;
  // The hosted-auth session of the new password, for this drive only.
  std::optional<Z7Level2PasswordGrant> passwordGrant;

  // Makes `grant` the run's grant; the one it replaces is zeroed.
  void adoptGrant(Z7Level2PasswordGrant grant) {
    if (passwordGrant) passwordGrant->wipe();
    passwordGrant = std::move(grant);
  }
};

// The server reported a terminal state ("CONSUMED", "EXPIRED" or
// "SAFETY_HOLD") while a readback ran; the drive turns it into its outcome,
// it never leaves the coordinator.
class Z7Level2TerminalSignal : public ZelvaneException {
 public:
  explicit Z7Level2TerminalSignal(std::string state)
      : ZelvaneException("Z7Level2TerminalSignal: " + state), state_(std::move(state)) {}
  const std::string& state() const { return state_; }

 private:
  std::string state_;
};

}  // namespace zelvane
