/*
 * Plays the native end of a method channel. Each call enters answer(), which logs it, waits out a
 * scripted hold, throws a scripted failure, or else has reply() build a map that the tamper hook
 * may change. reply() is strict about argument counts and types, and finds P-256 keys in memory by
 * identity transcript, so ensure, read, derive and delete meet the same key when all four identity
 * values agree.
 */
#include "tests/support/key_authority/fake_key_authority_recipient_native.h"

#include "app/core/base64.h"

namespace zelvane::test {

namespace {

constexpr char kVersion[] = "z7-native-key-authority-recipient-v1";
constexpr char kFailedCode[] = "z7_key_authority_recipient_failed";
constexpr char kFailedMessage[] = "Native Key Authority recipient operation failed.";
constexpr char kMissingCode[] = "z7_key_authority_recipient_missing";
constexpr char kMissingMessage[] = "The existing recipient key does not exist.";

// Only the missing-key code has its own message; any other code, including one given to
// failNext(), carries the general message.
[[noreturn]] void failWith(const std::string& code) {
  throw MethodChannelException(MethodChannelException::Kind::platformError, code,
                               code == kMissingCode ? kMissingMessage : kFailedMessage);
}

[[noreturn]] void failed() { failWith(kFailedCode); }

// An absent name yields an invalid QVariant, so a missing field and one of another type fail
// alike. The type is tested first because toString() would also accept a number.
std::string text(const QVariantMap& map, const char* name) {
  const QVariant value = map.value(name);
  if (value.typeId() != QMetaType::QString) failed();
  return value.toString().toStdString();
}

// A coordinate must be the full 32 bytes, which is 43 characters of unpadded base64url. One whose
// leading zero byte was stripped decodes to 31 bytes and is refused.
Bytes coordinate(const QVariantMap& jwk, const char* name) {
  auto decoded = base64UrlDecodeCanonical(text(jwk, name));
  if (!decoded || decoded->size() != 32) failed();
  return *decoded;
}

QVariantMap jwkOf(const P256PublicKey& key) {
  return QVariantMap{{"kty", "EC"},
                     {"crv", "P-256"},
                     {"x", QString::fromStdString(base64UrlEncodeUnpadded(key.x()))},
                     {"y", QString::fromStdString(base64UrlEncodeUnpadded(key.y()))}};
}

}  // namespace

FakeKeyAuthorityRecipientNative::FakeKeyAuthorityRecipientNative(FakeMethodChannel& channel, Scheduler& scheduler)
    : channel_(channel), scheduler_(scheduler) {
  channel_.setAsyncNativeHandler(
      [this](QString method, QVariant arguments) { return answer(std::move(method), std::move(arguments)); });
}

// The handler captured `this`, so it is removed before the object goes away; otherwise a later
// channel call would reach a destroyed object.
FakeKeyAuthorityRecipientNative::~FakeKeyAuthorityRecipientNative() { channel_.setAsyncNativeHandler({}); }

std::string FakeKeyAuthorityRecipientNative::transcriptOf(const std::string& owner, const std::string& device,
                                                          const std::string& install, std::int64_t generation) {
  return "zelvane.z7.key-authority-recipient.p256.v1\nowner:" + owner + "\ndevice:" + device +
         "\nclient-install:" + install + "\ndevice-generation:" + std::to_string(generation) + "\n";
}

// Holds one script per method: a second failNext() before the call replaces the first code instead
// of queueing behind it.
void FakeKeyAuthorityRecipientNative::failNext(const QString& method, std::string code) {
  failures_[method] = std::move(code);
}

void FakeKeyAuthorityRecipientNative::holdNext(const QString& method, Duration delay) { holds_[method] = delay; }

// Replaces any key already under the transcript. The ensureKey branch therefore tests hasKey()
// first, so that repeated calls keep returning one key.
void FakeKeyAuthorityRecipientNative::createKey(const std::string& transcript) {
  keys_[transcript] = std::make_unique<P256PrivateKey>(P256PrivateKey::generate(random_));
}

std::optional<P256PublicKey> FakeKeyAuthorityRecipientNative::publicKeyOf(const std::string& transcript) const {
  auto it = keys_.find(transcript);
  if (it == keys_.end()) return std::nullopt;
  return it->second->publicKey();
}

int FakeKeyAuthorityRecipientNative::callsOf(const QString& method) const {
  int count = 0;
  for (const auto& called : methods_) count += called == method ? 1 : 0;
  return count;
}

QCoro::Task<QVariant> FakeKeyAuthorityRecipientNative::answer(QString method, QVariant arguments) {
  // Logged before any hold or failure, so a test can see a call that is still waiting, and
  // callsOf() counts failed calls too.
  methods_.push_back(method);
  auto hold = holds_.find(method);
  if (hold != holds_.end()) {
    // The delay is copied and the entry erased before suspending. A second call of the method
    // during the sleep is then not held, and no iterator has to survive changes to the map.
    const Duration delay = hold->second;
    holds_.erase(hold);
    co_await scheduler_.sleepFor(delay);
  }
  // Looked up only after the hold, so one call can be both held and failed, even by a failure
  // scripted while it slept.
  auto failure = failures_.find(method);
  if (failure != failures_.end()) {
    const std::string code = failure->second;
    failures_.erase(failure);
    failWith(code);
  }
  // The reply is complete before the hook sees it: a key created or deleted stays so whatever the
  // hook does to the map. Errors thrown by reply() bypass the hook.
  QVariantMap map = reply(method, arguments);
  if (tamper_) tamper_(method, map);
  co_return QVariant(map);
}

QVariantMap FakeKeyAuthorityRecipientNative::reply(const QString& method, const QVariant& arguments) {
  if (method == "capability") {
    return QVariantMap{{"version", kVersion},
                       {"available", available_},
                       {"capability", "windows-cng-current-user"},
                       {"hardware_backed", false}};
  }
  if (arguments.typeId() != QMetaType::QVariantMap) failed();
  const QVariantMap args = arguments.toMap();
  if (method == "verifyEs256") {
    if (args.size() != 3) failed();
    const QVariantMap jwk = args.value("public_jwk").toMap();
    // The JWK must have exactly six members, but only x and y are read.
    if (jwk.size() != 6) failed();
    auto message = base64UrlDecodeCanonical(text(args, "message_base64url"));
    auto signature = base64UrlDecodeCanonical(text(args, "signature_base64url"));
    if (!message || !signature) failed();
    // A signature that merely does not match is answered with valid = false. Exceptions are
    // different: errors from coordinate() pass through as they are, and anything else thrown
    // becomes the general failure.
    bool valid = false;
    try {
      valid = es256Verify(P256PublicKey::fromJwkCoordinates(coordinate(jwk, "x"), coordinate(jwk, "y")), *message,
                          *signature);
    } catch (const MethodChannelException&) {
      throw;
    } catch (...) {
      failed();
    }
    return QVariantMap{{"version", kVersion}, {"valid", valid}};
  }
  // Four identity arguments, plus the ephemeral key for deriveSecret. This runs before the method
  // name is fully matched, so an unknown method reaches the missingPlugin error at the end only
  // with four valid identity arguments.
  if (args.size() != (method == "deriveSecret" ? 5 : 4)) failed();
  const QVariant generation = args.value("device_generation");
  // Only integer types pass; toLongLong() alone would also turn the string "2" into 2.
  if (generation.typeId() != QMetaType::LongLong && generation.typeId() != QMetaType::Int) failed();
  const std::string transcript = transcriptOf(text(args, "owner_id"), text(args, "device_id"),
                                              text(args, "client_install_id"), generation.toLongLong());
  if (method == "ensureKey" || method == "readKey") {
    // Unavailable storage is a normal reply with a null public_jwk, not an error, and no key is
    // created. deleteKey and deriveSecret do not consult this flag.
    if (!available_) {
      return QVariantMap{{"version", kVersion},
                         {"available", false},
                         {"capability", "windows-cng-current-user"},
                         {"hardware_backed", false},
                         {"public_jwk", QVariant()}};
    }
    if (!hasKey(transcript)) {
      if (method == "readKey") failWith(kMissingCode);
      createKey(transcript);
    }
    return QVariantMap{{"version", kVersion},
                       {"available", true},
                       {"capability", "windows-cng-current-user"},
                       {"hardware_backed", false},
                       {"public_jwk", jwkOf(keys_.at(transcript)->publicKey())}};
  }
  if (method == "deleteKey") {
    deleteCalls_.push_back(transcript);
    // Deleting an absent key is no failure: a first call answers true, a repeat false, and both
    // are recorded.
    const bool deleted = keys_.erase(transcript) != 0;
    return QVariantMap{{"version", kVersion}, {"deleted", deleted}};
  }
  if (method == "deriveSecret") {
    auto key = keys_.find(transcript);
    if (key == keys_.end()) failed();
    // toMap() gives an empty map for a value that is no map, so the size check refuses that case
    // too.
    const QVariantMap peerJwk = args.value("ephemeral_public_jwk").toMap();
    if (peerJwk.size() != 4 || text(peerJwk, "kty") != "EC" || text(peerJwk, "crv") != "P-256") failed();
    Bytes x = coordinate(peerJwk, "x");
    Bytes y = coordinate(peerJwk, "y");
    std::optional<P256PublicKey> peer;
    try {
      // The point is checked before any ECDH with the stored key.
      peer.emplace(P256PublicKey::fromJwkCoordinates(x, y));
    } catch (...) {
      failed();
    }
    // The QByteArray constructor copies the bytes, so lastSecretValue_ stays intact whatever
    // happens to the buffer that lastSecret_ shares with the reply.
    lastSecretValue_ = p256EcdhSharedSecret(*key->second, *peer);
    lastSecret_ = QByteArray(reinterpret_cast<const char*>(lastSecretValue_.data()),
                             static_cast<qsizetype>(lastSecretValue_.size()));
    return QVariantMap{
        {"version", kVersion}, {"public_jwk", jwkOf(key->second->publicKey())}, {"shared_secret", lastSecret_}};
  }
  throw MethodChannelException(MethodChannelException::Kind::missingPlugin, "", method.toStdString());
}

}  // namespace zelvane::test
