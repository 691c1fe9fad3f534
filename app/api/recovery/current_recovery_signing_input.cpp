/*
 * Checks that the parts of a recovery proof agree with each other, then joins them into the bytes
 * to sign. No text is built until the ids, the target's generation, the path and the options have
 * passed, so a refused input gives an exception and no partial text. currentRecoveryIntakePath
 * gives the paths under an intake, and the path passed in must equal the one derived from the
 * action. The labels and the order of the lines are part of what is signed.
 */
#include "app/api/recovery/current_recovery_signing_input.h"

#include "app/api/recovery/current_recovery_challenge.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

constexpr char kPathOrAuthorityInvalid[] = "Recovery proof path or authority is invalid.";

// Adds no separator, so a label brings its own colon: "method:" and "POST" give "method:POST" and
// a line feed.
void line(std::string& text, std::string_view label, std::string_view value) {
  text.append(label);
  text.append(value);
  text.push_back('\n');
}

}  // namespace

std::string currentRecoveryIntakePath(std::string_view intakeId, std::string_view suffix) {
  return "/v1/recovery-intakes/" + std::string(intakeId) + std::string(suffix);
}

Bytes currentRecoverySigningInput(ByteView body, const CurrentRecoveryChallenge& challenge,
                                  const CurrentRecoveryContext& context, const std::string& intakeId,
                                  const std::string& path, const std::string& requestId,
                                  const CurrentRecoveryTarget& target, const CurrentRecoverySigningOptions& options) {
  requireCanonicalZelvaneUuid(intakeId, "intakeId");
  requireCanonicalZelvaneUuid(requestId, "requestId");
  // The text takes the generations from the context but the device ids and key digests from the
  // target; this equality keeps both halves about one candidate.
  if (target.target().candidateGeneration() != context.candidateGeneration) {
    throw FormatException("Recovery target generation differs.");
  }
  std::string expectedPath;
  // No action means the request itself. Claim start is the one path built from the context's
  // reserved trigger and not from the intake.
  if (!options.action) {
    expectedPath = currentRecoveryIntakePath(intakeId, "/request");
  } else if (*options.action == kCurrentRecoveryProgressAction) {
    expectedPath = currentRecoveryIntakePath(intakeId, "/progress");
  } else if (*options.action == kCurrentRecoveryWithdrawAction) {
    expectedPath = currentRecoveryIntakePath(intakeId, "/withdraw");
  } else if (*options.action == kCurrentRecoveryClaimStartAction) {
    expectedPath = "/v1/recovery-requests/" + context.reservedTriggerId + "/claim/start";
  } else {
    throw FormatException("Recovery proof action is invalid.");
  }
  if (path != expectedPath) throw FormatException(kPathOrAuthorityInvalid);
  // An unset action also differs from "progress", so a restart view on the plain request is
  // refused too.
  if (options.restartView && options.action != kCurrentRecoveryProgressAction) {
    throw FormatException(kPathOrAuthorityInvalid);
  }
  // Checked before hashing, because only the digest reaches the text and a malformed capability
  // could not be recognised there.
  if (options.capability) requireCanonicalZelvaneBase64Url(*options.capability, 32, "capability");

  std::string text;
  // Label and value join into one first line, so the texts of a request and of an action differ
  // from that line on.
  line(text, "zelvane.z7.current-recovery-intake.", options.action ? "action.v1" : "request.v1");
  line(text, "audience:", "zelvane-api");
  if (options.action) line(text, "action:", *options.action);
  line(text, "method:", "POST");
  line(text, "path:", path);
  // This line stays when there is no query, with nothing after the colon, whereas the action line
  // is left out for a request.
  line(text, "query:", options.restartView ? kCurrentRecoveryRestartQuery : "");
  line(text, "intake:", intakeId);
  line(text, "user:", context.userId);
  line(text, "trigger:", context.reservedTriggerId);
  line(text, "current-authority-generation:", std::to_string(context.currentAuthorityGeneration));
  line(text, "candidate-generation:", std::to_string(context.candidateGeneration));
  line(text, "target-device:", target.target().targetDeviceId());
  line(text, "target-client-install:", target.target().targetClientInstallId());
  line(text, "target-device-generation:", "1");
  line(text, "target-signing-key-sha256:", target.signingKeySha256());
  line(text, "target-sealing-key-sha256:", target.sealingKeySha256());
  // The digest covers the capability's base64url text, not the 32 bytes it decodes to; "-" holds
  // the place when there is none.
  line(text, "intake-capability-sha256:",
       options.capability ? zelvaneBodySha256Base64Url(bytesOf(*options.capability)) : "-");
  line(text, "request-idempotency:", requestId);
  line(text, "body-sha256:", zelvaneBodySha256Base64Url(body));
  line(text, "nonce-id:", challenge.nonceId());
  line(text, "nonce:", challenge.nonce());
  line(text, "issued-at:", std::to_string(challenge.issuedAt()));
  line(text, "expires-at:", std::to_string(challenge.expiresAt()));
  return bytesOf(text);
}

}  // namespace zelvane
