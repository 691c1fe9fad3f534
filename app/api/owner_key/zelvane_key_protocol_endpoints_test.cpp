// The key-protocol readbacks: the runtime state with its consistency rules,
// the owner-key material with its wrapper, the public JWK validators, and the
// two endpoints against the fake app server.
#include "app/api/owner_key/zelvane_key_protocol_endpoints.h"

#include <functional>

#include <gtest/gtest.h>

#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "tests/support/app_server/fake_owner_endpoint_routes.h"

namespace zelvane {
namespace {

// These four ids differ from each other, so a value read from the wrong member would not compare
// equal by chance.
constexpr char kOwnerKeyId[] = "3c1d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
constexpr char kOperationId[] = "7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";
constexpr char kIdempotencyKey[] = "0d9c8b7a-6f5e-4d3c-8b2a-1f0e9d8c7b6a";
constexpr char kFactorReference[] = "5e4d3c2b-1a0f-4e9d-8c7b-6a5f4e3d2c1b";

std::string b64(const Bytes& bytes) { return base64UrlEncodeUnpadded(bytes); }
std::string digestOf(std::string_view text) { return b64(sha256(bytesOf(text))); }
// A digest of valid length made of one repeated byte. It passes the shape checks and fails
// wherever the digest is compared with real content.
std::string digestFilled(std::uint8_t fill) { return b64(Bytes(32, fill)); }

// The RFC 7638 input written out by hand, so the check does not lean on the code under test.
std::string handThumbprint(const std::string& x, const std::string& y) {
  // RFC 7638 takes just the required members, in alphabetical order and without spaces, which is
  // why "alg" and "use" are left out here.
  return digestOf(R"({"crv":"P-256","kty":"EC","x":")" + x + R"(","y":")" + y + R"("})");
}

// The two coordinates are 32 bytes each and differ, so a thumbprint that swapped x and y would not
// match.
Json receiptJwk() {
  return Json::parse(R"({"alg":"ES256","crv":"P-256","kty":"EC","use":"sig",)"
                     R"("x":")" +
                     b64(Bytes(32, 0x11)) + R"(","y":")" + b64(Bytes(32, 0x22)) + R"("})");
}

// The consistent baseline: a ready runtime and a CURRENT account at generation 3 with an owner
// key, no operation and all three receipt fields. The rule cases below start from a copy of it, so
// a new rule may need a change here first.
Json currentReadback() {
  Json jwk = receiptJwk();
  Json json = Json::object();
  json["version"] = "z7-key-authority-v1";
  json["runtime_state"] = "READY";
  json["protocol_ready"] = true;
  json["account_state"] = "CURRENT";
  json["legacy_crypto_material_present"] = false;
  json["legacy_release_material_present"] = false;
  json["current_generation"] = 3;
  json["current_owner_key_id"] = kOwnerKeyId;
  json["active_operation"] = nullptr;
  json["receipt_verification_public_jwk"] = jwk;
  json["receipt_verification_key_thumbprint"] = handThumbprint(jwk["x"], jwk["y"]);
  json["receipt_verification_key_version"] = 4;
  return json;
}

// A valid operation in the wire spelling. Revision 0 is the lowest value allowed; the table
// further down shows that -1 is refused.
Json activeOperation() {
  Json json = Json::object();
  json["operation_id"] = kOperationId;
  json["idempotency_key"] = kIdempotencyKey;
  json["purpose"] = "password-rekey";
  json["state"] = "RESERVED";
  json["revision"] = 0;
  json["candidate_owner_key_id"] = kOwnerKeyId;
  return json;
}

// The members are set to null and not erased, because a missing member already fails the check of
// the exact member names and would hide the receipt rule.
void withoutReceiptFields(Json& json) {
  json["receipt_verification_public_jwk"] = nullptr;
  json["receipt_verification_key_thumbprint"] = nullptr;
  json["receipt_verification_key_version"] = nullptr;
}

// Moves the baseline to an installed runtime before cutover: generation 0, no owner key and no
// receipt fields. The cases that use it then add one contradiction.
void preCutover(Json& json) {
  json["runtime_state"] = "INSTALLED";
  json["protocol_ready"] = false;
  json["account_state"] = "PRE_CUTOVER";
  json["current_generation"] = 0;
  json["current_owner_key_id"] = nullptr;
  withoutReceiptFields(json);
}

