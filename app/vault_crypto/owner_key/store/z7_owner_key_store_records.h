// The stored forms of the owner-key store: the CURRENT pointer, one record per
// owner key, and the staged candidate with its metadata, each a JSON object
// with an exact member set, plus the per-user storage keys they live under.
//
// Texts that carry key material (the owner-key record and the staged record)
// are built in one buffer of their final size, so no growing buffer leaves a
// copy of the key text behind; the caller wipes the text after use. Readers
// take the trimmed stored text and answer the key bytes in a buffer the caller
// wipes; they wipe what they decoded on every failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/bytes.h"

namespace zelvane {

inline constexpr std::string_view kZ7OwnerKeyCurrentPointerStorageKey = "zelvane.vault.kOwner.current.v1";
inline constexpr std::string_view kZ7OwnerKeyRecordStorageKey = "zelvane.vault.kOwner.v1";
inline constexpr std::string_view kZ7OwnerKeyStagedCandidateStorageKey = "zelvane.vault.kOwner.stagedCandidate.v1";
inline constexpr std::string_view kZ7OwnerKeyStagedCandidateMetadataStorageKey =
    "zelvane.vault.kOwner.stagedCandidate.metadata.v1";
inline constexpr std::size_t kZ7OwnerKeyLength = 32;

// An owner-key UUID (version digit 1-8, variant 8-b, lower case); else
// ArgumentError(name, "must be a canonical UUID", value).
void requireZ7OwnerKeyCanonicalUuid(std::string_view value, const std::string& name);
// "z7.kowner.v1." + 43 base64url characters; else
// ArgumentError("derivedOwnerKeyId", "must be an Z7 owner-key id", value).
void requireZ7DerivedOwnerKeyId(std::string_view value);

// Storage keys, user-scoped ("zelvane.user.<user id>.vault…"); each checks the
// user id first (and the record key its other parts).
std::string z7OwnerKeyCurrentPointerStorageKey(std::string_view userId);
// "zelvane.vault.kOwner.v1.g<generation>.<D(authority id)>.<D(derived id)>",
// D being the digest text of the id's UTF-8 bytes; a generation below 1 is
// ArgumentError("generation", "Z7 owner-key generation must be positive.").
std::string z7OwnerKeyStorageKey(std::string_view authorityOwnerKeyId, std::string_view derivedOwnerKeyId,
                                 std::int64_t generation, std::string_view userId);
// What every record key of the user starts with: the scoped record label and ".".
std::string z7OwnerKeyRecordStoragePrefix(std::string_view userId);
std::string z7OwnerKeyStagedCandidateStorageKey(std::string_view userId);
std::string z7OwnerKeyStagedCandidateMetadataStorageKey(std::string_view userId);

// Which owner key a pointer or record names.
struct Z7OwnerKeyPointer {
  std::int64_t generation = 0;
  std::string authorityOwnerKeyId;
  std::string derivedOwnerKeyId;
  bool operator==(const Z7OwnerKeyPointer&) const = default;
};

// {"version":1,"userId","generation","authorityOwnerKeyId","derivedOwnerKeyId"}.
std::string encodeZ7OwnerKeyPointer(const Z7OwnerKeyPointer& pointer, std::string_view userId);
// The pointer of a trimmed, non-blank stored text; any refusal is
// StateError("Stored Z7 owner-key pointer is invalid.").
Z7OwnerKeyPointer decodeZ7OwnerKeyPointer(std::string_view text, std::string_view userId);

// The pointer's five members and "ownerKeyBase64Url". The text holds the key.
std::string encodeZ7OwnerKeyRecord(const Z7OwnerKeyPointer& identity, ByteView ownerKey, std::string_view userId);
// The key bytes of a trimmed, non-blank record that names exactly `expected`
// and whose bytes hash to its derived id; any refusal is
// StateError("Stored Z7 owner key is invalid.").
Bytes decodeZ7OwnerKeyRecord(std::string_view text, const Z7OwnerKeyPointer& expected, std::string_view userId);

// What a staged candidate is bound to; never holds key material.
struct Z7StagedCandidateMetadata {
  std::string operationId;
  std::int64_t generation = 0;
  std::string authorityOwnerKeyId;
  std::string derivedOwnerKeyId;
  bool matches(const Z7StagedCandidateMetadata& other) const;
};

// A staged candidate read from the store: its metadata and the key bytes,
// which it owns and overwrites with zeros when disposed or destroyed.
class SecureZ7StagedOwnerKeyRecord {
 public:
  SecureZ7StagedOwnerKeyRecord(Z7StagedCandidateMetadata metadata, Bytes ownerKey)
      : metadata_(std::move(metadata)), ownerKey_(std::move(ownerKey)) {}
  ~SecureZ7StagedOwnerKeyRecord() { dispose(); }
  SecureZ7StagedOwnerKeyRecord(SecureZ7StagedOwnerKeyRecord&& other) noexcept;
  SecureZ7StagedOwnerKeyRecord& operator=(SecureZ7StagedOwnerKeyRecord&& other) noexcept;
  SecureZ7StagedOwnerKeyRecord(const SecureZ7StagedOwnerKeyRecord&) = delete;
  SecureZ7StagedOwnerKeyRecord& operator=(const SecureZ7StagedOwnerKeyRecord&) = delete;

  const Z7StagedCandidateMetadata& metadata() const { return metadata_; }
  ByteView ownerKey() const { return ownerKey_; }
  void dispose();

 private:
  Z7StagedCandidateMetadata metadata_;
  Bytes ownerKey_;
};

// {"version":1,"userId","operationId","generation","authorityOwnerKeyId","derivedOwnerKeyId"}.
std::string encodeZ7StagedCandidateMetadata(const Z7StagedCandidateMetadata& metadata, std::string_view userId);
// Any refusal is StateError("Stored Z7 staged owner-key metadata is invalid.").
Z7StagedCandidateMetadata decodeZ7StagedCandidateMetadata(std::string_view text, std::string_view userId);
// The metadata's six members and "ownerKeyBase64Url". The text holds the key.
std::string encodeZ7StagedCandidateRecord(const Z7StagedCandidateMetadata& metadata, ByteView ownerKey,
                                          std::string_view userId);
// Any refusal is StateError("Stored Z7 staged owner key is invalid.").
SecureZ7StagedOwnerKeyRecord decodeZ7StagedCandidateRecord(std::string_view text, std::string_view userId);

}  // namespace zelvane
