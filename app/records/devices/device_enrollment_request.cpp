/*
 * Turns a server-prepared base64url body into a checked request, and later compares a factor-lease
 * body with it. Checks run from the outside in: digest of the raw bytes, canonical text, member
 * set, protocol, ticket, key bindings, formats, freshness and e-mail binding. A later step relies
 * on the earlier ones, for example on members being present or times being positive, so their
 * order matters. A failed check throws, so a request object exists only once they have all passed.
 * The factor check then reads the members and ticket kept in that object.
 */
#include "app/records/devices/device_enrollment_request.h"

#include <array>
#include <optional>

#include "app/core/errors.h"
#include "app/records/devices/device_enrollment_validation.h"

namespace zelvane {
namespace {

// The exact member set, in no required order. Lookups on the parsed object count on this set
// having been enforced first. The array size must grow with the list, since a size that is too
// large would add empty names to the required set.
constexpr std::array<std::string_view, 25> kRequestKeys = {
    "version",
    "action",
    "mode",
    "purpose",
    "operation_id",
    "idempotency_key",
    "owner_id",
    "device_id",
    "device_generation",
    "client_install_id",
    "generation",
    "authorization_id",
    "ticket",
    "signing_public_key",
    "signing_key_sha256",
    "sealing_public_jwk",
    "sealing_key_sha256",
    "ticket_sha256",
    "intent_sha256",
    "challenge_id",
    "challenge_nonce",
    "issued_at",
    "expires_at",
    "step_up_policy",
    "email_confirmed_at",
};

// The eleven members shared with the request plus five that requireFactorBody compares on its own:
// version, action, purpose, operation_id and idempotency_key.
constexpr std::array<std::string_view, 16> kFactorKeys = {
    "version",    "action",     "operation_id",      "idempotency_key",
    "owner_id",   "device_id",  "device_generation", "client_install_id",
    "generation", "purpose",    "challenge_id",      "challenge_nonce",
    "issued_at",  "expires_at", "step_up_policy",    "email_confirmed_at",
};

// The request members the factor body must repeat unchanged.
constexpr std::array<std::string_view, 11> kFactorSharedKeys = {
    "owner_id",        "device_id", "device_generation", "client_install_id", "generation",         "challenge_id",
    "challenge_nonce", "issued_at", "expires_at",        "step_up_policy",    "email_confirmed_at",
};

// Request member and the ticket member it must equal.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTicketBindings = {{
    {"operation_id", "operation_id"},
    {"idempotency_key", "idempotency_key"},
    {"owner_id", "owner_id"},
    {"device_id", "target_device_id"},
    {"device_generation", "target_device_generation"},
    {"client_install_id", "target_client_install_id"},
    {"signing_public_key", "target_signing_public_key"},
    {"signing_key_sha256", "target_signing_key_sha256"},
}};

// Counts decoded bytes, not base64url characters: 65536 passes and 65537 does not.
constexpr std::size_t kMaximumBodyBytes = 65536;
constexpr std::int64_t kClockSkewSeconds = 60;
constexpr std::int64_t kMaximumLifetimeSeconds = 600;
constexpr std::int64_t kRecentEmailSeconds = 600;
// Four hours, measured back from both the request's issue time and the current time.
constexpr std::int64_t kEmailChainSeconds = 14400;

constexpr std::string_view kFreshnessInvalid = "Device enrollment request freshness is invalid.";
constexpr std::string_view kEmailBindingInvalid = "Device enrollment email binding is invalid.";
constexpr std::string_view kFactorDiffers = "Compound factor and enrollment authorization differ.";

[[noreturn]] void fail(std::string_view message) { throw FormatException(std::string(message)); }

// Both e-mail policies fall in one class, so a request with "device-email-chain" can execute a
// ticket that says "device-email-recent".
enum class StepUpClass { mfa, email };

// An unknown policy gives nullopt. Two nullopts compare equal, so a caller must test for a value
// before comparing classes.
std::optional<StepUpClass> stepUpClass(const Json& policy) {
  if (isJsonText(policy, "mfa-aal2")) return StepUpClass::mfa;
  if (isJsonText(policy, "device-email-recent") || isJsonText(policy, "device-email-chain")) return StepUpClass::email;
  return std::nullopt;
}

// e: the e-mail confirmation time; every value is whole seconds.
bool emailChainHolds(std::int64_t e, std::int64_t issuedAt, std::int64_t now, const DeviceEnrollmentTicket& ticket) {
  // Testing e <= 0 first keeps the subtraction from overflowing. With issuedAt 20000, e = 5600
  // gives 14400 and passes, while 5599 gives 14401 and fails.
  if (e <= 0 || e > issuedAt || issuedAt - e > kEmailChainSeconds) return false;
  // The age is measured again from now because the request may itself be up to 60 s old: issued at
  // now - 60 with e 14400 s before that, the age is 14460 and the chain is refused.
  if (e > now + kClockSkewSeconds || now - e > kEmailChainSeconds) return false;
  const std::string mode = ticket.z2Mode();
  // A paired device confirms its e-mail while the ticket is alive; a device
  // completing its own Key Authority enrolment confirmed it before the ticket.
  if (mode == kDeviceEnrollmentZ2ModePairDevice) return ticket.issuedAt() <= e && e < ticket.expiresAt();
  if (mode == kDeviceEnrollmentZ2ModeKeyAuthority) return e <= ticket.issuedAt();
  return false;
}

