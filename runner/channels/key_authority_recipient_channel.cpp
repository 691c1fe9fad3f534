/*
 * Answers the app's calls for the recipient key: whether a key store is available, creating,
 * reading and deleting the key, deriving a shared secret and checking an ES256 signature. A call
 * enters through the handler that the constructor installs, and `answer` turns it into a reply
 * map, into no value for an unknown method, or into an exception. AnswerKeyChannelCall receives
 * that outcome together with the mapping of exceptions to one of two fixed errors. The storage and
 * the crypto object are borrowed and must outlive the channel.
 */
#include "runner/channels/key_authority_recipient_channel.h"

#include <stdexcept>

#include "runner/channels/key_channel_arguments.h"
#include "runner/channels/key_channel_codecs.h"

namespace zelvane {

namespace {

// Throws std::invalid_argument on the first bad member, so the storage receives only a complete
// identity.
RecipientIdentity ParseRecipientIdentity(const ChannelMap& arguments) {
  RecipientIdentity identity;
  identity.ownerId = RequireStringArgument(arguments, "owner_id");
  identity.deviceId = RequireStringArgument(arguments, "device_id");
  identity.clientInstallId = RequireStringArgument(arguments, "client_install_id");
  const ChannelValue& generation = RequireArgument(arguments, "device_generation");
  // The codec sends a number in 32 bits when it fits and in 64 otherwise: 2 arrives as the first
  // kind, 5,000,000,000 as the second. Taking one kind alone would refuse valid generations; a
  // string or a double is refused.
  if (const auto* small = generation.get<std::int32_t>()) {
    identity.deviceGeneration = *small;
  } else if (const auto* large = generation.get<std::int64_t>()) {
    identity.deviceGeneration = *large;
  } else {
    throw std::invalid_argument("invalid integer");
  }
  if (identity.deviceGeneration < 1) throw std::invalid_argument("invalid integer");
  if (!IsCanonicalUuid(identity.ownerId) || !IsCanonicalUuid(identity.deviceId) ||
      !IsCanonicalUuid(identity.clientInstallId)) {
    throw std::invalid_argument("invalid identity");
  }
  return identity;
}

// Reads the four members as strings and passes their values on unjudged; whether they form a
// usable point is decided further down, in the derivation.
RecipientPublicJwk ParsePeerPublicJwk(const ChannelMap& arguments) {
  const ChannelMap& jwk = RequireMapArgument(arguments, "ephemeral_public_jwk", 4, "invalid peer key");
  RecipientPublicJwk peer;
  peer.kty = RequireStringArgument(jwk, "kty");
  peer.crv = RequireStringArgument(jwk, "crv");
  peer.x = RequireStringArgument(jwk, "x");
  peer.y = RequireStringArgument(jwk, "y");
  return peer;
}

Es256PublicJwk ParseEs256PublicJwk(const ChannelMap& arguments) {
  const std::string failure = "invalid ES256 public key";
  // Six members: the four with fixed values checked below, and the two coordinates.
  const ChannelMap& jwk = RequireMapArgument(arguments, "public_jwk", 6, failure);
  const std::pair<const char*, const char*> fixed[] = {
      {"kty", "EC"}, {"crv", "P-256"}, {"alg", "ES256"}, {"use", "sig"}};
  for (const auto& [name, expected] : fixed) {
    // A wrong value gets the same message as a malformed map.
    if (RequireStringArgument(jwk, name) != expected) throw std::invalid_argument(failure);
  }
  return Es256PublicJwk{RequireStringArgument(jwk, "kty"), RequireStringArgument(jwk, "crv"),
                        RequireStringArgument(jwk, "alg"), RequireStringArgument(jwk, "use"),
                        RequireStringArgument(jwk, "x"),   RequireStringArgument(jwk, "y")};
}

ChannelMap keyReply(bool available, const std::optional<RecipientPublicJwk>& jwk) {
  ChannelMap reply = BuildRecipientCapabilityMap(available);
  // Without a key the member is present but null, so the reply has the same members either way.
  reply["public_jwk"] = jwk ? ChannelValue(RecipientPublicJwkToMap(*jwk)) : ChannelValue();
  return reply;
}

}  // namespace

// Only `available` varies. Key replies start from this map too, so a member added here appears in
// them as well.
ChannelMap BuildRecipientCapabilityMap(bool available) {
  return ChannelMap{{"version", keyAuthorityRecipientVersion},
                    {"available", available},
                    {"capability", keyAuthorityRecipientCapability},
                    {"hardware_backed", false}};
}

ChannelMap RecipientPublicJwkToMap(const RecipientPublicJwk& jwk) {
  return ChannelMap{{"kty", jwk.kty}, {"crv", jwk.crv}, {"x", jwk.x}, {"y", jwk.y}};
}

KeyAuthorityRecipientChannel::KeyAuthorityRecipientChannel(InProcessMessenger& messenger, RecipientKeyStorage& storage,
                                                           KeyChannelCrypto& crypto)
    : channel_(messenger, keyAuthorityRecipientChannelName), storage_(storage), crypto_(crypto) {
  // The handler keeps `this`, so the object must stay at its address while the handler is
  // installed; destroying `channel_` removes it.
  channel_.setMethodCallHandler([this](const NativeMethodCall& call, std::unique_ptr<MethodResult> result) {
    HandleKeyAuthorityRecipientCall(call, std::move(result));
  });
}

// No value means an unknown method. A failure is thrown instead and sorted out by the caller.
std::optional<ChannelMap> KeyAuthorityRecipientChannel::answer(const NativeMethodCall& call) {
  const std::string& method = call.method;
  // Answered before the arguments are looked at, so this method alone may be called without a map.
  if (method == "capability") return BuildRecipientCapabilityMap(storage_.IsRecipientStoreAvailable());
  const ChannelMap& arguments = RequireArgumentsMap(call.arguments);
  if (method == "verifyEs256") {
    // The key, the message and the signature. No identity is asked for, since the check uses only
    // the key in the call and no stored one.
    RequireMemberCount(arguments, 3);
    const std::string& signature = RequireStringArgument(arguments, "signature_base64url");
    const std::string& message = RequireStringArgument(arguments, "message_base64url");
    const Es256PublicJwk jwk = ParseEs256PublicJwk(arguments);
    // The verdict travels as a value in the reply, while a malformed key has already thrown and
    // ends as an error.
    const bool valid = VerifyEs256(crypto_, jwk, message, signature);
    return ChannelMap{{"version", keyAuthorityRecipientVersion}, {"valid", valid}};
  }
  // Four members name the identity; deriveSecret brings the peer key as a fifth.
  RequireMemberCount(arguments, method == "deriveSecret" ? 5 : 4);
  // Every other name, known or not, is judged on its identity first.
  const RecipientIdentity identity = ParseRecipientIdentity(arguments);
  if (method == "ensureKey" || method == "readKey") {
    // An unavailable store is a regular reply with `available` false and a null key, not an error.
    if (!storage_.IsRecipientStoreAvailable()) return keyReply(false, std::nullopt);
    return keyReply(true,
                    method == "readKey" ? storage_.ReadRecipientKey(identity) : storage_.EnsureRecipientKey(identity));
  }
  if (method == "deriveSecret") {
    const RecipientPublicJwk peer = ParsePeerPublicJwk(arguments);
    DerivedRecipientSecret derived = storage_.DeriveRecipientSecret(identity, peer);
    // The secret moves into the reply (an initializer list would leave an
    // unwiped copy behind); the channel layer wipes its copies once delivered.
    ChannelMap reply;
    reply.emplace("version", keyAuthorityRecipientVersion);
    // This is the recipient's own public key, not the peer's from the call.
    reply.emplace("public_jwk", RecipientPublicJwkToMap(derived.publicJwk));
    reply.emplace("shared_secret", ChannelValue(std::move(derived.sharedSecret)));
    return reply;
  }
  if (method == "deleteKey") {
    return ChannelMap{{"version", keyAuthorityRecipientVersion}, {"deleted", storage_.DeleteRecipientKey(identity)}};
  }
  // Reached only with a valid identity. An unknown name with an empty map has already failed at
  // the member count.
  return std::nullopt;
}

void KeyAuthorityRecipientChannel::HandleKeyAuthorityRecipientCall(const NativeMethodCall& call,
                                                                   std::unique_ptr<MethodResult> result) {
  // The lambda refers to `call`, and `result` dies with this function, so the answer must be given
  // before AnswerKeyChannelCall returns.
  const auto answering = [&] { return answer(call); };
  const auto errorOf = [](std::exception_ptr failure) {
    try {
      // Throwing the stored exception again lets the catch clauses sort it by type.
      std::rethrow_exception(failure);
    } catch (const Z7KeyAuthorityRecipientKeyMissingError&) {
      // A missing key has a code of its own, so the app can tell it from a failure.
      return KeyChannelError{keyAuthorityRecipientMissingCode, keyAuthorityRecipientMissingMessage};
    } catch (...) {
      // Anything else gets one fixed code and message; the exception's own text, such as "invalid
      // integer", is not passed on.
      return KeyChannelError{keyAuthorityRecipientFailedCode, keyAuthorityRecipientFailedMessage};
    }
  };
  AnswerKeyChannelCall(*result, answering, errorOf);
}

std::unique_ptr<KeyAuthorityRecipientChannel> CreateKeyAuthorityRecipientChannel(InProcessMessenger& messenger,
                                                                                 RecipientKeyStorage& storage,
                                                                                 KeyChannelCrypto& crypto) {
  return std::make_unique<KeyAuthorityRecipientChannel>(messenger, storage, crypto);
}

}  // namespace zelvane
