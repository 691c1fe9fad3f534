// The rules that the onboarding calls of the owner-key saga share: the two
// kinds of onboarding binding the server issues (abandonment and commit
// acknowledgement), the check that a server-authored Key Authority request
// says exactly what its binding says, the Key Authority receipt envelope and
// the committed lifecycle receipt that the finalizers forward, the expected
// revision rule, and the JSON equality used to compare bindings and receipts.
// Every failure is a FormatException, except the expected revision
// (ArgumentError).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/core/json.h"

namespace zelvane {

// 2^53 - 1, the largest integer every party of the protocol reads exactly.
inline constexpr std::int64_t kZ7MaxSafeInteger = 9007199254740991;

enum class ZelvaneZ7OnboardingBindingKind { abandonment, commitAcknowledgement };

// The key lists and label of one binding kind.
struct ZelvaneZ7OnboardingBindingRules {
  std::string_view label;  // "Z7 onboarding abandonment" / "Z7 onboarding commit acknowledgement"
  std::span<const std::string_view> exactKeys;
  std::span<const std::string_view> identifierKeys;
  std::span<const std::string_view> positiveIntegerKeys;
  std::span<const std::string_view> digestKeys;
  // The digest of the canonical Key Authority request body that carries the binding.
  std::string_view digestKey;
  // The Key Authority action of that request.
  std::string_view action;
};
const ZelvaneZ7OnboardingBindingRules& z7OnboardingBindingRules(ZelvaneZ7OnboardingBindingKind kind);

// The binding when it is a JSON object with exactly the kind's keys, UUID
// identifiers, integers from 1 to 2^53 - 1 and 32-byte digests ("<label>
// binding must be a JSON object.", "API response fields do not match
// contract.", "<label> <key> is invalid.", "<key> must be a canonical
// lowercase UUID.", the base64url messages with the key as name). A commit
// acknowledgement binding's "authority_generation" must then be the integer
// 0 ("Z7 onboarding commit acknowledgement authority generation is invalid.").
Json validatedZ7OnboardingBinding(const Json& value, ZelvaneZ7OnboardingBindingKind kind);

// Passes when the request's body digest is the binding's digest-key value
// ("<label> binding does not match its request.") and its body is a JSON
// object ("<label> request must be a JSON object.") of exactly "version",
// "action", "binding", "step_up_policy", "email_confirmed_at" with version
// "z7-key-authority-v1", the kind's action, the binding without its digest
// key, a known step-up policy and a confirmation time that is null or
// positive, and present for "device-email-chain" ("<label> request differs
// from its binding.").
void requireZ7OnboardingKeyAuthorityRequest(const Json& binding, ZelvaneZ7OnboardingBindingKind kind,
                                            const ZelvaneZ7KeyAuthorityCanonicalRequest& request);

// The payload of a Key Authority receipt {"payload", "payloadSha256",
// "signature"}: an object payload and two texts ("<label> receipt is
// invalid."), a 32-byte digest ("payloadSha256") and a 64-byte signature
// ("signature").
Json requireZ7OnboardingReceiptEnvelope(const Json& envelope, std::string_view label);

// The payload of a committed lifecycle receipt {"receipt_payload",
// "receipt_payload_sha256", "receipt_signature", "receipt_signing_key_version"}:
// an object payload, two texts and a key version from 1 to 2^53 - 1 ("Z7
// onboarding committed receipt is invalid."), a 32-byte digest
// ("receiptPayloadSha256"), a 64-byte signature ("receiptSignature") and a
// payload "operation_id" that is a text ("Z7 onboarding committed receipt is
// invalid.") and a UUID ("operationId").
Json requireZ7OnboardingCommittedReceipt(const Json& committedReceipt);

// The revision when it is from 0 to 2^53 - 1; else ArgumentError named
// "expectedRevision", "must be a non-negative safe integer", with the value.
std::int64_t requireZ7OnboardingExpectedRevision(std::int64_t expectedRevision);

// JSON equality of bindings and receipts: objects are equal when they have
// the same number of members and every member of `a` is in `b` with an equal
// value (recursively, whatever the member order); arrays are equal element by
// element; texts by content, numbers by value, booleans and null as such.
bool z7ExpiredOnboardingValuesEqual(const Json& a, const Json& b);

// Whether the value is a JSON integer (no fraction, no exponent) from `minimum`
// to 2^53 - 1.
bool isZ7SafeInteger(const Json& value, std::int64_t minimum);

// The object's keys are exactly `keys` (no more, none missing).
bool hasExactZ7Keys(const Json& object, std::span<const std::string_view> keys);

}  // namespace zelvane
