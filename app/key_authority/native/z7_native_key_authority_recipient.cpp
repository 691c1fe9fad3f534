/*
 * Asks the platform's key storage for operations on a P-256 recipient key and refuses replies that
 * break their fixed shape. A call puts its identity and checked inputs into an argument map and
 * sends it through invokeMethod, which lets through only a map with exactly the expected members;
 * the call then checks version, types and values itself. JWKs from callers and replies are rebuilt
 * by the require functions before they are sent, hashed or returned. Platform errors are folded
 * into a few fixed messages. Secrets in reply maps are overwritten in place, which relies on Qt's
 * implicit sharing of byte arrays.
 */
#include "app/key_authority/native/z7_native_key_authority_recipient.h"

#include <span>
#include <utility>

#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/uuid.h"
#include "app/key_authority/client/key_authority_validators.h"

namespace zelvane {

namespace {

// The exception sets its missing-key flag by comparing this text with the header's constant, so
// the constants must be passed on unchanged.
[[noreturn]] void fail(const char* message) { throw Z7NativeKeyAuthorityRecipientException(message); }

[[noreturn]] void failOperation() { fail(kZ7RecipientOperationFailedMessage); }

// Exact type tests without conversion: QVariant::toBool() would also take the integer 1 or the
// text "true", which isBoolean refuses.
bool isText(const QVariant& value) { return value.typeId() == QMetaType::QString; }
bool isBoolean(const QVariant& value) { return value.typeId() == QMetaType::Bool; }
// A map can hold a key whose value is null, so a member may pass the presence check and still be
// null here. An empty QString does not count as null.
bool isNullValue(const QVariant& value) { return !value.isValid() || value.typeId() == QMetaType::Nullptr; }

bool isVersion(const QVariant& value) {
  return isText(value) && value.toString() == QLatin1String(kZ7KeyAuthorityRecipientVersion);
}

// Wipes every byte array of a reply map that is being refused.
void wipeReplyBytes(const QVariantMap& reply) {
  for (auto it = reply.cbegin(); it != reply.cend(); ++it) {
    // toByteArray() hands out a handle on the same buffer, so wiping through this temporary
    // reaches the bytes the map holds.
    if (it.value().typeId() == QMetaType::QByteArray) wipeQByteArrayInPlace(it.value().toByteArray());
  }
}

// A reply value as JSON for the JWK rules: maps and texts as they are,
// booleans, integers and null as such; anything else becomes a value no
// rule accepts where a text or a map is needed.
Json jsonOfReplyValue(const QVariant& value) {
  // JSON null fails the object test in hasExactly, so a null key in an "available" reply ends in
  // the public-key message.
  if (isNullValue(value)) return Json();
  switch (value.typeId()) {
    case QMetaType::QVariantMap: {
      Json object = Json::object();
      // Kept in a local because toMap() returns by value: begin and end must come from one and the
      // same map.
      const QVariantMap map = value.toMap();
      for (auto it = map.cbegin(); it != map.cend(); ++it)
        object[it.key().toStdString()] = jsonOfReplyValue(it.value());
      return object;
    }
    case QMetaType::QString:
      return value.toString().toStdString();
    case QMetaType::Bool:
      return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
      return value.toLongLong();
    default:
      // A byte array given for "x" arrives here and becomes an empty array, which
      // requireCoordinates refuses as a wrong shape without trying to decode it.
      return Json::array();
  }
}

// Takes only a JWK rebuilt by one of the require functions: get<std::string>() throws on a member
// that is not a text, and that failure would not carry a fixed message.
QVariantMap jwkArguments(const Json& jwk) {
  QVariantMap arguments;
  for (const auto& [name, member] : jwk.items()) {
    arguments.insert(QString::fromStdString(name), QString::fromStdString(member.get<std::string>()));
  }
  return arguments;
}

// Equal size plus presence of each name proves an exact match only while the names in the list are
// distinct.
bool hasExactly(const Json& value, std::initializer_list<const char*> names) {
  if (!value.is_object() || value.size() != names.size()) return false;
  for (const char* name : names) {
    if (!value.contains(name)) return false;
  }
  return true;
}

// Must run after hasExactly, because the lookup does not test whether the member exists. The
// callers keep that order through the short circuit of their || chains.
bool memberIs(const Json& object, const char* name, std::string_view expected) {
  const Json& member = object[name];
  return member.is_string() && member.get<std::string>() == expected;
}

// The two coordinates of a JWK whose shape has passed: texts of 32
// canonical bytes each; the decoded copies only serve as the check.
void requireCoordinates(const Json& jwk, const char* shapeMessage) {
  // Both coordinates get the type test before either is decoded, so a JWK with a badly padded "x"
  // and a numeric "y" fails with the shape message, not the operation message.
  for (const char* name : {"x", "y"}) {
    if (!jwk[name].is_string()) fail(shapeMessage);
  }
  for (const char* name : {"x", "y"}) {
    Bytes decoded = decodeZ7RecipientBase64Url(jwk[name].get<std::string>(), 32);
    wipeBytes(decoded);
  }
}

}  // namespace

void wipeQByteArrayInPlace(const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  // Only an allocation the array owns may be written; raw data is someone else's.
  if (!const_cast<QByteArray&>(bytes).data_ptr().isMutable()) return;
  // constData() never detaches, whereas data() on a shared array would first make a private copy
  // and leave the other holders' bytes standing.
  auto* data = reinterpret_cast<std::uint8_t*>(const_cast<char*>(bytes.constData()));
  wipeBytes(std::span<std::uint8_t>(data, static_cast<std::size_t>(bytes.size())));
}

Z7KeyAuthorityRecipientIdentity::Z7KeyAuthorityRecipientIdentity(std::string ownerId, std::string deviceId,
                                                                 std::string clientInstallId,
                                                                 std::int64_t deviceGeneration)
    : ownerId_(std::move(ownerId)),
      deviceId_(std::move(deviceId)),
      clientInstallId_(std::move(clientInstallId)),
      deviceGeneration_(deviceGeneration) {
  // The members are tested, not the parameters, which have been moved from by now. Since a bad
  // value throws out of the constructor, later code can take an identity's fields as valid.
  if (!isCanonicalRfcUuid(ownerId_) || !isCanonicalRfcUuid(deviceId_) || !isCanonicalRfcUuid(clientInstallId_) ||
      deviceGeneration_ < 1) {
    fail(kZ7RecipientIdentityInvalidMessage);
  }
}

QVariantMap Z7KeyAuthorityRecipientIdentity::toPlatformArguments() const {
  QVariantMap arguments;
  arguments.insert("owner_id", QString::fromStdString(ownerId_));
  arguments.insert("device_id", QString::fromStdString(deviceId_));
  arguments.insert("client_install_id", QString::fromStdString(clientInstallId_));
  // Naming qlonglong pins the variant to LongLong on platforms where std::int64_t is long, so the
  // native side gets one integer type everywhere.
  arguments.insert("device_generation", QVariant::fromValue<qlonglong>(deviceGeneration_));
  return arguments;
}

// The transcript is also what operator== compares, so a field left out here would make different
// keys count as equal. The UUID fields contain no line breaks, so two different identities cannot
// give the same text.
std::string Z7KeyAuthorityRecipientIdentity::transcript() const {
  std::string out = kZ7KeyAuthorityRecipientTranscriptLabel;
  out += "\nowner:" + ownerId_;
  out += "\ndevice:" + deviceId_;
  out += "\nclient-install:" + clientInstallId_;
  out += "\ndevice-generation:" + std::to_string(deviceGeneration_);
  out += "\n";
  return out;
}

std::string_view wireValue(Z7KeyAuthorityRecipientCapability capability) {
  switch (capability) {
    case Z7KeyAuthorityRecipientCapability::androidKeystoreHardware:
      return "android-keystore-hardware";
    case Z7KeyAuthorityRecipientCapability::androidKeystoreOsBound:
      return "android-keystore-os-bound";
    case Z7KeyAuthorityRecipientCapability::appleSecureEnclave:
      return "apple-secure-enclave";
    case Z7KeyAuthorityRecipientCapability::windowsCngCurrentUser:
      return "windows-cng-current-user";
  }
  // Reached only for a value outside the enumeration. No capability has an empty wire value, so an
  // empty text finds no match in the reverse lookup.
  return "";
}

bool isHardwareBacked(Z7KeyAuthorityRecipientCapability capability) {
  return capability == Z7KeyAuthorityRecipientCapability::androidKeystoreHardware ||
         capability == Z7KeyAuthorityRecipientCapability::appleSecureEnclave;
}

Z7KeyAuthorityRecipientCapability z7KeyAuthorityRecipientCapabilityFromWireValue(std::string_view value) {
  // The reverse lookup goes through wireValue, so the texts are written down once. A new
  // capability has to be added to this list as well, or its wire value is refused. The comparison
  // is exact, including case.
  for (auto capability : {Z7KeyAuthorityRecipientCapability::androidKeystoreHardware,
                          Z7KeyAuthorityRecipientCapability::androidKeystoreOsBound,
                          Z7KeyAuthorityRecipientCapability::appleSecureEnclave,
                          Z7KeyAuthorityRecipientCapability::windowsCngCurrentUser}) {
    if (wireValue(capability) == value) return capability;
  }
  fail(kZ7RecipientCapabilityUnsupportedMessage);
}

Bytes decodeZ7RecipientBase64Url(std::string_view text, std::size_t length) {
  if (text.empty()) failOperation();
  std::optional<Bytes> decoded = base64UrlDecodeCanonical(text);
  if (!decoded) failOperation();
  // Length 0 asks for at least one byte, other lengths for an exact match. "AQ" decodes to the
  // single byte 1: it passes with length 0, while length 32 wipes it and fails.
  if (length == 0 ? decoded->empty() : decoded->size() != length) {
    wipeBytes(*decoded);
    failOperation();
  }
  return std::move(*decoded);
}

Json requireZ7RecipientPublicJwk(const Json& value) {
  // The member set is settled first, then the fixed values, then the coordinates; each step relies
  // on the one before it.
  if (!hasExactly(value, {"kty", "crv", "x", "y"}) || !memberIs(value, "kty", "EC") ||
      !memberIs(value, "crv", "P-256")) {
    fail(kZ7RecipientPublicKeyInvalidMessage);
  }
  requireCoordinates(value, kZ7RecipientPublicKeyInvalidMessage);
  // Rebuilding instead of returning the input gives a fixed member order however the members came,
  // and both fixed texts come from here.
  Json jwk = Json::object();
  jwk["kty"] = "EC";
  jwk["crv"] = "P-256";
  jwk["x"] = value["x"];
  jwk["y"] = value["y"];
  return jwk;
}

Json requireZ7Es256PublicJwk(const Json& value) {
  // "alg" and "use" are required here but forbidden in a recipient JWK, so neither kind of key
  // passes for the other.
  if (!hasExactly(value, {"alg", "crv", "kty", "use", "x", "y"}) || !memberIs(value, "alg", "ES256") ||
      !memberIs(value, "crv", "P-256") || !memberIs(value, "kty", "EC") || !memberIs(value, "use", "sig")) {
    fail(kZ7Es256PublicKeyInvalidMessage);
  }
  requireCoordinates(value, kZ7Es256PublicKeyInvalidMessage);
  Json jwk = Json::object();
  jwk["alg"] = "ES256";
  jwk["crv"] = "P-256";
  jwk["kty"] = "EC";
  jwk["use"] = "sig";
  jwk["x"] = value["x"];
  jwk["y"] = value["y"];
  return jwk;
}

// Needs a JWK that has passed requireZ7RecipientPublicJwk. The text is put together by hand
// because the digest depends on each byte: members sorted by name and no spaces. The coordinates
// need no escaping, since the base64url alphabet has neither quotes nor backslashes.
std::string z7RecipientJwkThumbprint(const Json& recipientJwk) {
  const std::string input = R"({"crv":"P-256","kty":"EC","x":")" + recipientJwk["x"].get<std::string>() + R"(","y":")" +
                            recipientJwk["y"].get<std::string>() + R"("})";
  return ka::sha256Base64Url(bytesOf(input));
}

