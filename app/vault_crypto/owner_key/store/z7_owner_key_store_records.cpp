/*
 * Turns owner-key pointers, owner-key records and staged candidates into compact JSON text and
 * back, and builds the storage keys they live under. Encoders describe an object as a list of
 * borrowed views and hand it to one writer that measures first and fills second. Decoders work in
 * a fixed order: parse, exact members with version and user, then ids and generation, then the key
 * bytes, with each step relying on the ones before it. The two decoders that read key text also
 * set a guard right after parsing, so the parsed text is wiped on success and on a throw alike.
 */
#include "app/vault_crypto/owner_key/store/z7_owner_key_store_records.h"

#include <initializer_list>
#include <span>
#include <variant>
#include <vector>

#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/core/uuid.h"
#include "app/platform/json_string_writer.h"
#include "app/storage/user_scoped_storage.h"
#include "app/vault_crypto/owner_key/owner_key_fields.h"
#include "app/vault_crypto/vault_text.h"

namespace zelvane {
namespace {

// One fixed text per stored form, used for every refusal of that form, so the error neither says
// which check failed nor quotes stored content.
constexpr char kPointerInvalid[] = "Stored Z7 owner-key pointer is invalid.";
constexpr char kRecordInvalid[] = "Stored Z7 owner key is invalid.";
constexpr char kMetadataInvalid[] = "Stored Z7 staged owner-key metadata is invalid.";
constexpr char kStagedInvalid[] = "Stored Z7 staged owner key is invalid.";
constexpr char kKeyMember[] = "ownerKeyBase64Url";

// Owns no text: name and string value are views, so whatever they point at must stay alive and
// unchanged until writeObject returns.
struct Member {
  std::string_view name;
  std::variant<std::int64_t, std::string_view> value;
};

// A compact JSON object of the members in their order, written into one
// buffer of its final size.
std::string writeObject(const std::vector<Member>& members) {
  // Starts with the two braces. For {"generation":12} the sum is 2 + (12 + 2) + 2 = 18, and taking
  // off the comma that is not written leaves 17, the exact length of the text.
  std::size_t size = 2;
  for (const Member& member : members) {
    // The length is dereferenced without a test because member names are plain ASCII literals from
    // this file; a name taken from input would need the check that values get below.
    size += *jsonStringLength(member.name) + 2;  // name, ":" and "," (or the closing brace)
    if (const auto* text = std::get_if<std::string_view>(&member.value)) {
      const std::optional<std::size_t> length = jsonStringLength(*text);
      if (!length) throw StateError("Z7 owner-key store text is not UTF-8.");
      size += *length;
    } else {
      size += std::to_string(std::get<std::int64_t>(member.value)).size();
    }
  }
  // Relies on at least one member, since the comma being taken off was counted by the loop; the
  // member lists built here have five or more.
  size -= 1;  // the last member has no ","
  // Allocated once at full length. The loop below writes through a raw pointer with no bounds
  // check, so any change to what it emits must be matched in the measuring loop above.
  std::string out(size, '\0');
  char* at = out.data();
  *at++ = '{';
  bool first = true;
  for (const Member& member : members) {
    if (!first) *at++ = ',';
    first = false;
    at = writeJsonString(at, member.name);
    *at++ = ':';
    if (const auto* text = std::get_if<std::string_view>(&member.value)) {
      at = writeJsonString(at, *text);
    } else {
      const std::string number = std::to_string(std::get<std::int64_t>(member.value));
      for (const char c : number) *at++ = c;
    }
  }
  *at++ = '}';
  return out;
}

// The members followed by "ownerKeyBase64Url", the key's unpadded base64url
// text; the text's own buffer is wiped once the object is written.
std::string writeKeyedObject(std::vector<Member> members, ByteView ownerKey) {
  // This must outlive the writeObject call, because the member added next only views it. Wiping it
  // earlier would put wiped text into the record.
  std::string keyText = base64UrlEncodeUnpadded(ownerKey);
  members.push_back({kKeyMember, keyText});
  std::string record = writeObject(members);
  wipeVaultText(keyText);
  return record;
}

// The result views into `pointer` and `userId`, so it must be used up while both are alive. Names
// and their number must agree with the key list in the decoders, which refuse a missing or extra
// member.
std::vector<Member> pointerMembers(const Z7OwnerKeyPointer& pointer, std::string_view userId) {
  return {{"version", std::int64_t{1}},
          {"userId", userId},
          {"generation", pointer.generation},
          {"authorityOwnerKeyId", pointer.authorityOwnerKeyId},
          {"derivedOwnerKeyId", pointer.derivedOwnerKeyId}};
}

// Same lifetime rule as pointerMembers. The metadata text and the staged record both start from
// this list, so a member added here changes both stored forms and needs both decoders changed.
std::vector<Member> metadataMembers(const Z7StagedCandidateMetadata& metadata, std::string_view userId) {
  return {{"version", std::int64_t{1}},
          {"userId", userId},
          {"operationId", metadata.operationId},
          {"generation", metadata.generation},
          {"authorityOwnerKeyId", metadata.authorityOwnerKeyId},
          {"derivedOwnerKeyId", metadata.derivedOwnerKeyId}};
}

// Wipes the parsed key text of a record, however the reading ends.
struct WipeKeyMember {
  // A reference to the caller's document, so the wipe reaches the parsed string itself and not a
  // copy. The guard has to be declared after the document: locals are destroyed in reverse order,
  // and the document must still exist when the destructor runs.
  std::optional<Json>& document;
  ~WipeKeyMember() {
    if (!document || !document->is_object()) return;
    auto it = document->find(kKeyMember);
    if (it != document->end() && it->is_string()) wipeVaultText(it->get_ref<std::string&>());
  }
};

// A stored object with exactly `keys`, "version" 1 and the user's id; false
// for anything else.
bool isStoredObject(const std::optional<Json>& document, std::initializer_list<std::string_view> keys,
                    std::string_view userId) {
  // The key check comes before the lookups below, which read members without testing that they are
  // present.
  if (!document || !document->is_object() || !hasExactKeys(*document, keys)) return false;
  const Json& version = (*document)["version"];
  const Json& user = (*document)["userId"];
  // Types are tested before values are read. Comparing the stored user id means that a text
  // belonging to one user is refused when it is read for another, even if it is otherwise well
  // formed.
  return isJsonInteger(version) && version.get<std::int64_t>() == 1 && user.is_string() &&
         user.get_ref<const std::string&>() == userId;
}

// The member as a string, or nullopt when it is not one.
std::optional<std::string> stringMember(const Json& document, std::string_view key) {
  // Returns a copy, which suits ids. Key text is read by reference in keyBytesOf instead, because
  // a copy made here would escape the guard's wipe.
  const Json& value = document[std::string(key)];
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::int64_t> integerMember(const Json& document, std::string_view key) {
  const Json& value = document[std::string(key)];
  // A number stored as text, such as "2", is refused and not converted.
  if (!isJsonInteger(value)) return std::nullopt;
  return value.get<std::int64_t>();
}

// The pointer-shaped part of a stored object (generation and both ids), with
// the ids in their required forms and a generation of at least 1.
std::optional<Z7OwnerKeyPointer> identityOf(const Json& document) {
  const auto generation = integerMember(document, "generation");
  auto authority = stringMember(document, "authorityOwnerKeyId");
  auto derived = stringMember(document, "derivedOwnerKeyId");
  // The presence tests stand first so that the dereferences after them are valid. Generation 0 is
  // refused, which also rules out a pointer left at its default value.
  if (!generation || !authority || !derived || *generation < 1 || !isCanonicalRfcUuid(*authority) ||
      !isOwnerKeyIdText(*derived)) {
    return std::nullopt;
  }
  return Z7OwnerKeyPointer{*generation, std::move(*authority), std::move(*derived)};
}

std::optional<Z7StagedCandidateMetadata> metadataOf(const Json& document) {
  // Generation and both ids go through the same rules as a pointer; just the operation id is
  // checked here.
  auto identity = identityOf(document);
  auto operation = stringMember(document, "operationId");
  if (!identity || !operation || !isCanonicalRfcUuid(*operation)) return std::nullopt;
  return Z7StagedCandidateMetadata{std::move(*operation), identity->generation,
                                   std::move(identity->authorityOwnerKeyId), std::move(identity->derivedOwnerKeyId)};
}

// The 32 bytes of a canonical 43-character unpadded base64url key text whose
// derived id is `derivedOwnerKeyId`; nullopt otherwise, with nothing decoded
// left behind.
std::optional<Bytes> keyBytesOf(const Json& document, std::string_view derivedOwnerKeyId) {
  const Json& value = document[kKeyMember];
  if (!value.is_string()) return std::nullopt;
  // Bound by reference, so no second copy of the key text is made.
  const std::string& text = value.get_ref<const std::string&>();
  // 32 bytes are 256 bits: 42 characters carry 252 of them and a 43rd carries the last 4. Length
  // alone would let through 42 characters and a "=", so padding is refused separately.
  if (text.size() != 43 || text.find('=') != std::string::npos) return std::nullopt;
  std::optional<Bytes> bytes = base64UrlDecodeCanonical(text);
  if (!bytes) return std::nullopt;
  // Recomputing the id ties the key to its record: bytes that decode well but belong to a
  // different derived id are refused. The decoded bytes are wiped here because the caller gets
  // nullopt and has no buffer to wipe.
  if (bytes->size() != kZ7OwnerKeyLength || ownerKeyIdOf(*bytes) != derivedOwnerKeyId) {
    wipeBytes(*bytes);
    return std::nullopt;
  }
  return bytes;
}

// The user-scoped form of a storage key, after checking the user id.
std::string scopedKey(std::string_view userId, std::string_view storageKey) {
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  return zelvaneUserScopedStorageKey(userId, storageKey);
}

std::string digestOfText(std::string_view text) {
  return zelvaneBodySha256Base64Url(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

// Meant for arguments, so a failure names the parameter and carries the value. The decoders apply
// the same test to stored ids but report a StateError, which keeps a bad call distinct from bad
// stored data.
void requireZ7OwnerKeyCanonicalUuid(std::string_view value, const std::string& name) {
  if (!isCanonicalRfcUuid(value)) throw ArgumentError(name, "must be a canonical UUID", std::string(value));
}

void requireZ7DerivedOwnerKeyId(std::string_view value) {
  if (!isOwnerKeyIdText(value)) {
    throw ArgumentError("derivedOwnerKeyId", "must be an Z7 owner-key id", std::string(value));
  }
}

std::string z7OwnerKeyCurrentPointerStorageKey(std::string_view userId) {
  return scopedKey(userId, kZ7OwnerKeyCurrentPointerStorageKey);
}

std::string z7OwnerKeyStorageKey(std::string_view authorityOwnerKeyId, std::string_view derivedOwnerKeyId,
                                 std::int64_t generation, std::string_view userId) {
  // scopedKey checks the user id again, but testing it here first means that a bad user id is
  // reported ahead of any other bad part.
  requireZ7OwnerKeyCanonicalUuid(userId, "userId");
  requireZ7OwnerKeyCanonicalUuid(authorityOwnerKeyId, "authorityOwnerKeyId");
  requireZ7DerivedOwnerKeyId(derivedOwnerKeyId);
  if (generation < 1) {
    throw ArgumentError("generation", "Z7 owner-key generation must be positive.", std::to_string(generation));
  }
  // The key depends on generation and both ids, so records differing in one of them get separate
  // entries. Generation 7 gives a label ending in ".g7." followed by the two digests.
  return scopedKey(userId, std::string(kZ7OwnerKeyRecordStorageKey) + ".g" + std::to_string(generation) + "." +
                               digestOfText(authorityOwnerKeyId) + "." + digestOfText(derivedOwnerKeyId));
}

std::string z7OwnerKeyRecordStoragePrefix(std::string_view userId) {
  // The closing "." ends the version label, so a label that merely continues it, such as one
  // ending in "v10", does not match. z7OwnerKeyStorageKey puts its ".g" part right after the same
  // label and must keep doing so for prefix matching to find the records.
  return scopedKey(userId, kZ7OwnerKeyRecordStorageKey) + ".";
}

std::string z7OwnerKeyStagedCandidateStorageKey(std::string_view userId) {
  return scopedKey(userId, kZ7OwnerKeyStagedCandidateStorageKey);
}

std::string z7OwnerKeyStagedCandidateMetadataStorageKey(std::string_view userId) {
  return scopedKey(userId, kZ7OwnerKeyStagedCandidateMetadataStorageKey);
}

std::string encodeZ7OwnerKeyPointer(const Z7OwnerKeyPointer& pointer, std::string_view userId) {
  return writeObject(pointerMembers(pointer, userId));
}

Z7OwnerKeyPointer decodeZ7OwnerKeyPointer(std::string_view text, std::string_view userId) {
  const std::optional<Json> document = tryParseJson(text);
  if (!isStoredObject(document, {"version", "userId", "generation", "authorityOwnerKeyId", "derivedOwnerKeyId"},
                      userId)) {
    throw StateError(kPointerInvalid);
  }
  std::optional<Z7OwnerKeyPointer> pointer = identityOf(*document);
  if (!pointer) throw StateError(kPointerInvalid);
  return std::move(*pointer);
}

// Checks neither ids, generation nor key length. The caller must pass values that
// decodeZ7OwnerKeyRecord will accept; a record with generation 0, for example, would be written
// but refused on reading.
std::string encodeZ7OwnerKeyRecord(const Z7OwnerKeyPointer& identity, ByteView ownerKey, std::string_view userId) {
  return writeKeyedObject(pointerMembers(identity, userId), ownerKey);
}

Bytes decodeZ7OwnerKeyRecord(std::string_view text, const Z7OwnerKeyPointer& expected, std::string_view userId) {
  // Not const, because the guard below overwrites the key text inside it.
  std::optional<Json> document = tryParseJson(text);
  WipeKeyMember wipe{document};
  if (!isStoredObject(document,
                      {"version", "userId", "generation", "authorityOwnerKeyId", "derivedOwnerKeyId", kKeyMember},
                      userId)) {
    throw StateError(kRecordInvalid);
  }
  const std::optional<Z7OwnerKeyPointer> identity = identityOf(*document);
  // Compared before the key is decoded, so a record for another generation or id is turned away
  // without its key bytes being produced.
  if (!identity || *identity != expected) throw StateError(kRecordInvalid);
  std::optional<Bytes> bytes = keyBytesOf(*document, identity->derivedOwnerKeyId);
  if (!bytes) throw StateError(kRecordInvalid);
  // Moved, not copied, so the key passes to the caller, who must wipe it; the guard covers the
  // JSON text and not these bytes.
  return std::move(*bytes);
}

// The user id is not part of the metadata, so equality here says nothing about the user; that was
// settled when each text was decoded.
bool Z7StagedCandidateMetadata::matches(const Z7StagedCandidateMetadata& other) const {
  return operationId == other.operationId && generation == other.generation &&
         authorityOwnerKeyId == other.authorityOwnerKeyId && derivedOwnerKeyId == other.derivedOwnerKeyId;
}

SecureZ7StagedOwnerKeyRecord::SecureZ7StagedOwnerKeyRecord(SecureZ7StagedOwnerKeyRecord&& other) noexcept
    : metadata_(std::move(other.metadata_)), ownerKey_(std::move(other.ownerKey_)) {
  // Leaves the source explicitly empty, so one object owns the key and the source's destructor has
  // no key bytes to act on.
  other.ownerKey_.clear();
}

SecureZ7StagedOwnerKeyRecord& SecureZ7StagedOwnerKeyRecord::operator=(SecureZ7StagedOwnerKeyRecord&& other) noexcept {
  // Without this test, self-assignment would wipe the object's own key in the dispose call.
  if (this != &other) {
    // The old key must be wiped before the assignment below replaces its buffer, as afterwards it
    // could no longer be reached.
    dispose();
    metadata_ = std::move(other.metadata_);
    ownerKey_ = std::move(other.ownerKey_);
    other.ownerKey_.clear();
  }
  return *this;
}

// Runs from the destructor and from move assignment as well as on request, so it must tolerate
// repeated calls. Views from ownerKey() point into this buffer, so finish using them first;
// metadata() stays readable.
void SecureZ7StagedOwnerKeyRecord::dispose() { wipeBytes(ownerKey_); }

std::string encodeZ7StagedCandidateMetadata(const Z7StagedCandidateMetadata& metadata, std::string_view userId) {
  return writeObject(metadataMembers(metadata, userId));
}

Z7StagedCandidateMetadata decodeZ7StagedCandidateMetadata(std::string_view text, std::string_view userId) {
  const std::optional<Json> document = tryParseJson(text);
  if (!isStoredObject(document,
                      {"version", "userId", "operationId", "generation", "authorityOwnerKeyId", "derivedOwnerKeyId"},
                      userId)) {
    throw StateError(kMetadataInvalid);
  }
  // The shape check above guarantees that the members exist; this one judges their types and
  // forms.
  std::optional<Z7StagedCandidateMetadata> metadata = metadataOf(*document);
  if (!metadata) throw StateError(kMetadataInvalid);
  return std::move(*metadata);
}

std::string encodeZ7StagedCandidateRecord(const Z7StagedCandidateMetadata& metadata, ByteView ownerKey,
                                          std::string_view userId) {
  // Carries the same identity members as the separate metadata text, so the two can be decoded
  // independently and compared with matches().
  return writeKeyedObject(metadataMembers(metadata, userId), ownerKey);
}

SecureZ7StagedOwnerKeyRecord decodeZ7StagedCandidateRecord(std::string_view text, std::string_view userId) {
  std::optional<Json> document = tryParseJson(text);
  WipeKeyMember wipe{document};
  if (!isStoredObject(
          document,
          {"version", "userId", "operationId", "generation", "authorityOwnerKeyId", "derivedOwnerKeyId", kKeyMember},
          userId)) {
    throw StateError(kStagedInvalid);
  }
  std::optional<Z7StagedCandidateMetadata> metadata = metadataOf(*document);
  if (!metadata) throw StateError(kStagedInvalid);
  // The id checked against comes from the same record, so this proves that the record agrees with
  // itself. Unlike decodeZ7OwnerKeyRecord there is no expected identity, and a caller that has one
  // must compare metadata() itself.
  std::optional<Bytes> bytes = keyBytesOf(*document, metadata->derivedOwnerKeyId);
  if (!bytes) throw StateError(kStagedInvalid);
  // Hands the bytes to an owner that wipes them on destruction, so unlike the plain key record the
  // caller has no separate buffer to clear.
  return SecureZ7StagedOwnerKeyRecord(std::move(*metadata), std::move(*bytes));
}

}  // namespace zelvane