// Returns the text of the failure, with the exception's type name in front, or a marker that
// equals none of the expected texts. An exception of another family is not caught and fails the
// test by itself.
template <typename Call>
std::string failureText(Call call) {
  try {
    call();
  } catch (const ZelvaneException& e) {
    return e.text();
  }
  return "(no failure)";
}

// Reads the baseline unchanged and follows its values into the typed fields, including the receipt
// key, which must come back equal to the JSON sent.
TEST(ZelvaneZ7RuntimeReadbackTest, ConsistentCurrentReadbackIsRead) {
  const ZelvaneZ7RuntimeReadback readback = ZelvaneZ7RuntimeReadback::fromJson(currentReadback());
  EXPECT_EQ(readback.runtimeState, ZelvaneZ7RuntimeState::ready);
  EXPECT_TRUE(readback.protocolReady);
  EXPECT_EQ(readback.accountState, ZelvaneZ7AccountState::current);
  EXPECT_EQ(readback.currentGeneration, 3);
  EXPECT_EQ(readback.currentOwnerKeyId, kOwnerKeyId);
  EXPECT_FALSE(readback.activeOperation);
  EXPECT_EQ(readback.receiptVerificationPublicJwk, receiptJwk());
  EXPECT_EQ(readback.receiptVerificationKeyVersion, 4);
  // The text form carries the enum's type name and the member name, not the wire spelling such as
  // "CURRENT".
  EXPECT_EQ(text(readback.accountState), "ZelvaneZ7AccountState.current");
  EXPECT_EQ(text(ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared),
            "ZelvaneZ7OwnerKeyOperationState.keyAuthorityCandidatePrepared");
}