QCoro::Task<QVariant> MethodChannelZ7KeyAuthorityRecipientPlatform::invoke(QString method, QVariantMap arguments) {
  const QVariant reply = co_await channel_.invokeMethod(method, QVariant(arguments));
  // Replies that are not maps, among them the invalid variant for no reply, pass through
  // untouched; invokeMethod refuses them later.
  if (reply.typeId() != QMetaType::QVariantMap) co_return reply;
  const QVariantMap received = reply.toMap();
  QVariantMap copy;
  for (auto it = received.cbegin(); it != received.cend(); ++it) {
    if (it.value().typeId() == QMetaType::QByteArray) {
      const QByteArray original = it.value().toByteArray();
      // A deep copy: the constructor from a pointer and a length always allocates.
      copy.insert(it.key(), QByteArray(original.constData(), original.size()));
      // Only after the copy is made: the wipe reaches every holder of the shared buffer, so the
      // other order would hand zeros to the caller.
      wipeQByteArrayInPlace(original);
    } else {
      copy.insert(it.key(), it.value());
    }
  }
  co_return QVariant(copy);
}

// Example: 1'999'999 microseconds give second 1.
std::int64_t Z7NativeKeyAuthorityRecipient::nowSeconds() const {
  // Whole seconds, the fraction dropped.
  return clock_.now().microsecondsSinceEpoch() / 1'000'000;
}

