// The runner's side of the channel "zelvane/z7_owner_key_wrapping": a 32-byte
// owner key is wrapped with the platform's data protection for the current
// user, bound to a key id, and unwrapped again. The wrapped form goes back to
// the caller; the runner keeps nothing.
//
// Unlike the platform's original, which ignores members beyond the listed
// ones, every method but "capability" takes a map of exactly its members,
// as every other key channel does; and every copy of an unwrapped key the
// runner makes is wiped.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runner/channels/in_process_messenger.h"
#include "runner/key_storage/data_protection.h"

namespace zelvane {

inline constexpr char ownerKeyWrappingChannelName[] = "zelvane/z7_owner_key_wrapping";
inline constexpr char ownerKeyWrapVersion[] = "z7-native-owner-key-wrap-v1";
inline constexpr char ownerKeyWrapCapability[] = "windows-dpapi-current-user";
inline constexpr char ownerKeyWrapFailedCode[] = "z7_owner_key_wrapping_failed";
inline constexpr char ownerKeyWrapFailedMessage[] = "Native owner-key wrapping failed.";
// The fixed first line of the wrapping entropy, the same in every build:
// forms wrapped under one label never open under another.
inline constexpr char ownerKeyWrapEntropyLabel[] = "zelvane.z7.windows-owner-key-wrap.entropy.v1";
inline const std::u16string ownerKeyWrapDescription = u"Zelvane Z7 owner key";
inline constexpr std::size_t ownerKeyLength = 32;
inline constexpr std::size_t ownerKeyWrappedMaximumLength = 16'384;

// The label and "key-id:" followed by the key id, each ended by a line feed (89 bytes).
std::string OwnerKeyWrapEntropy(const std::string& keyId);

// The wrapped form (1 to 16,384 bytes) of the 32-byte key under the key id.
// The plaintext is zero-filled whatever the outcome. Throws std::invalid_argument
// ("invalid key id", "invalid owner key") or std::runtime_error ("DPAPI protect failed").
Bytes WrapOwnerKey(Bytes& plaintext, const std::string& keyId, DataProtection& protection);
// The 32-byte key of a wrapped form under the key id; the caller wipes it.
// The wrapped bytes are zero-filled whatever the outcome. Throws
// std::invalid_argument ("invalid key id", "invalid ciphertext") or
// std::runtime_error ("DPAPI unprotect failed").
Bytes UnwrapOwnerKey(Bytes& wrapped, const std::string& keyId, DataProtection& protection);
// Always false: nothing is kept to delete. Throws "invalid key id".
bool DeleteWrappedOwnerKey(const std::string& keyId);

// {"version", "capability", "hardware_backed": false}.
ChannelMap BuildOwnerKeyWrapCapabilityMap();

class OwnerKeyWrappingChannel {
 public:
  OwnerKeyWrappingChannel(InProcessMessenger& messenger, DataProtection& protection);

  // Answers one call exactly once: a reply map, the one error (null details), or not implemented.
  void HandleOwnerKeyWrappingCall(const NativeMethodCall& call, std::unique_ptr<MethodResult> result);

 private:
  std::optional<ChannelMap> answer(const NativeMethodCall& call);

  NativeMethodChannel channel_;
  DataProtection& protection_;
};

std::unique_ptr<OwnerKeyWrappingChannel> CreateOwnerKeyWrappingChannel(InProcessMessenger& messenger,
                                                                       DataProtection& protection);

}  // namespace zelvane
