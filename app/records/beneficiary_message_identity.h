// The identity of one beneficiary message package: the owner, the beneficiary,
// the message and its revision. Its canonical text travels with the package as
// the content identity; its authenticated context is the additional
// authenticated data the message ciphertext is sealed under, so a ciphertext
// moved to another owner, beneficiary, message, revision or key does not open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/core/bytes.h"
#include "app/core/json.h"

namespace zelvane {

inline constexpr std::string_view kBeneficiaryMessageKind = "beneficiary_message";
inline constexpr std::string_view kBeneficiaryMessageAadDomain =
    "zelvane.crypto.beneficiary-message.xchacha20poly1305.v1";
inline constexpr std::int64_t kBeneficiaryMessageMaxRevision = 2147483647;

class BeneficiaryMessageIdentity {
 public:
  // Named values, in field order: BeneficiaryMessageIdentity({.ownerId = o,
  // .beneficiaryId = b, .messageId = m, .revision = 1}). Inside a coroutine,
  // name the aggregate before a co_await expression (see CONTRIBUTING.md).
  struct Fields {
    std::string ownerId{};
    std::string beneficiaryId{};
    std::string messageId{};
    std::int64_t revision = 0;
  };

  // The three ids must be lower-case canonical UUIDs (any version digit), else
  // FormatException "Invalid message identity UUID."; the revision must lie in
  // 1..2147483647, else FormatException "Invalid message revision.".
  explicit BeneficiaryMessageIdentity(Fields fields);

  // Reads the JSON form: exactly its six members with "version" 1 and "kind"
  // "beneficiary_message", else FormatException "Unsupported encrypted content
  // identity."; then the construction checks (an id that is not a string
  // fails as a UUID, a revision that is not an integer as a revision).
  static BeneficiaryMessageIdentity fromJson(const Json& json);

  const std::string& ownerId() const { return ownerId_; }
  const std::string& beneficiaryId() const { return beneficiaryId_; }
  const std::string& messageId() const { return messageId_; }
  std::int64_t revision() const { return revision_; }

  // {"version":1,"kind":"beneficiary_message","owner_id":…,"beneficiary_id":…,"message_id":…,"revision":…}
  Json toJson() const;
  // The JSON form as compact text, in that member order.
  std::string canonical() const;
  // UTF-8 bytes of the compact object: "domain", the six members, "key_id".
  Bytes authenticatedContext(std::string_view keyId) const;

  bool operator==(const BeneficiaryMessageIdentity& other) const { return canonical() == other.canonical(); }

 private:
  std::string ownerId_;
  std::string beneficiaryId_;
  std::string messageId_;
  std::int64_t revision_;
};

}  // namespace zelvane

template <>
struct std::hash<zelvane::BeneficiaryMessageIdentity> {
  std::size_t operator()(const zelvane::BeneficiaryMessageIdentity& identity) const {
    return std::hash<std::string>()(identity.canonical());
  }
};
