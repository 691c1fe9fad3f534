/*
 * Answers each call by checking its argument map, copying the byte argument out of it and passing
 * that copy to WrapOwnerKey or UnwrapOwnerKey. Both build the same entropy from the key id, which
 * binds a wrapped form to its id, and both zero their input on every way out. Bad input and data
 * protection failures leave these functions as exceptions. HandleOwnerKeyWrappingCall gives one
 * fixed error for them, so the caller does not learn which check failed.
 */
#include "runner/channels/owner_key_wrapping_channel.h"

#include <stdexcept>

#include "app/core/crypto/secure_memory.h"
#include "runner/channels/key_channel_arguments.h"
#include "runner/channels/key_channel_codecs.h"

namespace zelvane {

namespace {

// Zero-fills a buffer of the runner's own when the routine leaves, however
// it leaves; the buffer keeps its length, so the caller sees the zeros.
struct ZeroFillOnExit {
  // A reference, so the guard has to be declared after the buffer it wipes and must not outlive
  // it.
  Bytes& bytes;
  ~ZeroFillOnExit() { WipeBytes(bytes); }
};

void requireKeyId(const std::string& keyId) {
  if (!IsCanonicalUuid(keyId)) throw std::invalid_argument("invalid key id");
}

// Returns a reference and not a copy, so the id is usable only while `arguments` lives.
const std::string& ParseOwnerKeyId(const ChannelMap& arguments) {
  const std::string& keyId = RequireStringArgument(arguments, "key_id");
  requireKeyId(keyId);
  return keyId;
}

// A copy of a byte-list member of `minimum` to `maximum` bytes; a copy of
// another length is zero-filled before the refusal.
Bytes copyBytesArgument(const ChannelMap& arguments, const std::string& name, std::size_t minimum, std::size_t maximum,
                        const char* failure) {
  Bytes copy = RequireBytesArgument(arguments, name);
  if (copy.size() < minimum || copy.size() > maximum) {
    wipeBytes(copy);
    throw std::invalid_argument(failure);
  }
  return copy;
}

}  // namespace

// For an id of 36 characters the length is 44 + 1 + 7 + 36 + 1 = 89 bytes. Unwrapping builds this
// text anew, so changing any byte of it would keep forms wrapped earlier from opening.
std::string OwnerKeyWrapEntropy(const std::string& keyId) {
  return std::string(ownerKeyWrapEntropyLabel) + "\nkey-id:" + keyId + "\n";
}

Bytes WrapOwnerKey(Bytes& plaintext, const std::string& keyId, DataProtection& protection) {
  // Set up ahead of the checks, so a key refused for its id or its length is zeroed as well.
  ZeroFillOnExit wipePlaintext{plaintext};
  requireKeyId(keyId);
  if (plaintext.size() != ownerKeyLength) throw std::invalid_argument("invalid owner key");
  Bytes entropy = bytesOf(OwnerKeyWrapEntropy(keyId));
  WipeOnExit wipeEntropy(entropy);
  Bytes wrapped;
  try {
    wrapped = protection.protect(plaintext, entropy, ownerKeyWrapDescription);
  } catch (const std::exception&) {
    throw std::runtime_error("DPAPI protect failed");
  }
  // A protect call can return normally and still give an unusable result. Empty output or 16,385
  // bytes counts as the same failure as an exception; 16,384 bytes still passes.
  if (wrapped.empty() || wrapped.size() > ownerKeyWrappedMaximumLength) {
    wipeBytes(wrapped);
    throw std::runtime_error("DPAPI protect failed");
  }
  return wrapped;
}

Bytes UnwrapOwnerKey(Bytes& wrapped, const std::string& keyId, DataProtection& protection) {
  ZeroFillOnExit wipeWrapped{wrapped};
  requireKeyId(keyId);
  if (wrapped.empty() || wrapped.size() > ownerKeyWrappedMaximumLength) {
    throw std::invalid_argument("invalid ciphertext");
  }
  Bytes entropy = bytesOf(OwnerKeyWrapEntropy(keyId));
  WipeOnExit wipeEntropy(entropy);
  UnprotectedData opened;
  try {
    opened = protection.unprotect(wrapped, entropy);
  } catch (const std::exception&) {
    throw std::runtime_error("DPAPI unprotect failed");
  }
  // The stored description is not compared with anything.
  if (opened.plaintext.size() != ownerKeyLength) {
    wipeBytes(opened.plaintext);
    throw std::runtime_error("DPAPI unprotect failed");
  }
  // A member of a local object is not moved on return by itself; without std::move the key would
  // be copied.
  return std::move(opened.plaintext);
}

bool DeleteWrappedOwnerKey(const std::string& keyId) {
  // The id is checked although nothing is stored, so a malformed id is refused here just as in
  // wrapping and unwrapping.
  requireKeyId(keyId);
  return false;
}

ChannelMap BuildOwnerKeyWrapCapabilityMap() {
  return ChannelMap{
      {"version", ownerKeyWrapVersion}, {"capability", ownerKeyWrapCapability}, {"hardware_backed", false}};
}

OwnerKeyWrappingChannel::OwnerKeyWrappingChannel(InProcessMessenger& messenger, DataProtection& protection)
    : channel_(messenger, ownerKeyWrappingChannelName), protection_(protection) {
  channel_.setMethodCallHandler([this](const NativeMethodCall& call, std::unique_ptr<MethodResult> result) {
    HandleOwnerKeyWrappingCall(call, std::move(result));
  });
}

std::optional<ChannelMap> OwnerKeyWrappingChannel::answer(const NativeMethodCall& call) {
  const std::string& method = call.method;
  // Answered before the arguments are looked at, so it works with null or any other value.
  if (method == "capability") return BuildOwnerKeyWrapCapabilityMap();
  const ChannelMap& arguments = RequireArgumentsMap(call.arguments);
  // Comes before the remaining method names are compared, so an unknown method with a bad key id
  // ends as an error and not as not implemented.
  const std::string& keyId = ParseOwnerKeyId(arguments);
  if (method == "wrap") {
    // The lookups require the named members and the count rules out further ones; together they
    // demand exactly this set.
    RequireMemberCount(arguments, 2);
    Bytes plaintext = copyBytesArgument(arguments, "plaintext", ownerKeyLength, ownerKeyLength, "invalid owner key");
    Bytes wrapped = WrapOwnerKey(plaintext, keyId, protection_);
    ChannelMap reply = BuildOwnerKeyWrapCapabilityMap();
    reply.emplace("ciphertext", ChannelValue(std::move(wrapped)));
    return reply;
  }
  if (method == "unwrap") {
    RequireMemberCount(arguments, 3);
    const std::string& capability = RequireStringArgument(arguments, "capability");
    if (capability != ownerKeyWrapCapability) throw std::invalid_argument("invalid capability");
    Bytes wrapped = copyBytesArgument(arguments, "ciphertext", 1, ownerKeyWrappedMaximumLength, "invalid ciphertext");
    Bytes plaintext = UnwrapOwnerKey(wrapped, keyId, protection_);
    // The key moves into the reply (no unwiped copy is left behind); the
    // channel layer wipes its copies once delivered.
    ChannelMap reply;
    reply.emplace("version", ownerKeyWrapVersion);
    reply.emplace("plaintext", ChannelValue(std::move(plaintext)));
    return reply;
  }
  if (method == "delete") {
    RequireMemberCount(arguments, 1);
    return ChannelMap{{"version", ownerKeyWrapVersion}, {"deleted", DeleteWrappedOwnerKey(keyId)}};
  }
  // An empty optional marks an unknown method, which is answered as not implemented.
  return std::nullopt;
}

void OwnerKeyWrappingChannel::HandleOwnerKeyWrappingCall(const NativeMethodCall& call,
                                                         std::unique_ptr<MethodResult> result) {
  const auto answering = [&] { return answer(call); };
  const auto errorOf = [](std::exception_ptr) {
    return KeyChannelError{ownerKeyWrapFailedCode, ownerKeyWrapFailedMessage};
  };
  AnswerKeyChannelCall(*result, answering, errorOf);
}

std::unique_ptr<OwnerKeyWrappingChannel> CreateOwnerKeyWrappingChannel(InProcessMessenger& messenger,
                                                                       DataProtection& protection) {
  return std::make_unique<OwnerKeyWrappingChannel>(messenger, protection);
}

}  // namespace zelvane
