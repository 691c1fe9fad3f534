/*
 * Sends one device enrolment to the Key Authority and returns its receipt only after every check
 * on the way has passed. The canonical body is checked against the ticket, signed through the
 * runtime, checked again because signing takes time, and then posted with the proof in the
 * headers. The answer must repeat the ticket's identity before its receipt is parsed and its
 * signature verified. The caller's session callback runs at the start and after each of the three
 * awaits, so a session that ends meanwhile stops the flow. Failures leave as exceptions; only a
 * receipt replay turns a conflict answer into a 409 transport failure.
 */
#include "app/key_authority/enrollment/key_authority_device_enrollment_client.h"

#include <QUrl>

#include <array>
#include <cctype>
#include <string_view>

#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/key_authority/client/key_authority_device_proof.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/client/key_authority_transport.h"
#include "app/key_authority/native/key_authority_runtime.h"
#include "app/records/devices/device_enrollment_request.h"
#include "app/records/devices/device_enrollment_validation.h"

namespace zelvane {

namespace {

// Size limit in bytes for an answer body that gets parsed; 65536 passes and 65537 does not. A
// larger one reaches the "not committed" failure without being read as JSON.
constexpr std::size_t kMaxAnswerBytes = 65536;

// The callback reports an ended session by throwing. An empty callback is skipped, because calling
// an empty std::function would throw std::bad_function_call.
void check(const KeyAuthorityDeviceEnrollmentClient::RequireCurrentSession& requireCurrentSession) {
  if (requireCurrentSession) requireCurrentSession();
}

bool hasWhitespace(std::string_view text) {
  for (const char c : text) {
    // std::isspace is undefined for negative values, so a char above 127 must pass through
    // unsigned char first.
    if (std::isspace(static_cast<unsigned char>(c)) != 0) return true;
  }
  return false;
}

std::string textOf(const Bytes& body) { return std::string(body.begin(), body.end()); }

}  // namespace

bool isValidKeyAuthorityEnrollmentEndpoint(std::string_view endpoint) {
  const QUrl url(QString::fromUtf8(endpoint.data(), static_cast<qsizetype>(endpoint.size())), QUrl::StrictMode);
  // QUrl tells an empty query or fragment from an absent one, so an endpoint that merely ends in
  // "?" or "#" is refused too.
  if (!url.isValid() || url.isRelative() || url.hasFragment() || url.hasQuery()) return false;
  if (url.authority().isEmpty() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  const QString host = url.host(QUrl::FullyEncoded).toLower();
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

KeyAuthorityDeviceEnrollmentClient::KeyAuthorityDeviceEnrollmentClient(std::string endpoint,
                                                                       std::shared_ptr<KeyAuthorityTransport> transport,
                                                                       std::shared_ptr<KeyAuthorityRuntime> runtime)
    : endpoint_(std::move(endpoint)), transport_(std::move(transport)), runtime_(std::move(runtime)) {
  // Tests the member, since the parameter has already been moved from at this point.
  if (!isValidKeyAuthorityEnrollmentEndpoint(endpoint_)) {
    throw KeyAuthorityProtocolException("Key Authority endpoint is invalid.");
  }
}

QCoro::Task<bool> KeyAuthorityDeviceEnrollmentClient::verifyDeviceEnrollmentReceipt(DeviceEnrollmentReceipt receipt) {
  // The local share keeps the runtime alive while the task is suspended, and no member is read
  // after the await.
  auto runtime = runtime_;
  const bool valid = co_await runtime->verifyDeviceEnrollmentReceipt(std::move(receipt));
  co_return valid;
}

QCoro::Task<DeviceEnrollmentReceipt> KeyAuthorityDeviceEnrollmentClient::enrollFromCanonicalBody(
    std::string bearerToken, std::string bodyBase64Url, std::string bodySha256,
    RequireCurrentSession requireCurrentSession, std::string sealingKeySha256, Json sealingPublicJwk,
    DeviceEnrollmentTicket ticket) {
  // Local shares keep the runtime and the transport alive across the suspensions below.
  auto runtime = runtime_;
  auto transport = transport_;
  check(requireCurrentSession);
  // The bearer goes into a header after "Bearer ", so an empty one or one with a space or line
  // break is refused before anything is signed.
  if (bearerToken.empty() || hasWhitespace(bearerToken)) {
    throw KeyAuthorityProtocolException("Key Authority bearer is invalid.");
  }
  // First check of the body, made before signing so that a body that does not fit the ticket, the
  // sealing key or the current time costs no signature.
  const DeviceEnrollmentRequest request = DeviceEnrollmentRequest::fromCanonicalBody(
      bodyBase64Url, bodySha256, ticket, runtime->clock().now(), sealingKeySha256, sealingPublicJwk);
  // The mode comes from the body itself, not from a parameter, so the treatment of a 409 below
  // follows what was actually sent.
  const std::string mode = request.toJson().value("mode", std::string());

  KeyAuthorityDeviceProofInput input;
  input.action = "enroll_device";
  input.operationId = ticket.operationId();
  input.idempotencyKey = ticket.idempotencyKey();
  input.ownerId = ticket.ownerId();
  input.deviceId = ticket.deviceId();
  input.deviceGeneration = ticket.deviceGeneration();
  input.clientInstallId = ticket.clientInstallId();
  input.authorityGeneration = request.generation();
  input.purpose = KeyAuthorityPurpose::deviceEnrollment;
  input.bodySha256 = request.bodySha256();
  // Only the hash of the bearer enters the proof input, which ties the proof to this token without
  // handing the token to the signer.
  input.bearerTokenSha256 = base64UrlEncodeUnpadded(sha256(bytesOf(bearerToken)));
  const KeyAuthorityDeviceProof proof = co_await runtime->sign(input);

  check(requireCurrentSession);
  const UtcInstant now = runtime->clock().now();
  // Called for its exceptions only; the result is dropped. A body valid before signing can have
  // expired by now, for example when signing took 301 seconds of a 300 second validity.
  DeviceEnrollmentRequest::fromCanonicalBody(bodyBase64Url, bodySha256, ticket, now, sealingKeySha256,
                                             sealingPublicJwk);
  const std::int64_t nowSeconds = now.secondsSinceEpoch();
  // The proof must name this device, generation and body, and its time may lie up to 300 seconds
  // either way: at now = 1000 the values 700 to 1300 pass, 699 and 1301 do not.
  if (proof.keyId != ticket.deviceId() || proof.generation != ticket.deviceGeneration() ||
      proof.bodySha256 != bodySha256 || proof.createdAt < nowSeconds - 300 || proof.createdAt > nowSeconds + 300) {
    throw KeyAuthorityProtocolException("Device enrollment request proof is invalid.");
  }
  deviceEnrollmentRequireUuid(Json(proof.nonce), "proof.nonce");
  deviceEnrollmentDecodeBase64(Json(proof.signature), 64, "proof.signature");

  KeyAuthorityTransportRequest post;
  post.url = endpoint_;
  post.headers = {
      {"Authorization", "Bearer " + bearerToken},
      {"Content-Type", "application/json"},
      {"x-zelvane-proof-version", "v2"},
      {"x-zelvane-proof-algorithm", "ed25519"},
      {"x-zelvane-proof-key-id", proof.keyId},
      {"x-zelvane-proof-generation", std::to_string(proof.generation)},
      {"x-zelvane-proof-created-at", std::to_string(proof.createdAt)},
      {"x-zelvane-proof-nonce", proof.nonce},
      {"x-zelvane-proof-body-sha256", proof.bodySha256},
      {"x-zelvane-proof-signature", proof.signature},
  };
  post.body = std::make_shared<Bytes>(request.bodyBytes());
  const KeyAuthorityTransportResponse response = co_await transport->post(std::move(post));
  check(requireCurrentSession);

  // Only a receipt replay gives a conflict its own meaning. The object must hold the error member
  // and nothing else; a further member leads to the "not committed" failure at the end, and text
  // that is not JSON fails here.
  if (mode == "receipt_replay" && response.statusCode == 409 && response.body.size() <= kMaxAnswerBytes) {
    const std::optional<Json> conflict = tryParseJson(textOf(response.body));
    if (!conflict) throw KeyAuthorityProtocolException("Device enrollment conflict response is invalid.");
    if (conflict->is_object() && conflict->size() == 1 && conflict->contains("error") &&
        isJsonText((*conflict)["error"], "key_authority_conflict")) {
      throw KeyAuthorityTransportException(409, std::nullopt);
    }
  }

  if ((response.statusCode == 200 || response.statusCode == 201) && response.body.size() <= kMaxAnswerBytes) {
    const Json answer =
        deviceEnrollmentParseJson(textOf(response.body), std::string_view(kDeviceEnrollmentObjectInvalid));
    deviceEnrollmentObject(answer);
    static constexpr std::array<std::string_view, 12> kKeys = {"version",
                                                               "action",
                                                               "state",
                                                               "operation_id",
                                                               "idempotency_key",
                                                               "owner_id",
                                                               "device_id",
                                                               "device_generation",
                                                               "client_install_id",
                                                               "signing_key_sha256",
                                                               "sealing_key_sha256",
                                                               "receipt"};
    // The key check comes before the lookups below, because operator[] on a const JSON object
    // requires the key to exist.
    deviceEnrollmentRequireKeys(answer, kKeys);
    const Json& generation = answer["device_generation"];
    // Each identity value must match the ticket, and the sealing key hash the caller's. The
    // generation must be a JSON integer, so the text "1" does not match generation 1.
    const bool bound =
        isJsonText(answer["version"], "z7-device-enrollment-v1") && isJsonText(answer["action"], "enroll_device") &&
        isJsonText(answer["state"], "COMMITTED") && isJsonText(answer["operation_id"], ticket.operationId()) &&
        isJsonText(answer["idempotency_key"], ticket.idempotencyKey()) &&
        isJsonText(answer["owner_id"], ticket.ownerId()) && isJsonText(answer["device_id"], ticket.deviceId()) &&
        generation.is_number_integer() && generation.get<std::int64_t>() == ticket.deviceGeneration() &&
        isJsonText(answer["client_install_id"], ticket.clientInstallId()) &&
        isJsonText(answer["signing_key_sha256"], ticket.signingKeySha256()) &&
        isJsonText(answer["sealing_key_sha256"], sealingKeySha256);
    if (!bound) throw KeyAuthorityProtocolException("Device enrollment response binding is invalid.");
    const Json& receiptJson = deviceEnrollmentObject(answer["receipt"]);
    DeviceEnrollmentReceipt receipt = DeviceEnrollmentReceipt::fromJson(receiptJson, sealingKeySha256, ticket);
    // Passed as a copy, since the same receipt is returned below once the verdict is true.
    const bool valid = co_await runtime->verifyDeviceEnrollmentReceipt(receipt);
    if (!valid) throw KeyAuthorityProtocolException("Device enrollment receipt signature is invalid.");
    // Verification suspends as well, so the session is checked once more before the receipt is
    // handed out.
    check(requireCurrentSession);
    co_return receipt;
  }
  // Reached by other statuses, oversized bodies, a conflict in another mode and a replay conflict
  // of a different shape.
  throw KeyAuthorityProtocolException("Device enrollment was not committed.");
}

}  // namespace zelvane
