// The runner's side of the channel "zelvane/z7_key_authority_recipient": the
// app's Key Authority bridge keeps its recipient key in the user's key
// storage through it, derives ECDH secrets with it, deletes it, and has the
// ES256 signatures of Key Authority receipts checked. Arguments are read
// strictly; every failure leaves the channel as one of two fixed errors.
#pragma once

#include <memory>
#include <optional>

#include "runner/channels/in_process_messenger.h"
#include "runner/channels/key_channel_crypto.h"
#include "runner/key_storage/recipient_key_storage.h"

namespace zelvane {

inline constexpr char keyAuthorityRecipientChannelName[] = "zelvane/z7_key_authority_recipient";
inline constexpr char keyAuthorityRecipientVersion[] = "z7-native-key-authority-recipient-v1";
inline constexpr char keyAuthorityRecipientCapability[] = "windows-cng-current-user";
inline constexpr char keyAuthorityRecipientMissingCode[] = "z7_key_authority_recipient_missing";
inline constexpr char keyAuthorityRecipientMissingMessage[] = "The existing recipient key does not exist.";
inline constexpr char keyAuthorityRecipientFailedCode[] = "z7_key_authority_recipient_failed";
inline constexpr char keyAuthorityRecipientFailedMessage[] = "Native Key Authority recipient operation failed.";

// {"version", "available", "capability", "hardware_backed": false}.
ChannelMap BuildRecipientCapabilityMap(bool available);
// {"kty", "crv", "x", "y"}.
ChannelMap RecipientPublicJwkToMap(const RecipientPublicJwk& jwk);

class KeyAuthorityRecipientChannel {
 public:
  KeyAuthorityRecipientChannel(InProcessMessenger& messenger, RecipientKeyStorage& storage, KeyChannelCrypto& crypto);

  // Answers one call exactly once: a reply map, one of the two errors (with
  // null details), or not implemented.
  void HandleKeyAuthorityRecipientCall(const NativeMethodCall& call, std::unique_ptr<MethodResult> result);

 private:
  // The reply map, or std::nullopt for a method the channel does not have.
  std::optional<ChannelMap> answer(const NativeMethodCall& call);

  NativeMethodChannel channel_;
  RecipientKeyStorage& storage_;
  KeyChannelCrypto& crypto_;
};

// The channel on the messenger with its handler installed; destroying it removes the handler.
std::unique_ptr<KeyAuthorityRecipientChannel> CreateKeyAuthorityRecipientChannel(InProcessMessenger& messenger,
                                                                                 RecipientKeyStorage& storage,
                                                                                 KeyChannelCrypto& crypto);

}  // namespace zelvane