// Applies one change to the baseline in each case and compares the exact failure, so it also shows
// which rule speaks first when a change touches several.
TEST(ZelvaneZ7RuntimeReadbackTest, RulesOfTheReadback) {
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string failure;  // empty: accepted
  };
  // Two messages cover the rules between fields: one for the account state, the other for the
  // receipt key, its thumbprint and its version.
  const std::string inconsistent = "FormatException: Z7 runtime account state is inconsistent.";
  const std::string receiptConfig = "FormatException: Z7 runtime receipt verification configuration is inconsistent.";
  // The first cases break a single field and the later ones break the agreement between fields.
  // The generation 3.0 equals 3 as a number, yet it is refused because its JSON type is not an
  // integer.
  const Case cases[] = {
      {"active_operation missing instead of null", [](Json& j) { j.erase("active_operation"); },
       "FormatException: API response fields do not match contract."},
      {"extra member", [](Json& j) { j["extra"] = 1; }, "FormatException: API response fields do not match contract."},
      {"other version", [](Json& j) { j["version"] = "z7-key-authority-v2"; },
       "FormatException: Z7 runtime protocol version is invalid."},
      {"runtime state in lower case", [](Json& j) { j["runtime_state"] = "ready"; },
       "FormatException: Unsupported Z7 runtime state: ready."},
      {"unknown account state", [](Json& j) { j["account_state"] = "CLOSED"; },
       "FormatException: Unsupported Z7 account state: CLOSED."},
      {"negative generation", [](Json& j) { j["current_generation"] = -1; },
       "FormatException: Z7 current generation must not be negative."},
      {"generation as float", [](Json& j) { j["current_generation"] = 3.0; },
       "FormatException: API response field \"current_generation\" must be an integer"},
      {"upper-case owner key id", [](Json& j) { j["current_owner_key_id"] = "3C1D2E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F"; },
       "FormatException: current_owner_key_id must be a canonical lowercase UUID."},
      {"active operation not an object", [](Json& j) { j["active_operation"] = Json::array(); },
       "FormatException: Z7 active operation must be a JSON object or null."},
      {"receipt key not an object", [](Json& j) { j["receipt_verification_public_jwk"] = "key"; },
       "FormatException: Z7 receipt verification key must be a JSON object or null."},
      {"receipt key of another use", [](Json& j) { j["receipt_verification_public_jwk"]["use"] = "enc"; },
       "FormatException: Z7 receipt verification key must be an ES256 public JWK."},
      {"key version zero", [](Json& j) { j["receipt_verification_key_version"] = 0; },
       "FormatException: Z7 receipt verification key version is invalid."},
      {"key version as text", [](Json& j) { j["receipt_verification_key_version"] = "4"; },
       "FormatException: Z7 receipt verification key version is invalid."},
      {"thumbprint of another key", [](Json& j) { j["receipt_verification_key_thumbprint"] = digestFilled(7); },
       "FormatException: Z7 receipt verification key thumbprint does not match."},
      {"ready without key version", [](Json& j) { j["receipt_verification_key_version"] = nullptr; }, receiptConfig},
      {"ready onboarding while not protocol ready",
       [](Json& j) {
         // Onboarding needs a protocol that is ready. The next case has the same runtime state and
         // flag but a PRE_CUTOVER account, and is accepted.
         j["protocol_ready"] = false;
         j["account_state"] = "ONBOARDING_REQUIRED";
         j["current_generation"] = 0;
         j["current_owner_key_id"] = nullptr;
         withoutReceiptFields(j);
       },
       inconsistent},
      {"ready pre-cutover without receipt fields",
       [](Json& j) {
         // Before cutover the receipt fields may be null even though the runtime is READY.
         j["protocol_ready"] = false;
         j["account_state"] = "PRE_CUTOVER";
         withoutReceiptFields(j);
       },
       ""},
      {"pre-cutover with a receipt key",
       [](Json& j) {
         // One receipt field of the three is set while the other two stay null.
         preCutover(j);
         j["receipt_verification_key_version"] = 4;
       },
       receiptConfig},
      {"installed yet protocol ready", [](Json& j) { j["runtime_state"] = "INSTALLED"; }, inconsistent},
      {"safety hold with receipt fields",
       [](Json& j) {
         // A safety hold shows in both the runtime state and the account state; the receipt fields
         // stay as they are in the baseline.
         j["runtime_state"] = "SAFETY_HOLD";
         j["protocol_ready"] = false;
         j["account_state"] = "SAFETY_HOLD";
       },
       ""},
      {"safety hold without receipt fields",
       [](Json& j) {
         // The same hold as above, now without the receipt fields, which shows that a hold still
         // needs them.
         j["runtime_state"] = "SAFETY_HOLD";
         j["protocol_ready"] = false;
         j["account_state"] = "SAFETY_HOLD";
         withoutReceiptFields(j);
       },
       receiptConfig},
      {"safety-hold runtime with a current account",
       [](Json& j) {
         // The account state is left at CURRENT, so the runtime and the account disagree about the
         // hold.
         j["runtime_state"] = "SAFETY_HOLD";
         j["protocol_ready"] = false;
       },
       inconsistent},
      {"operation pending without operation", [](Json& j) { j["account_state"] = "OPERATION_PENDING"; }, inconsistent},
      {"operation pending with operation",
       [](Json& j) {
         // The pending state and the operation must come together; the case before this one has
         // the state alone.
         j["account_state"] = "OPERATION_PENDING";
         j["active_operation"] = activeOperation();
       },
       ""},
      {"current without owner key", [](Json& j) { j["current_owner_key_id"] = nullptr; }, inconsistent},
      {"current at generation zero", [](Json& j) { j["current_generation"] = 0; }, inconsistent},
      {"onboarding with legacy crypto material",
       [](Json& j) {
         // Generation and owner key fit onboarding here, which leaves the legacy crypto material
         // as the contradiction.
         j["account_state"] = "ONBOARDING_REQUIRED";
         j["current_generation"] = 0;
         j["current_owner_key_id"] = nullptr;
         j["legacy_crypto_material_present"] = true;
       },
       inconsistent},
      {"legacy cutover without legacy crypto material",
       [](Json& j) {
         // Here the legacy flag keeps its baseline value of false, although a legacy cutover
         // presupposes such material.
         j["account_state"] = "LEGACY_CUTOVER_REQUIRED";
         j["current_generation"] = 0;
         j["current_owner_key_id"] = nullptr;
       },
       inconsistent},
      {"legacy cutover with legacy crypto material",
       [](Json& j) {
         // Both legacy flags are set. Release material is accepted here because crypto material
         // stands beside it.
         j["account_state"] = "LEGACY_CUTOVER_REQUIRED";
         j["current_generation"] = 0;
         j["current_owner_key_id"] = nullptr;
         j["legacy_crypto_material_present"] = true;
         j["legacy_release_material_present"] = true;
       },
       ""},
      {"legacy release material alone, any state",
       [](Json& j) {
         // Release material is reported while the crypto flag stays false, and that is refused on
         // an account that is otherwise before cutover.
         preCutover(j);
         j["legacy_release_material_present"] = true;
       },
       inconsistent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own baseline, so a change cannot leak into the next one.
    Json json = currentReadback();
    c.change(json);
    if (c.failure.empty()) {
      EXPECT_NO_THROW(ZelvaneZ7RuntimeReadback::fromJson(json));
    } else {
      EXPECT_EQ(failureText([&] { ZelvaneZ7RuntimeReadback::fromJson(json); }), c.failure);
    }
  }
}