// Runs for replays too, which skip the step-up class check, so an unknown policy there is refused
// by the last line here.
void requireEmailBinding(const Json& object, std::int64_t issuedAt, std::int64_t now,
                         const DeviceEnrollmentTicket& ticket) {
  const Json& policy = object["step_up_policy"];
  const Json& confirmedAt = object["email_confirmed_at"];
  if (isJsonText(policy, "mfa-aal2")) {
    if (!confirmedAt.is_null()) fail("Device enrollment MFA binding is invalid.");
    return;
  }
  // The type is tested before the value is read, so null or text ends in the binding error.
  if (!isJsonInteger(confirmedAt)) fail(kEmailBindingInvalid);
  const auto e = confirmedAt.get<std::int64_t>();
  if (isJsonText(policy, "device-email-recent")) {
    // The confirmation may not precede the request. With issued_at equal to now, e = now - 1
    // fails, now + 60 passes and now + 61 fails.
    if (issuedAt <= e && e <= now + kClockSkewSeconds && now - e <= kRecentEmailSeconds) return;
    fail(kEmailBindingInvalid);
  }
  if (isJsonText(policy, "device-email-chain") && emailChainHolds(e, issuedAt, now, ticket)) return;
  fail(kEmailBindingInvalid);
}

// Steps shared by the body and the factor body: canonical base64url, digest.
Bytes decodeDigestedBody(std::string_view base64Url, std::string_view name) {
  // No fixed length is asked for. The name goes into the error text, as in "factor body is
  // invalid."
  return deviceEnrollmentDecodeBase64(Json(std::string(base64Url)), std::nullopt, name);
}

}  // namespace