// 172'800 seconds are 48 hours of 3'600 seconds. With the clock at 1'772'366'400 the floor is
// 1'772'193'600.
std::int64_t Z7NativeKeyAuthorityRecipient::replayExpiryFloorSeconds() const { return nowSeconds() - 172'800; }

QCoro::Task<QVariantMap> Z7NativeKeyAuthorityRecipient::invokeMethod(QString method, QVariantMap arguments,
                                                                     std::vector<std::string> expectedMembers) {
  QVariant reply;
  try {
    auto call = platform_.invoke(method, std::move(arguments));
    reply = co_await std::move(call);
  } catch (const Z7NativeKeyAuthorityRecipientException&) {
    // Failures that already carry a fixed message go on unchanged; without this handler the
    // catch-all below would turn them into the operation message.
    throw;
  } catch (const MethodChannelException& failure) {
    // A missing key is told apart only for readKey, and only by kind and code together. The same
    // code on ensureKey, deleteKey or deriveSecret becomes the operation failure.
    if (failure.kind() == MethodChannelException::Kind::platformError &&
        failure.code() == kZ7KeyAuthorityRecipientMissingCode && method == QLatin1String("readKey")) {
      fail(kZ7RecipientKeyMissingMessage);
    }
    failOperation();
  } catch (...) {
    failOperation();
  }
  if (reply.typeId() != QMetaType::QVariantMap) failOperation();
  QVariantMap map = reply.toMap();
  // As in hasExactly, equal size and presence of each distinct name leave no room for an extra
  // member.
  bool exact = map.size() == static_cast<qsizetype>(expectedMembers.size());
  for (const std::string& name : expectedMembers) exact = exact && map.contains(QString::fromStdString(name));
  if (!exact) {
    // A map refused for one extra member may still carry a shared secret, and the caller never
    // sees the map to wipe it.
    wipeReplyBytes(map);
    failOperation();
  }
  co_return map;
}

// Shared by readKey and ensureKey, which differ only in the method name. The order of checks
// decides the message: version and types first, then the capability, then the hardware flag, then
// availability, and the key last.
QCoro::Task<Z7KeyAuthorityRecipientKey> Z7NativeKeyAuthorityRecipient::readOrEnsure(
    QString method, Z7KeyAuthorityRecipientIdentity identity) {
  std::vector<std::string> members{"version", "available", "capability", "hardware_backed", "public_jwk"};
  auto call = invokeMethod(method, identity.toPlatformArguments(), std::move(members));
  const QVariantMap reply = co_await std::move(call);
  const QVariant available = reply.value("available");
  const QVariant hardwareBacked = reply.value("hardware_backed");
  const QVariant capabilityText = reply.value("capability");
  if (!isVersion(reply.value("version")) || !isBoolean(available) || !isBoolean(hardwareBacked) ||
      !isText(capabilityText)) {
    failOperation();
  }
  const auto capability = z7KeyAuthorityRecipientCapabilityFromWireValue(capabilityText.toString().toStdString());
  // An unavailable key must be reported as not hardware-backed whatever its storage. So
  // "apple-secure-enclave" needs hardware_backed true when available and false when not.
  const bool expectedHardwareBacked = available.toBool() && isHardwareBacked(capability);
  if (hardwareBacked.toBool() != expectedHardwareBacked) failOperation();
  const QVariant publicJwk = reply.value("public_jwk");
  if (!available.toBool()) {
    // Unavailable with a null key is a consistent answer and has its own message; unavailable with
    // a key contradicts itself and is an operation failure.
    if (isNullValue(publicJwk)) fail(kZ7RecipientKeyUnavailableMessage);
    failOperation();
  }
  Z7KeyAuthorityRecipientKey key;
  key.publicJwk = requireZ7RecipientPublicJwk(jsonOfReplyValue(publicJwk));
  key.thumbprint = z7RecipientJwkThumbprint(key.publicJwk);
  co_return key;
}

QCoro::Task<Z7KeyAuthorityRecipientKey> Z7NativeKeyAuthorityRecipient::ensureKey(
    Z7KeyAuthorityRecipientIdentity identity) {
  auto task = readOrEnsure("ensureKey", std::move(identity));
  co_return co_await std::move(task);
}

QCoro::Task<Z7KeyAuthorityRecipientKey> Z7NativeKeyAuthorityRecipient::readKey(
    Z7KeyAuthorityRecipientIdentity identity) {
  auto task = readOrEnsure("readKey", std::move(identity));
  co_return co_await std::move(task);
}

QCoro::Task<void> Z7NativeKeyAuthorityRecipient::deleteKey(Z7KeyAuthorityRecipientIdentity identity) {
  std::vector<std::string> members{"version", "deleted"};
  auto call = invokeMethod("deleteKey", identity.toPlatformArguments(), std::move(members));
  const QVariantMap reply = co_await std::move(call);
  // Only the type of "deleted" is tested: false is as good as true, so deleting an absent key can
  // succeed.
  if (!isVersion(reply.value("version")) || !isBoolean(reply.value("deleted"))) failOperation();
}

QCoro::Task<bool> Z7NativeKeyAuthorityRecipient::verifyEs256(std::string messageBase64Url, Json publicJwk,
                                                             std::string signatureBase64Url) {
  const Json jwk = requireZ7Es256PublicJwk(publicJwk);
  // Length 0 lets a message have any size but zero; the signature must be 64 bytes, 32 each for r
  // and s. Both are checked before the platform is called.
  Bytes message = decodeZ7RecipientBase64Url(messageBase64Url, 0);
  Bytes signature;
  try {
    signature = decodeZ7RecipientBase64Url(signatureBase64Url, 64);
  } catch (...) {
    // A refused signature would otherwise leave the decoded message in memory.
    wipeBytes(message);
    throw;
  }
  // The decoded bytes only served as the check; the texts go as they came.
  wipeBytes(message);
  wipeBytes(signature);
  QVariantMap arguments;
  arguments.insert("public_jwk", jwkArguments(jwk));
  arguments.insert("message_base64url", QString::fromStdString(messageBase64Url));
  arguments.insert("signature_base64url", QString::fromStdString(signatureBase64Url));
  std::vector<std::string> members{"version", "valid"};
  auto call = invokeMethod("verifyEs256", std::move(arguments), std::move(members));
  const QVariantMap reply = co_await std::move(call);
  const QVariant valid = reply.value("valid");
  if (!isVersion(reply.value("version")) || !isBoolean(valid)) failOperation();
  co_return valid.toBool();
}

QCoro::Task<Bytes> Z7NativeKeyAuthorityRecipient::deriveSecret(Z7KeyAuthorityRecipientIdentity identity,
                                                               Z7KeyAuthorityRecipientKey recipientKey,
                                                               Json ephemeralPublicJwk) {
  // Checked before anything is sent, so a bad sender key never reaches the platform.
  const Json ephemeral = requireZ7RecipientPublicJwk(ephemeralPublicJwk);
  QVariantMap arguments = identity.toPlatformArguments();
  arguments.insert("ephemeral_public_jwk", jwkArguments(ephemeral));
  std::vector<std::string> members{"version", "public_jwk", "shared_secret"};
  auto call = invokeMethod("deriveSecret", std::move(arguments), std::move(members));
  const QVariantMap reply = co_await std::move(call);
  // The member names are already settled, so a text under "shared_secret" can only be caught by
  // its type. The whole map is wiped because the version may be wrong while the secret is real.
  if (!isVersion(reply.value("version")) || reply.value("shared_secret").typeId() != QMetaType::QByteArray) {
    wipeReplyBytes(reply);
    failOperation();
  }
  const QByteArray received = reply.value("shared_secret").toByteArray();
  // The bytes are copied out before the reply's buffer is zeroed, since received shares that
  // buffer. From here on, secret is the copy that has to be looked after.
  Bytes secret(received.begin(), received.end());
  wipeQByteArrayInPlace(received);
  try {
    const Json publicJwk = requireZ7RecipientPublicJwk(jsonOfReplyValue(reply.value("public_jwk")));
    // Ties the secret to the key the caller read earlier: if the platform has replaced the key
    // since, the thumbprints differ. Only the thumbprint of recipientKey is used, not its JWK.
    if (z7RecipientJwkThumbprint(publicJwk) != recipientKey.thumbprint) failOperation();
    if (secret.size() != 32) failOperation();
  } catch (...) {
    // The failures raised inside the try block pass through here too, so no refusal leaves the
    // copied secret behind.
    wipeBytes(secret);
    throw;
  }
  co_return secret;
}

}  // namespace zelvane