// Shows that the two words of an operation are read differently: the purpose is tolerant of case
// and underscores, the state is not.
TEST(ZelvaneZ7RuntimeReadbackTest, ActiveOperationPurposeIsNormalisedAndStateIsExact) {
  struct Case {
    std::string field;
    Json value;
    std::string failure;
  };
  // "Recovery_Now" is reported as "recovery-now", so the purpose is put into lower case with
  // hyphens before it is looked up. "reserved" is reported as sent, since a state is compared as
  // it stands.
  const Case cases[] = {
      {"purpose", "password_rekey", ""},
      {"purpose", "LEVEL2_RECOVERY", ""},
      {"purpose", "Recovery_Now", "FormatException: Unsupported Z7 owner-key operation purpose: recovery-now."},
      {"state", "reserved", "FormatException: Unsupported Z7 operation state: reserved."},
      {"revision", -1, "FormatException: Z7 operation revision must not be negative."},
      {"operation_id", "not-a-uuid", "FormatException: operationId must be a canonical lowercase UUID."},
      {"candidate_owner_key_id", "",
       "FormatException: API response field \"candidate_owner_key_id\" must be a non-empty string"},
  };
  for (const Case& c : cases) {
    // The value is dumped as JSON because it may be a number, as in the revision case.
    SCOPED_TRACE(c.field + "=" + c.value.dump());
    Json json = activeOperation();
    json[c.field] = c.value;
    if (c.failure.empty()) {
      EXPECT_NO_THROW(ZelvaneZ7ActiveOperation::fromJson(json));
    } else {
      EXPECT_EQ(failureText([&] { ZelvaneZ7ActiveOperation::fromJson(json); }), c.failure);
    }
  }
  // The table only proves acceptance; these lines check that the normalised spellings reach the
  // intended enum members.
  Json json = activeOperation();
  json["purpose"] = "password_rekey";
  EXPECT_EQ(ZelvaneZ7ActiveOperation::fromJson(json).purpose, ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey);
  json["purpose"] = "LEVEL2_RECOVERY";
  json["state"] = "KA_ACTIVATED";
  const ZelvaneZ7ActiveOperation operation = ZelvaneZ7ActiveOperation::fromJson(json);
  EXPECT_EQ(operation.purpose, ZelvaneZ7OwnerKeyOperationPurpose::level2Recovery);
  EXPECT_EQ(operation.state, ZelvaneZ7OwnerKeyOperationState::keyAuthorityActivated);
}

// ---- Owner-key material

struct MaterialFixture {
  // Fills an envelope of exactly sixteen members that agrees with the material built below. The
  // nonce, ciphertext and MAC are filler bytes, since the tests check structure and context and
  // decrypt nothing.
  MaterialFixture() {
    envelope = Json::object();
    envelope["version"] = 1;
    envelope["kind"] = "owner-key-wrap";
    envelope["algorithm"] = "XCHACHA20-POLY1305";
    envelope["kdf"] = "ARGON2ID-HKDF-SHA256";
    envelope["ownerId"] = kFakeOwnerUserId;
    envelope["generation"] = 3;
    // The key id is the wrapper prefix followed by 32 bytes in base64url, which is 43 characters.
    // A case below uses 42 and is refused.
    envelope["keyId"] = "z7.kowner.v1." + b64(Bytes(32, 0x33));
    envelope["factorReference"] = kFactorReference;
    envelope["factorCommitmentSha256"] = digestFilled(1);
    envelope["passwordKdfSha256"] = digestFilled(2);
    envelope["passwordKdfMetadata"] = Json::parse(R"({"m":65536,"t":3,"p":1})");
    envelope["purpose"] = "live-unlock";
    // 24 bytes is the XChaCha20 nonce length, and the 16 bytes of the MAC are a Poly1305 tag.
    envelope["nonceBase64Url"] = b64(Bytes(24, 4));
    envelope["ciphertextBase64Url"] = b64(Bytes(32, 5));
    envelope["macBase64Url"] = b64(Bytes(16, 6));
    envelope["aadSha256"] = digestFilled(7);
    verifier = Bytes(32, 0x44);
  }