DeviceEnrollmentRequest DeviceEnrollmentRequest::fromCanonicalBody(
    std::string_view bodyBase64Url, std::string_view bodySha256, const DeviceEnrollmentTicket& pinnedTicket,
    UtcInstant nowInstant, std::string_view expectedSealingThumbprint, const Json& sealingPublicJwk) {
  const std::int64_t now = nowInstant.secondsSinceEpoch();

  Bytes body = decodeDigestedBody(bodyBase64Url, "body");
  if (body.empty() || body.size() > kMaximumBodyBytes || deviceEnrollmentDigest(body) != bodySha256) {
    fail("Device enrollment body digest is invalid.");
  }

  const std::string bodyText = textOf(body);
  const Json object = deviceEnrollmentParseJson(bodyText, kDeviceEnrollmentJsonInvalid);
  deviceEnrollmentObject(object);
  // Writing the parsed value back must reproduce the received text, which rules out extra spaces,
  // needless escapes and a trailing line feed. Member order is kept, so it is not restricted here.
  if (writeJson(object) != bodyText) fail("Device enrollment body must be canonical compact JSON.");

  deviceEnrollmentRequireKeys(object, kRequestKeys);

  const bool execute = isJsonText(object["mode"], "execute");
  if (!isJsonText(object["version"], kDeviceEnrollmentRequestVersion) ||
      !isJsonText(object["action"], "enroll_device") || !isJsonText(object["purpose"], "device-enrollment") ||
      !(execute || isJsonText(object["mode"], "receipt_replay"))) {
    fail("Device enrollment request protocol is invalid.");
  }

  auto ticket = DeviceEnrollmentTicket::fromJson(deviceEnrollmentObject(object["ticket"]), /*requireSignature=*/true);
  // Both tickets are compared in their rewritten form, so the order of members inside the body's
  // ticket does not matter, but a changed value or signature does.
  if (!pinnedTicket.isSigned() || writeJson(ticket.toJson()) != writeJson(pinnedTicket.toJson())) {
    fail("Device enrollment request changed the signed ticket.");
  }

  Json givenJwk = deviceEnrollmentP256PublicJwk(sealingPublicJwk);
  Json bodyJwk = deviceEnrollmentP256PublicJwk(deviceEnrollmentObject(object["sealing_public_jwk"]));

  const std::string thumbprint = deviceEnrollmentP256Thumbprint(givenJwk);
  // The device's own key has to agree with three things: the thumbprint the caller expects, the
  // digest in the body and the JWK in the body. Later comparisons are skipped after a mismatch,
  // and they all end in the same message.
  bool bound = thumbprint == expectedSealingThumbprint && isJsonText(object["sealing_key_sha256"], thumbprint) &&
               writeJson(givenJwk) == writeJson(bodyJwk);
  for (const auto& [requestKey, ticketKey] : kTicketBindings) {
    bound = bound && sameDeviceEnrollmentJson(object[requestKey], ticket.toJson()[ticketKey]);
  }
  // The intent digest is recomputed with the thumbprint of the device's own key, not with the
  // value the body states.
  bound = bound && isJsonText(object["ticket_sha256"], deviceEnrollmentDigest(ticket.signingInput())) &&
          isJsonText(object["intent_sha256"], ticket.intentSha256(thumbprint));
  if (!bound) fail("Device enrollment request binding is invalid.");

  deviceEnrollmentRequireUuid(object["authorization_id"], "authorization_id");
  deviceEnrollmentRequireUuid(object["challenge_id"], "challenge_id");
  deviceEnrollmentDecodeBase64(object["challenge_nonce"], 16, "challenge_nonce");
  const auto generation = deviceEnrollmentPositiveInt(object["generation"], "generation");
  const auto issuedAt = deviceEnrollmentPositiveInt(object["issued_at"], "issued_at");
  const auto expiresAt = deviceEnrollmentPositiveInt(object["expires_at"], "expires_at");

  // With now = 1000, issued_at may lie from 940 to 1060. The expiry gets no clock allowance: it
  // must be at least 1001 and at most 600 s after issued_at.
  if (issuedAt > now + kClockSkewSeconds || issuedAt < now - kClockSkewSeconds || now >= expiresAt ||
      issuedAt >= expiresAt || expiresAt - issuedAt > kMaximumLifetimeSeconds) {
    fail(kFreshnessInvalid);
  }

  // A receipt replay may arrive after the ticket expired: the Key Authority
  // answers it from the committed enrolment, so only a fresh execution is
  // held to the ticket's lifetime, generation and step-up class.
  if (execute) {
    const auto requestClass = stepUpClass(object["step_up_policy"]);
    const auto ticketClass = stepUpClass(ticket.toJson()["step_up_policy"]);
    // The explicit test for a missing class is needed because an unknown policy on both sides
    // would otherwise count as a match.
    if (generation != ticket.historicalGeneration() || now >= ticket.expiresAt() ||
        ticket.issuedAt() > now + kClockSkewSeconds || !requestClass || requestClass != ticketClass) {
      fail(kFreshnessInvalid);
    }
  }

  // Must follow the freshness check, since the chain rule takes issuedAt as already close to now.
  requireEmailBinding(object, issuedAt, now, ticket);

  Json kept = Json::object();
  for (const auto& member : object.items()) {
    if (member.key() == "ticket") {
      kept[member.key()] = ticket.toJson();
    } else if (member.key() == "sealing_public_jwk") {
      kept[member.key()] = bodyJwk;
    } else {
      kept[member.key()] = member.value();
    }
  }
  // The kept object can differ from the body in the order of nested members, so the received bytes
  // are stored beside it. The ticket is moved only after its last use above.
  return DeviceEnrollmentRequest(std::move(kept), std::move(ticket), std::move(body));
}

void DeviceEnrollmentRequest::requireFactorBody(std::string_view factorBodyBase64Url, std::string_view factorBodySha256,
                                                std::string_view authorizationIdempotencyKey,
                                                std::string_view authorizationOperationId) const {
  Bytes body = decodeDigestedBody(factorBodyBase64Url, "factor body");
  if (deviceEnrollmentDigest(body) != factorBodySha256) fail("Compound factor body digest is invalid.");

  const std::string bodyText = textOf(body);
  const Json factor = deviceEnrollmentParseJson(bodyText, kDeviceEnrollmentJsonInvalid);
  deviceEnrollmentObject(factor);
  deviceEnrollmentRequireKeys(factor, kFactorKeys);

  // Canonical form is part of this one comparison, so a stray space is reported as a difference.
  // The lease must also carry ids other than the enrolment's, even when the body and the arguments
  // agree.
  bool same = writeJson(factor) == bodyText && isJsonText(factor["version"], "z7-key-authority-v1") &&
              isJsonText(factor["action"], "reserve_factor_lease") && isJsonText(factor["purpose"], "live-factor") &&
              isJsonText(factor["operation_id"], authorizationOperationId) &&
              isJsonText(factor["idempotency_key"], authorizationIdempotencyKey) &&
              authorizationOperationId != ticket_.operationId() &&
              authorizationIdempotencyKey != ticket_.idempotencyKey();
  // Types count as well as values: false does not stand in for a null email_confirmed_at.
  for (auto key : kFactorSharedKeys) same = same && sameDeviceEnrollmentJson(factor[key], object_[key]);
  if (!same) fail(kFactorDiffers);
}

std::string DeviceEnrollmentRequest::bodySha256() const { return deviceEnrollmentDigest(body_); }

}  // namespace zelvane
