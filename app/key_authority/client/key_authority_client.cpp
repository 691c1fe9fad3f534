/*
 * Sends canonical JSON bodies to the Key Authority with a device proof over their digest, and
 * judges what comes back. A post passes the form checks, the signer, the validation of the proof
 * and then the transport, in that order, because the headers are filled from the proof. The raw
 * response is returned whatever its status; a separate decoder accepts it or turns it into an
 * exception. The endpoint rules are applied once, when a client is built. Signing and transport
 * failures go to the optional observer with their cause, while the caller gets a fixed message or
 * a plain transport exception.
 */
#include "app/key_authority/client/key_authority_client.h"

#include <QString>
#include <QUrl>

#include "app/core/crypto/secure_memory.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/client/key_authority_internal.h"

namespace zelvane {

namespace {

// Accepts 1 to 64 characters from a to z and underscore, so "not_found" passes while "Error 5"
// does not. This keeps free text from a server out of the exception that carries the code.
bool isErrorCodeText(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

// Changes ASCII letters only and does not depend on the locale; other bytes stay as they are.
std::string lowercase(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

bool isKeyAuthorityLoopbackHost(std::string_view host) {
  if (host == "[::1]") return true;
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view part =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part covers "127..0.1" and a trailing dot. A leading zero is refused because some
    // parsers read it as octal. With three digits at most, the value cannot exceed 999, so it does
    // not overflow.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
    int value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    if (++parts > 4) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// Accepts https for any host, and http only in a development build with a loopback host. User
// info, a query and a fragment are refused for both schemes.
bool isValidKeyAuthorityEndpointFor(ZelvaneBuildKind build, std::string_view endpoint) {
  const QUrl url(QString::fromUtf8(endpoint.data(), static_cast<qsizetype>(endpoint.size())), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.hasFragment() || url.hasQuery()) return false;
  if (url.authority().isEmpty() || url.host().isEmpty()) return false;
  if (!url.userInfo().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme != "https") {
    if (build != ZelvaneBuildKind::development || scheme != "http") return false;
    // The host as written, not as QUrl normalised it ("0127.0.0.1" would
    // become another address): the text between "//" and the port or path.
    const std::size_t slashes = endpoint.find("//");
    if (slashes == std::string_view::npos) return false;
    const std::string_view text = endpoint.substr(slashes + 2);
    const std::string_view authority = text.substr(0, text.find_first_of("/?#"));
    // For "[::1]:8080" the bracket is at index 4, so the host is the first 5 characters. Without a
    // closing bracket npos + 1 wraps to 0, the host is empty and the check below refuses it.
    // Without a port the whole authority is the host.
    const std::size_t hostEnd = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
    const std::string_view host = authority.substr(0, hostEnd);
    if (!isKeyAuthorityLoopbackHost(host)) return false;
  }
  const QString path = url.path(QUrl::FullyEncoded);
  if (path.isEmpty()) return false;
  // "/v1/key-authority" splits into an empty part, "v1" and "key-authority". A trailing slash
  // makes the last part empty and is refused.
  const auto segments = path.split('/');
  return segments.size() >= 2 && segments.last() == "key-authority";
}

bool isValidKeyAuthorityEndpoint(std::string_view endpoint) {
  return isValidKeyAuthorityEndpointFor(zelvaneBuildKind(), endpoint);
}

// Returns a code only for a small object whose single member is a string "error". For other
// content the caller still has the status, so an odd error body does not hide the HTTP failure.
std::optional<std::string> keyAuthorityErrorCode(const KeyAuthorityTransportResponse& response) {
  if (response.body.empty() || response.body.size() > 256) return std::nullopt;
  auto object = ka::parseJsonObjectBytes(response.body);
  if (!object || object->size() != 1 || !object->contains("error")) return std::nullopt;
  const Json& value = (*object)["error"];
  if (!value.is_string() || !isErrorCodeText(value.get<std::string>())) return std::nullopt;
  return value.get<std::string>();
}

Json decodeKeyAuthoritySuccessfulResponse(const KeyAuthorityTransportResponse& response) {
  // The status is judged first, so an error answer keeps its status and code even when its content
  // type or size would be refused below.
  if (response.statusCode < 200 || response.statusCode > 299) {
    throw KeyAuthorityTransportException(response.statusCode, keyAuthorityErrorCode(response));
  }
  if (response.body.empty() || response.body.size() > ka::kMaxBodyBytes)
    failKeyAuthority(kKeyAuthorityValidationFailed);
  const std::string* contentType = nullptr;
  // Header names are matched without regard to case and the first match decides. The pointer
  // refers into the response, which outlives its use here.
  for (const auto& [name, value] : response.headers) {
    if (lowercase(name) == "content-type") {
      contentType = &value;
      break;
    }
  }
  // Only the start is compared, so "application/json; charset=utf-8" is accepted. A missing header
  // is refused like a wrong one.
  if (contentType == nullptr || lowercase(*contentType).rfind("application/json", 0) != 0) {
    failKeyAuthority(kKeyAuthorityValidationFailed);
  }
  auto object = ka::parseJsonObjectBytes(response.body);
  if (!object) failKeyAuthority(kKeyAuthorityValidationFailed);
  return std::move(*object);
}

// Ties three things together: the digest named in the authorization, the bytes of the body, and
// the values in its binding. The digest is compared before parsing, so only bytes that the
// authorization names are read as JSON. Returns the parsed body, or throws with the label in the
// message.
Json requireOnboardingCanonicalBody(std::string_view action, const Json& authorization, ByteView body,
                                    std::string_view digestMember, std::string_view bodySha256,
                                    const std::string& label, std::size_t bindingSize) {
  ka::requireDigest(bodySha256, "bodySha256");
  const std::string invalid = label + " canonical authorization is invalid.";
  if (ka::requiredDigest(authorization, digestMember) != bodySha256 || body.empty() ||
      ka::sha256Base64Url(body) != bodySha256) {
    failKeyAuthority(invalid);
  }
  auto parsed = ka::parseJsonObjectBytes(body);
  // Five members and five names checked leave no room for an extra one. A missing version or
  // action reads as null, which equals neither expected text.
  if (!parsed || parsed->size() != 5 || !ka::isJsonObject(*parsed, "binding") ||
      (*parsed).value("version", Json()) != ka::kProtocolVersion || (*parsed).value("action", Json()) != action ||
      !parsed->contains("step_up_policy") || !parsed->contains("email_confirmed_at")) {
    failKeyAuthority(invalid);
  }
  const Json& binding = (*parsed)["binding"];
  // The size check is needed because the loop sees only members that are there; without it an
  // empty binding would pass. The digest member itself may not appear, as a body cannot contain
  // its own digest.
  bool same = binding.size() == bindingSize;
  for (auto it = binding.begin(); same && it != binding.end(); ++it) {
    auto there = authorization.find(it.key());
    same = it.key() != digestMember && there != authorization.end() && *there == it.value();
  }
  if (!same) failKeyAuthority(label + " canonical binding changed.");
  ka::requireStepUpEmailMember(*parsed, label + " step-up policy is invalid.");
  return std::move(*parsed);
}

KeyAuthorityClient::KeyAuthorityClient(std::string endpoint, KeyAuthorityTransport& transport,
                                       KeyAuthorityDeviceProofSigner& deviceProofSigner,
                                       KeyAuthorityReceiptVerifier& receiptVerifier,
                                       KeyAuthorityLifecycleReceiptVerifier& lifecycleReceiptVerifier,
                                       const Clock& clock)
    : endpoint_(std::move(endpoint)),
      transport_(transport),
      signer_(deviceProofSigner),
      receiptVerifier_(receiptVerifier),
      lifecycleVerifier_(lifecycleReceiptVerifier),
      clock_(clock) {
  // Reads the member and not the parameter, which has been moved from. Throwing here means that no
  // client exists with a refused endpoint.
  if (!isValidKeyAuthorityEndpoint(endpoint_)) failKeyAuthority("Key Authority endpoint configuration is invalid.");
}

// Takes its arguments by value, so they live in the coroutine's frame across the awaits.
QCoro::Task<KeyAuthorityTransportResponse> KeyAuthorityClient::postCanonicalBody(KeyAuthorityCanonicalPost post,
                                                                                 KeyAuthorityPostOptions options) {
  // A body that carries a secret is wiped here on every path: this path's
  // copy and the transport's.
  std::shared_ptr<Bytes> transportBody;
  const bool zeroize = options.zeroizeTransportBody;
  // Set up before the first check, so a refused body is wiped as well. The transport shares its
  // buffer with this pointer, so a transport that kept it would see the wiped bytes.
  ka::ScopeExit wipe([this, zeroize, &post, &transportBody] {
    if (!zeroize) return;
    wipeBytes(std::span<std::uint8_t>(post.body));
    observeWipe("posted body", post.body);
    if (transportBody) {
      wipeBytes(std::span<std::uint8_t>(*transportBody));
      observeWipe("transport body", *transportBody);
    }
  });
  ka::requireBearerToken(post.bearerToken);
  ka::requireDigest(post.bodySha256, "bodySha256");
  // The proof covers the digest and not the body, so the digest has to be computed again from the
  // exact bytes to be sent.
  if (post.body.empty() || post.body.size() > ka::kMaxBodyBytes || ka::sha256Base64Url(post.body) != post.bodySha256) {
    failKeyAuthority("Canonical Key Authority request body is invalid.");
  }
  // Actions other than a reservation are reported under the completion stages.
  const bool reserving = post.action == "reserve_candidate";
  if (options.diagnostic) {
    options.diagnostic->setStage(reserving ? ZelvaneAuthFlowStage::z7ReserveSigning
                                           : ZelvaneAuthFlowStage::z7CompletionSigning);
  }
  // Cancellation is checked before signing and again before sending, as the signer may take time.
  // Once the post has started it is not checked here again.
  if (options.checkNotCancelled) options.checkNotCancelled();

  KeyAuthorityDeviceProof proof;
  std::exception_ptr signingFailure;
  try {
    KeyAuthorityDeviceProofInput input;
    input.action = post.action;
    input.operationId = post.operationId;
    input.idempotencyKey = post.idempotencyKey;
    input.ownerId = post.ownerId;
    input.deviceId = post.deviceId;
    input.deviceGeneration = post.deviceGeneration;
    input.clientInstallId = post.clientInstallId;
    input.authorityGeneration = post.authorityGeneration;
    input.purpose = post.purpose;
    input.bodySha256 = post.bodySha256;
    // The signer gets a digest of the token and not the token, which itself goes only into the
    // authorization header.
    input.bearerTokenSha256 = ka::sha256Base64Url(bytesOf(post.bearerToken));
    proof = co_await signer_.sign(std::move(input));
  } catch (...) {
    signingFailure = std::current_exception();
  }
  // The signer's own exception goes to the observer alone; the caller sees the fixed message.
  if (signingFailure) {
    if (options.diagnostic) options.diagnostic->report(signingFailure);
    failKeyAuthority("Key Authority device proof is unavailable.");
  }
  // The proof must match this body, device and generation at the current time before its fields
  // are copied into the headers.
  validateKeyAuthorityDeviceProof(proof, post.bodySha256, post.deviceGeneration, post.deviceId, clock_.now());
  if (options.terminalRetryContextChallengeId) {
    ka::requireUuid(*options.terminalRetryContextChallengeId, "terminalRetryContextChallengeId");
  }
  if (options.diagnostic) {
    options.diagnostic->setStage(reserving ? ZelvaneAuthFlowStage::z7ReserveSend
                                           : ZelvaneAuthFlowStage::z7CompletionSend);
  }
  if (options.checkNotCancelled) options.checkNotCancelled();

  KeyAuthorityTransportRequest request;
  request.url = endpoint_;
  request.headers = {
      {"accept", "application/json"},
      {"authorization", "Bearer " + post.bearerToken},
      {"content-type", "application/json"},
      {"x-zelvane-proof-version", "v2"},
      {"x-zelvane-proof-algorithm", "ed25519"},
      {"x-zelvane-proof-key-id", proof.keyId},
      {"x-zelvane-proof-generation", std::to_string(proof.generation)},
      {"x-zelvane-proof-created-at", std::to_string(proof.createdAt)},
      {"x-zelvane-proof-nonce", proof.nonce},
      {"x-zelvane-proof-body-sha256", proof.bodySha256},
      {"x-zelvane-proof-signature", proof.signature},
  };
  if (options.terminalRetryContextChallengeId) {
    request.headers.emplace_back("x-zelvane-z7-terminal-retry-mode", "pending_authority_receipt_v1");
    request.headers.emplace_back("x-zelvane-z7-terminal-context-challenge-id",
                                 *options.terminalRetryContextChallengeId);
  }
  // A second copy of the body, which is why the guard has two buffers to wipe.
  request.body = std::make_shared<Bytes>(post.body);
  transportBody = request.body;
  KeyAuthorityTransportResponse response;
  std::exception_ptr failure;
  // Tells an exception from the beforeTransport hook apart from one thrown by the transport. The
  // first is passed on unchanged; the second is reported and replaced by an exception without a
  // status.
  bool transportFailed = false;
  try {
    if (options.beforeTransport) options.beforeTransport();
    try {
      response = co_await transport_.post(request);
    } catch (...) {
      transportFailed = true;
      throw;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!transportFailed) std::rethrow_exception(failure);
    if (options.diagnostic) options.diagnostic->report(failure, ZelvaneAuthFlowErrorCategory::transport);
    throw KeyAuthorityTransportException();
  }
  co_return response;
}

// Replaces the body and digest in the identity, so the caller fills in only the other fields. The
// digest is taken from the serialised bytes, which postCanonicalBody() then checks again.
QCoro::Task<KeyAuthorityTransportResponse> KeyAuthorityClient::postMembers(
    KeyAuthorityCanonicalPost identity, Json members, std::shared_ptr<ZelvaneAuthFlowFailureObserver> diagnostic) {
  identity.body = bytesOf(writeJson(members));
  identity.bodySha256 = ka::sha256Base64Url(identity.body);
  KeyAuthorityPostOptions options;
  options.diagnostic = std::move(diagnostic);
  co_return co_await postCanonicalBody(std::move(identity), std::move(options));
}

}  // namespace zelvane