  // Rebuilt from the envelope at each call, so a change to the envelope also reaches the
  // ciphertext and the digest of the material.
  std::string wrapperText() const { return "z7.kowner.v1." + b64(bytesOf(writeJson(envelope))); }

  // The wrapper is encoded twice: the envelope JSON becomes base64url behind the prefix, and the
  // whole of that text is encoded again for the wire. The digest covers the prefixed text, not the
  // inner JSON.
  Json material() const {
    const std::string wrapper = wrapperText();
    Json json = Json::object();
    json["version"] = "z7-current-owner-key-material-v1";
    json["owner_key_id"] = kOwnerKeyId;
    json["generation"] = 3;
    json["head_revision"] = 9;
    json["source_operation_id"] = kOperationId;
    json["wrapper_format"] = "z7.kowner.v1";
    json["wrapper_ciphertext_base64url"] = b64(bytesOf(wrapper));
    json["wrapper_sha256"] = digestOf(wrapper);
    // The factor reference and the two digests after it repeat values of the envelope, as the
    // generation above does. The wrapper is refused when its context differs from the material
    // around it.
    json["factor_reference"] = kFactorReference;
    json["factor_commitment_sha256"] = digestFilled(1);
    json["password_kdf_sha256"] = digestFilled(2);
    json["rekey_verifier_public_key"] = b64(verifier);
    json["rekey_verifier_sha256"] = b64(sha256(verifier));
    json["package_root_sha256"] = digestFilled(8);
    json["death_material_root_sha256"] = digestFilled(9);
    json["auth_intent_sha256"] = digestFilled(10);
    // Any canonical UUID serves here, so the idempotency key is used again.
    json["candidate_generation_id"] = kIdempotencyKey;
    return json;
  }

  Json envelope;
  Bytes verifier;
};

// The wrapper must come back as the prefixed text with just the outer encoding removed, because
// its digest was taken over that text.
TEST(ZelvaneZ7CurrentOwnerKeyMaterialTest, ValidMaterialKeepsTheWrapperText) {
  const MaterialFixture fixture;
  const ZelvaneZ7CurrentOwnerKeyMaterial material =
      ZelvaneZ7CurrentOwnerKeyMaterial::fromJson(fixture.material(), kFakeOwnerUserId);
  EXPECT_EQ(material.wrapper, fixture.wrapperText());
  EXPECT_EQ(material.ownerKeyId, kOwnerKeyId);
  EXPECT_EQ(material.generation, 3);
  EXPECT_EQ(material.rekeyVerifierPublicKey, b64(fixture.verifier));
  EXPECT_EQ(material.authIntentSha256, digestFilled(10));
}

