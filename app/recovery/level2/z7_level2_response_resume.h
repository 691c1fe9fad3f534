// The level-2 response resume: when the answer of a capability step was lost
// after the server consumed the capability, the installation proves that it
// holds the consumed capability and its device key, and the server reissues
// what the lost answer carried (the successor capability, a device challenge,
// the recovery token hash, a session seal key or the readback of the
// completed auth step). Every binding of the challenge and of the result is
// checked against the journal record before anything is used; a result is
// handed back unstored, the caller stores what it needs.
//
// The variant used before the password may have changed turns the server's
// refusals into the typed level-2 failures; it is the only place here that
// changes the journal (a discard of the trigger).
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/recovery/z7_level2_response_resume_challenge.h"
#include "app/api/recovery/z7_level2_response_resume_result.h"
#include "app/api/recovery/zelvane_z7_level2_capability_phase.h"
#include "app/recovery/level2/z7_level2_recovery_record.h"
#include "app/recovery/level2/z7_level2_resume_run.h"

namespace zelvane {

class DeviceSigningKeyStore;
class ZelvaneDeviceAuthorizationChallenge;
class ZelvaneLevel2RecoveryEndpoints;
class Z7Level2RecoveryJournal;

inline constexpr char kZ7Level2ResumeChallengeChanged[] =
    "Z7 Level 2 response-resume challenge changed its authority binding.";
inline constexpr char kZ7Level2ResumeResultChanged[] =
    "Z7 Level 2 response-resume result changed its recovery binding.";
inline constexpr char kZ7Level2SealKeyNotRequested[] = "Z7 Level 2 session seal key was not requested.";
inline constexpr char kZ7Level2ReadbackSessionChanged[] = "Z7 Level 2 readback changed its auth session binding.";
inline constexpr char kZ7Level2ResumedChallengeChildChanged[] =
    "Z7 Level 2 resumed device challenge changed its child binding.";
inline constexpr char kZ7Level2ResumeCapabilityChanged[] =
    "Z7 Level 2 response-resume capability changed after proof of possession.";
inline constexpr char kZ7Level2DeviceChallengeChanged[] = "Z7 Level 2 device challenge changed its target binding.";

// The checks of one resume, without the server (ZelvaneApiConfigurationException
// with the messages above):

// The record carries authorization, operation, idempotency, signing-key and
// sealing-key bindings ("Z7 Level 2 <binding> binding is unavailable." for
// the first missing one).
void requireZ7Level2ResumeRecordBindings(const Z7Level2RecoveryRecord& record);
// The challenge names the record's authorization, user, trigger, target
// device and install (generation 1), key digests, operation and idempotency
// key, the requested phase with the capability's digest and its successor.
void requireZ7Level2ResumeChallengeMatches(const Z7Level2RecoveryRecord& record, std::string_view capability,
                                           ZelvaneZ7Level2CapabilityPhase phase,
                                           const Z7Level2ResponseResumeChallenge& challenge);
// The result names the record's authorization, user and trigger, the phase
// and its status, the record's child authorization and auth session; a seal
// key only when a fresh password proof was sent; a device challenge of the
// record's target bound to the result's child authorization; and exactly the
// capability the challenge announced by digest.
void requireZ7Level2ResumeResultMatches(const Z7Level2RecoveryRecord& record, ZelvaneZ7Level2CapabilityPhase phase,
                                        bool freshProofSent, const Z7Level2ResponseResumeChallenge& challenge,
                                        const Z7Level2ResponseResumeResult& result);
// A "register_recovery" challenge of the record's user, target device and
// install at generation 1 for the record's signing key, with no authorizing
// device and no e-mail confirmation.
void requireZ7Level2DeviceChallengeMatches(const Z7Level2RecoveryRecord& record,
                                           const ZelvaneDeviceAuthorizationChallenge& challenge);
// Two base64url digests are equal; the comparison covers the common length
// whatever the bytes are, and texts of different lengths (or that do not
// decode) are unequal.
bool z7Level2ConstantTimeDigestEquals(std::string_view a, std::string_view b);

// The resume calls of the level-2 coordinator. Holds references to the
// coordinator's collaborators, which outlive it.
class Z7Level2ResponseResume {
 public:
  Z7Level2ResponseResume(const ZelvaneLevel2RecoveryEndpoints& api, DeviceSigningKeyStore& signingKeys,
                         Z7Level2RecoveryJournal& journal);

  // The signed exchange for a consumed capability of `phase`. With a fresh
  // password proof token the server may hand out the session seal key.
  QCoro::Task<Z7Level2ResponseResumeResult> resumeConsumedCapability(
      Z7Level2RecoveryRecord record, std::string capability, ZelvaneZ7Level2CapabilityPhase phase,
      std::optional<std::string> freshPasswordProofAccessToken);

  // The exchange with the run's record and no fresh proof, before the
  // password may have changed. A refusal becomes its typed failure
  // (throwIfRefusedBeforeIrreversible); a 401 or 403 while the password has
  // not changed and the record is before passwordResetVerified discards the
  // trigger and fails with Z7Level2RecoveryWindowExpiredException. Every
  // other failure passes unchanged.
  QCoro::Task<Z7Level2ResponseResumeResult> resumeBeforeReset(std::shared_ptr<Z7Level2ResumeRun> run,
                                                              std::string capability,
                                                              ZelvaneZ7Level2CapabilityPhase phase);

  // Returns normally unless `error` is a refusal before an irreversible step:
  // a client-update refusal (Z7Level2CompletionContractUnavailableException,
  // the trigger stays), a not-yet-available refusal
  // (Z7Level2NotYetAvailableException; the same attempt can resume when the
  // share matures more than 30 seconds before the resume window ends, else a
  // claimReserved trigger is discarded) or a deadline conflict
  // (Z7Level2DeadlineConflictException).
  QCoro::Task<void> throwIfRefusedBeforeIrreversible(std::shared_ptr<Z7Level2ResumeRun> run, std::exception_ptr error);

 private:
  const ZelvaneLevel2RecoveryEndpoints& api_;
  DeviceSigningKeyStore& signingKeys_;
  Z7Level2RecoveryJournal& journal_;
};

}  // namespace zelvane