// Changes the envelope, the material or neither, and expects the exact failure. The digests are
// computed between the two changes, which decides what a case can reach.
TEST(ZelvaneZ7CurrentOwnerKeyMaterialTest, RulesOfTheMaterialAndItsWrapper) {
  struct Case {
    std::string name;
    // A change made here is covered by correct digests and so tests the rules for the envelope. A
    // change made afterwards to the material can break a digest.
    std::function<void(MaterialFixture&)> changeEnvelope;  // applied before the material is built
    std::function<void(Json&)> changeMaterial;
    std::string failure;
  };
  const std::string context = "FormatException: Z7 owner-key wrapper context is invalid.";
  const std::string digest = "FormatException: Z7 owner-key wrapper does not match its digest.";
  // Replaces the wrapper together with its digest, so that the digest rule is met and a later rule
  // has to refuse the bytes.
  auto rawWrapper = [](Json& json, const Bytes& bytes) {
    json["wrapper_ciphertext_base64url"] = b64(bytes);
    json["wrapper_sha256"] = b64(sha256(bytes));
  };
  // The oversized wrapper is 13 characters of prefix plus 8180 letters, 8193 bytes in all. It is
  // refused with the digest message although its digest is right, so that message also covers the
  // size limit.
  const Case cases[] = {
      {"missing member", nullptr, [](Json& j) { j.erase("candidate_generation_id"); },
       "FormatException: API response fields do not match contract."},
      {"other version", nullptr, [](Json& j) { j["version"] = "z7-current-owner-key-material-v2"; },
       "FormatException: Z7 current owner-key material version is invalid."},
      {"bad source operation id", nullptr, [](Json& j) { j["source_operation_id"] = "x"; },
       "FormatException: sourceOperationId must be a canonical lowercase UUID."},
      {"bad candidate generation id", nullptr, [](Json& j) { j["candidate_generation_id"] = "x"; },
       "FormatException: candidateGenerationId must be a canonical lowercase UUID."},
      {"head revision zero", nullptr, [](Json& j) { j["head_revision"] = 0; },
       "FormatException: Z7 current owner-key generation or revision is invalid."},
      {"other wrapper format", nullptr, [](Json& j) { j["wrapper_format"] = "z7.kowner.v2"; },
       "FormatException: Z7 owner-key wrapper format is invalid."},
      {"short digest", nullptr, [](Json& j) { j["package_root_sha256"] = b64(Bytes(31, 1)); },
       "FormatException: package_root_sha256 must encode exactly 32 bytes."},
      {"wrapper digest of other bytes", nullptr, [](Json& j) { j["wrapper_sha256"] = digestFilled(3); }, digest},
      {"wrapper of 8193 bytes with its digest", nullptr,
       [rawWrapper](Json& j) { rawWrapper(j, bytesOf("z7.kowner.v1." + std::string(8180, 'A'))); }, digest},
      {"wrapper padded base64url", nullptr, [](Json& j) { j["wrapper_ciphertext_base64url"] = "eno="; },
       "FormatException: API response field \"wrapper_ciphertext_base64url\" must be canonical base64url."},
      {"wrapper not UTF-8", nullptr,
       [rawWrapper](Json& j) {
         // 0xC3 opens a sequence of two bytes, but 0x28 is not a continuation byte, so the text is
         // not valid UTF-8.
         rawWrapper(j, Bytes{'z', '7', 0xC3, 0x28});
       },
       "FormatException: Z7 owner-key wrapper is not valid UTF-8."},
      {"wrapper with another prefix", nullptr, [rawWrapper](Json& j) { rawWrapper(j, bytesOf("z7.kowner.v2.e30")); },
       "FormatException: Z7 owner-key wrapper prefix is invalid."},
      {"envelope that is not JSON", nullptr,
       [rawWrapper](Json& j) { rawWrapper(j, bytesOf("z7.kowner.v1." + b64(bytesOf("not json")))); },
       "FormatException: Z7 owner-key envelope is invalid."},
      {"envelope of 4097 bytes",
       [](MaterialFixture& f) {
         // Pads the ciphertext until the JSON is exactly 4097 bytes long. Each 'A' adds one byte:
         // an envelope of 1000 bytes would get 3097 of them. The size is measured first, so the
         // other members may change freely.
         const std::size_t size = writeJson(f.envelope).size();
         const std::string filler = f.envelope["ciphertextBase64Url"];
         f.envelope["ciphertextBase64Url"] = filler + std::string(4097 - size, 'A');
       },
       nullptr, "FormatException: Z7 owner-key envelope is invalid."},
      {"envelope with a seventeenth member", [](MaterialFixture& f) { f.envelope["extra"] = true; }, nullptr,
       "FormatException: API response fields do not match contract."},
      {"envelope purpose recovery", [](MaterialFixture& f) { f.envelope["purpose"] = "recovery"; }, nullptr, context},
      {"envelope purpose level2-recovery", [](MaterialFixture& f) { f.envelope["purpose"] = "level2-recovery"; },
       nullptr, ""},
      {"key id of 42 characters",
       [](MaterialFixture& f) { f.envelope["keyId"] = "z7.kowner.v1." + std::string(42, 'A'); }, nullptr, context},
      {"envelope of another owner",
       [](MaterialFixture& f) { f.envelope["ownerId"] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e50"; }, nullptr, context},
      {"envelope of another generation", [](MaterialFixture& f) { f.envelope["generation"] = 2; }, nullptr, context},
      {"envelope version as text", [](MaterialFixture& f) { f.envelope["version"] = "1"; }, nullptr, context},
      {"envelope of another factor commitment",
       [](MaterialFixture& f) { f.envelope["factorCommitmentSha256"] = digestFilled(0x55); }, nullptr, context},
      {"KDF metadata not an object", [](MaterialFixture& f) { f.envelope["passwordKdfMetadata"] = "argon2id"; },
       nullptr, context},
      {"verifier of 33 bytes", nullptr,
       [](Json& j) {
         // The digest belongs to this very key, so the length of 33 bytes is the fault that is
         // found.
         const Bytes key(33, 0x44);
         j["rekey_verifier_public_key"] = b64(key);
         j["rekey_verifier_sha256"] = b64(sha256(key));
       },
       "FormatException: Z7 re-key verifier does not match its digest."},
      {"verifier digest of another key", nullptr, [](Json& j) { j["rekey_verifier_sha256"] = digestFilled(0x45); },
       "FormatException: Z7 re-key verifier does not match its digest."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaterialFixture fixture;
    // Must run before material() is called, since that call writes the wrapper and its digest from
    // the envelope.
    if (c.changeEnvelope) c.changeEnvelope(fixture);
    Json json = fixture.material();
    // Runs last, on the finished JSON, so nothing is recomputed after it.
    if (c.changeMaterial) c.changeMaterial(json);
    // An empty text means that the material is accepted, as for the level2-recovery purpose.
    if (c.failure.empty()) {
      EXPECT_NO_THROW(ZelvaneZ7CurrentOwnerKeyMaterial::fromJson(json, kFakeOwnerUserId));
    } else {
      EXPECT_EQ(failureText([&] { ZelvaneZ7CurrentOwnerKeyMaterial::fromJson(json, kFakeOwnerUserId); }), c.failure);
    }
  }
  // The material is valid here; it is the owner id given by the caller that has the wrong form.
  EXPECT_EQ(failureText([] { ZelvaneZ7CurrentOwnerKeyMaterial::fromJson(MaterialFixture().material(), "Owner"); }),
            "FormatException: expectedOwnerId must be a canonical lowercase UUID.");
}

// ---- Public JWKs

TEST(ZelvaneZ7PublicJwkTest, ValidatorsAndThumbprint) {
  // The same coordinates are used for both kinds of key, so one thumbprint worked out by hand
  // serves for both.
  const std::string x = b64(Bytes(32, 0x11));
  const std::string y = b64(Bytes(32, 0x22));
  Json sealing = Json::object();
  sealing["kty"] = "EC";
  sealing["crv"] = "P-256";
  sealing["x"] = x;
  sealing["y"] = y;
  // The validator returns the key itself, equal to its input.
  EXPECT_EQ(api::validatedZ7SealingPublicJwk(sealing), sealing);
  EXPECT_EQ(api::z7P256PublicJwkThumbprint(sealing), handThumbprint(x, y));
  EXPECT_EQ(api::z7P256PublicJwkThumbprint(receiptJwk()), handThumbprint(x, y));  // alg and use are not part of it

  struct Case {
    std::string name;
    // Chooses the starting key as well as the validator, so each change is applied to a key that
    // its validator would otherwise accept.
    bool receipt;
    std::function<void(Json&)> change;
    std::string failure;
  };
  // A sealing key has exactly four members, so "alg" is refused there, while a receipt key needs
  // both "alg" and "use". Coordinates of the wrong JSON type and of the wrong length get different
  // messages.
  const Case cases[] = {
      {"sealing key with alg", false, [](Json& j) { j["alg"] = "ES256"; },
       "FormatException: API response fields do not match contract."},
      {"sealing key of another curve", false, [](Json& j) { j["crv"] = "P-384"; },
       "FormatException: Z7 candidate sealing key must be a public P-256 JWK."},
      {"sealing coordinate as number", false, [](Json& j) { j["x"] = 5; },
       "FormatException: Z7 candidate sealing key coordinate is invalid."},
      {"sealing y of 31 bytes", false, [](Json& j) { j["y"] = b64(Bytes(31, 1)); },
       "FormatException: candidateSealingPublicJwk.y must encode exactly 32 bytes."},
      {"receipt key without use", true, [](Json& j) { j.erase("use"); },
       "FormatException: API response fields do not match contract."},
      {"receipt key for ES384", true, [](Json& j) { j["alg"] = "ES384"; },
       "FormatException: Z7 receipt verification key must be an ES256 public JWK."},
      {"receipt x padded", true, [](Json& j) { j["x"] = j["x"].get<std::string>() + "="; },
       "FormatException: receiptVerificationPublicJwk.x must be canonical base64url without padding."},
      {"receipt y as null", true, [](Json& j) { j["y"] = nullptr; },
       "FormatException: Z7 receipt verification key coordinate is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The conditional makes a copy, so the shared sealing key stays unchanged from case to case.
    Json jwk = c.receipt ? receiptJwk() : sealing;
    c.change(jwk);
    EXPECT_EQ(
        failureText([&] { c.receipt ? api::validatedZ7ReceiptPublicJwk(jwk) : api::validatedZ7SealingPublicJwk(jwk); }),
        c.failure);
  }

  EXPECT_EQ(api::requiredZ7PublicKey(x), x);
  // 33 bytes encode without a fault, so this failure comes from the length. The next one comes
  // from '+', which belongs to plain base64 and not to base64url.
  EXPECT_EQ(failureText([] { api::requiredZ7PublicKey(b64(Bytes(33, 1))); }),
            "FormatException: targetSigningPublicKey must decode to 32 bytes.");
  EXPECT_EQ(failureText([] { api::requiredZ7PublicKey("a+b"); }),
            "FormatException: API response field \"targetSigningPublicKey\" must be canonical base64url.");
}

// ---- Endpoints

TEST(ZelvaneKeyProtocolEndpointsTest, ReadbacksAgainstTheServer) {
  // Runs both readbacks through the real client against the fake server: first the accepted
  // answers with their requests, then refused answers, and last the ids that stop a call before it
  // is sent.
  FakeOwnerEndpointHarness h;
  const ZelvaneApiClient& client = h.client;
  const std::string user = std::string("/v1/users/") + kFakeOwnerUserId;

  h.routes.answer("GET", user + "/key-authority/runtime", FakeAppServer::json(200, currentReadback()));
  const ZelvaneZ7RuntimeReadback readback = runToCompletion(client.getZ7RuntimeReadback(h.token, kFakeOwnerUserId));
  EXPECT_EQ(readback.accountState, ZelvaneZ7AccountState::current);
  EXPECT_EQ(h.routes.last().method, "GET");
  EXPECT_EQ(h.routes.last().target, user + "/key-authority/runtime");
  // The session token goes out as a bearer token, and the request carries a proof as well, which
  // is checked below.
  EXPECT_EQ(h.routes.last().authorization, "Bearer " + h.token);
  EXPECT_EQ(h.routes.last().body, "");
  EXPECT_TRUE(h.lastProofVerified());

  const MaterialFixture fixture;
  h.routes.answer("GET", user + "/key-authority/current-material", FakeAppServer::json(200, fixture.material()));
  const ZelvaneZ7CurrentOwnerKeyMaterial material =
      runToCompletion(client.getZ7CurrentOwnerKeyMaterial(h.token, kFakeOwnerUserId));
  EXPECT_EQ(material.wrapper, fixture.wrapperText());
  EXPECT_EQ(h.routes.last().target, user + "/key-authority/current-material");
  EXPECT_TRUE(h.lastProofVerified());

  // An answer that breaks the record is refused; a refusal keeps its status.
  Json broken = currentReadback();
  // A CURRENT account must name its owner key, so this answer is refused although its status is
  // 200.
  broken["current_owner_key_id"] = nullptr;
  h.routes.answer("GET", user + "/key-authority/runtime", FakeAppServer::json(200, broken));
  EXPECT_EQ(failureText([&] { runToCompletion(client.getZ7RuntimeReadback(h.token, kFakeOwnerUserId)); }),
            "FormatException: Z7 runtime account state is inconsistent.");
  // A server error is reported with its status, path and message and never reaches the parser of
  // the record.
  h.routes.answer("GET", user + "/key-authority/current-material",
                  FakeAppServer::error(503, "Z7 current owner-key material is unavailable"));
  EXPECT_EQ(failureText([&] { runToCompletion(client.getZ7CurrentOwnerKeyMaterial(h.token, kFakeOwnerUserId)); }),
            "ZelvaneApiException(503) " + user +
                "/key-authority/current-material: "
                "Z7 current owner-key material is unavailable");

  // A user id that is not a canonical UUID is refused before anything is sent.
  const std::size_t seen = h.server.records().size();
  // Joined into the path, this id would point at another resource, which is why the form of the id
  // is checked first.
  EXPECT_EQ(failureText([&] { runToCompletion(client.getZ7RuntimeReadback(h.token, "../admin")); }),
            "FormatException: userId must be a canonical lowercase UUID.");
  EXPECT_EQ(failureText([&] { runToCompletion(client.getZ7CurrentOwnerKeyMaterial(h.token, "A")); }),
            "FormatException: userId must be a canonical lowercase UUID.");
  // The count was taken just before the two refused calls, so an equal count proves that neither
  // of them reached the server.
  EXPECT_EQ(h.server.records().size(), seen);
}

}  // namespace
}  // namespace zelvane
