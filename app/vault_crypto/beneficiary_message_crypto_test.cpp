/*
 * Pins the message format to fixed golden values and checks the refusals of normalising, sealing
 * and opening. The fixtures share one key and one identity with revision 2, and a scripted random
 * source makes the golden package repeatable. Failures are compared as text that begins with the
 * exception's class name, so a right message from the wrong class also fails. Cleartexts that
 * encryption would never write are sealed by hand, which lets the tests reach the checks that
 * follow a verified tag.
 */
#include "app/vault_crypto/beneficiary_message_crypto.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/core/crypto/xchacha20_poly1305.h"
#include "app/core/secure_random_fake.h"

namespace zelvane {
namespace {

// The bytes 1 to 32 in order. The golden ciphertext, key id and package reference below depend on
// them.
Bytes keyBytes() {
  Bytes bytes(32);
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return bytes;
}

// The id is derived from the same bytes, which gives the key an id that sealing and opening
// accept.
VaultLocalPackageKey messageKey() { return VaultLocalPackageKey::fromBytes(keyBytes(), z7PackageKeyIdOf(keyBytes())); }

// The ids and the default revision must agree with identityMembers, or the hand-sealed rows would
// fail on the identity before reaching the check they are meant for.
BeneficiaryMessageIdentity identity(std::int64_t revision = 2) {
  return BeneficiaryMessageIdentity({.ownerId = "11111111-1111-4111-8111-111111111111",
                                     .beneficiaryId = "22222222-2222-4222-8222-222222222222",
                                     .messageId = "33333333-3333-4333-8333-333333333333",
                                     .revision = revision});
}

// Answers "accepted" when nothing is thrown, so a missing refusal shows up as a plain text
// mismatch. Exceptions outside the ZelvaneException family pass through and fail the test.
std::string failureOf(std::function<void()> action) {
  try {
    action();
    return "accepted";
  } catch (const ZelvaneException& e) {
    return e.text();
  }
}

// Any change to member order, base64 form, additional data or normalisation alters these strings,
// and with them the names and readability of packages already stored.
TEST(BeneficiaryMessageCrypto, ReferenceJsonAndPackageAreGolden) {
  auto key = messageKey();
  ScriptedSecureRandom random;
  // Scripts the 24 nonce bytes. Three bytes of 0x33 encode to "MzMz", so the nonce appears in the
  // JSON as that group eight times.
  random.pushRepeated(0x33, 24);
  FakeClock clock(UtcInstant::fromSeconds(1740824430));
  // The blanks at both ends and the CR LF are there to show that the normalised text is what gets
  // sealed; the round trip below gives "hello\nworld".
  auto package = runToCompletion(encryptBeneficiaryMessage(identity(), key, "  hello\r\nworld  ", random, clock));
  EXPECT_EQ(
      beneficiaryMessageReferenceJson(identity(), package.payload),
      R"({"version":1,"kind":"beneficiary-message-reference","content":{"version":1,"kind":"beneficiary_message",)"
      R"("owner_id":"11111111-1111-4111-8111-111111111111","beneficiary_id":"22222222-2222-4222-8222-222222222222",)"
      R"("message_id":"33333333-3333-4333-8333-333333333333","revision":2},)"
      R"("key_id":"z7.kpack.v1.riFsLvUkejeCwTXvonmj5M3GEJQnD10r5YxiBLemEsk","nonce_b64":"MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMz",)"
      R"("ciphertext_b64":"Ha/UYDOXxW3jDzxUP5Cmc+EpKuFBXXFZmJUx3Y8jWdli05+XwlP7jEJ0KtnA442hnBDiElxMBQZV/8MKOQeXsDEPvLIpDmQ7)"
      R"(DqAlbZ9YxmGoqsHAPfjUiGb+TQzvJXJcLf5JUQ1sUVPMnzPAKDJ/BPK15VVoCmNo4+Cw+NDG7+/wqCqQULdIGh+v32Q9V4e8eGeWRd/hJv8Lr5sJvUFn)"
      R"(vLouTb9XFAeSKiwPlDSEzapd0XYzNU7xRkpnWM9mrrjofiOuL+tP4bX29CjyE/ZxdpxtM0btCDD25rv0IoLmAdJhgVWZBPoH2JXmXQ==",)"
      R"("mac_b64":"8c4zf8HXZB+1w3KIw8aUxg=="})");
  // The fixed prefix followed by the SHA-256, in lower-case hex, of the JSON text checked above.
  EXPECT_EQ(package.metadata.packageRef,
            "z7.vaultpkg.v1.61fdd84e6865dd7c5a88801355c819bbecb46b3958546938d4fa495fa0ac592b");
  EXPECT_EQ(package.payload.createdAt(), clock.now());
  Bytes text = runToCompletion(decryptBeneficiaryMessage(package.payload, identity(), key));
  EXPECT_EQ(textOf(text), "hello\nworld");
}

TEST(BeneficiaryMessageCrypto, NormalizationLimitsAndWhiteSpace) {
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  std::string astral1000, astral1001;
  // Each character takes four bytes and two units, so 1000 of them are 4000 bytes but exactly 2000
  // units. A limit counted in bytes or in code points would fail one of the two astral rows.
  for (int i = 0; i < 1000; ++i) astral1000 += astral;
  astral1001 = astral1000 + astral;
  struct Case {
    const char* name;
    std::string input;
    std::string result;
  };
  const std::string tooLong = "FormatException: Personal message exceeds 2000 characters.";
  // The last column holds either the normalised text or the expected error. The trimming row with
  // 2000 letters is 2003 bytes long on input and still passes, because the limit applies to what
  // remains.
  const std::vector<Case> cases = {
      {"2000 units", std::string(2000, 'a'), std::string(2000, 'a')},
      {"2001 units", std::string(2001, 'a'), tooLong},
      {"1000 astral characters", astral1000, astral1000},
      {"1001 astral characters", astral1001, tooLong},
      {"limit counted after trimming", "  " + std::string(2000, 'a') + "\n", std::string(2000, 'a')},
      {"CR LF joined", "a\r\nb\rc", "a\nb\rc"},
      {"every white space trimmed",
       "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F"
       "\xE3\x80\x80\xEF\xBB\xBFx\xEF\xBB\xBF\xE3\x80\x80",
       "x"},
      {"zero width space is no white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"not UTF-8", "\xFF", "FormatException: Personal message must be UTF-8 text."},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    // Takes the returned text or the error text, so one comparison serves accepted and refused
    // rows alike.
    std::string result;
    try {
      result = normalizeBeneficiaryMessage(entry.input);
    } catch (const FormatException& e) {
      result = e.text();
    }
    EXPECT_EQ(result, entry.result);
  }
}

TEST(BeneficiaryMessageCrypto, EncryptionRefusals) {
  // Real randomness is needed here, since the last two checks expect two seals to draw different
  // nonces.
  SystemSecureRandom random;
  FakeClock clock;
  auto z7Key = messageKey();
  // The key bytes are the same as in z7Key, so the id alone causes the refusal.
  auto legacyKey = VaultLocalPackageKey::fromBytes(keyBytes(), "z1.kvault.v1.abc");
  EXPECT_EQ(failureOf([&] { runToCompletion(encryptBeneficiaryMessage(identity(), legacyKey, "hi", random, clock)); }),
            "FormatException: Message requires an Z7 package key.");
  EXPECT_EQ(failureOf([&] { runToCompletion(encryptBeneficiaryMessage(identity(), z7Key, "   ", random, clock)); }),
            "FormatException: An empty message is an explicit remove, not ciphertext.");
  // The same text, key and identity twice: the new nonce changes the ciphertext, and the package
  // reference in the metadata changes with it.
  auto first = runToCompletion(encryptBeneficiaryMessage(identity(), z7Key, "same", random, clock));
  auto second = runToCompletion(encryptBeneficiaryMessage(identity(), z7Key, "same", random, clock));
  EXPECT_NE(first.payload.nonceBase64(), second.payload.nonceBase64());
  EXPECT_NE(first.metadata, second.metadata);
}

// Seals a hand-written cleartext under the identity's additional data.
OpaqueVaultPayload sealed(const std::string& cleartext, const BeneficiaryMessageIdentity& aadIdentity = identity()) {
  auto key = messageKey();
  const Bytes nonce(24, 7);
  // Goes straight to the cipher, past normalisation and the identity writer, so the tag verifies
  // even for a cleartext that encryptBeneficiaryMessage would refuse.
  auto box = xchacha20Poly1305EncryptDetached(keyBytes(), nonce, bytesOf(cleartext),
                                              aadIdentity.authenticatedContext(key.keyId()));
  return OpaqueVaultPayload::fromEncryptedEnvelope({.algorithm = "xchacha20poly1305",
                                                    .ciphertextBase64 = base64EncodePadded(box.ciphertext),
                                                    .keyId = key.keyId(),
                                                    .macBase64 = base64EncodePadded(box.tag),
                                                    .nonceBase64 = base64EncodePadded(nonce)});
}

// The revision is pasted in as raw JSON: "3" gives another number, and "\"2\"" gives a string. The
// braces are left to the caller, who can then append further members.
std::string identityMembers(const std::string& revision = "2") {
  return R"("version":1,"kind":"beneficiary_message","owner_id":"11111111-1111-4111-8111-111111111111",)"
         R"("beneficiary_id":"22222222-2222-4222-8222-222222222222",)"
         R"("message_id":"33333333-3333-4333-8333-333333333333","revision":)" +
         revision;
}

TEST(BeneficiaryMessageCrypto, DecryptionBindings) {
  auto key = messageKey();
  SystemSecureRandom random;
  FakeClock clock;
  auto good = runToCompletion(encryptBeneficiaryMessage(identity(), key, "hi", random, clock)).payload;
  // Rebuilds the good envelope with one change, so a refusal can be traced to that field.
  auto withEnvelope = [&](std::function<void(OpaqueVaultPayload::Envelope&)> change) {
    OpaqueVaultPayload::Envelope e{.algorithm = good.algorithm(),
                                   .ciphertextBase64 = good.ciphertextBase64(),
                                   .createdAt = good.createdAt(),
                                   .keyId = good.keyId(),
                                   .macBase64 = good.macBase64(),
                                   .nonceBase64 = good.nonceBase64()};
    change(e);
    return OpaqueVaultPayload::fromEncryptedEnvelope(e);
  };
  // Holds the bytes that would decrypt the good envelope, which shows that the id check refuses
  // before any decryption.
  auto legacyKey = VaultLocalPackageKey::fromBytes(keyBytes(), "z1.kvault.v1.abc");
  struct Case {
    const char* name;
    OpaqueVaultPayload envelope;
    BeneficiaryMessageIdentity expected;
    const VaultLocalPackageKey* key;
    std::string text;
  };
  const std::string binding = "FormatException: Message cleartext binding mismatch.";
  // The rows follow the order of the checks in open: envelope, nonce, tag, then the cleartext.
  // From "not an object" on, the tag verifies and the refusal comes from the content. Rows point
  // at key and legacyKey, which must outlive the table.
  const std::vector<Case> cases = {
      {"good", good, identity(), &key, "hi"},
      {"url-safe nonce of the same bytes", withEnvelope([&](auto& e) {
         // 24 bytes encode to 32 characters without padding, so the two forms can differ only in
         // the characters for + and /.
         e.nonceBase64 = base64UrlEncodeUnpadded(*base64DecodeLenient(good.nonceBase64()));
       }),
       identity(), &key, "hi"},
      {"algorithm", withEnvelope([](auto& e) { e.algorithm = "aes"; }), identity(), &key,
       "FormatException: Message envelope binding mismatch."},
      {"key id", good, identity(), &legacyKey, "FormatException: Message envelope binding mismatch."},
      {"legacy key id on both", withEnvelope([](auto& e) { e.keyId = "z1.kvault.v1.abc"; }), identity(), &legacyKey,
       "FormatException: Message envelope binding mismatch."},
      {"nonce of 12 bytes", withEnvelope([](auto& e) { e.nonceBase64 = base64EncodePadded(Bytes(12, 1)); }), identity(),
       &key, "FormatException: Invalid message nonce length."},
      {"other revision", good, identity(3), &key,
       "BeneficiaryMessageAuthenticationException: Message authentication failed."},
      {"not an object", sealed("[1,2,3,4,5,6,7,8,9,10,11,12]"), identity(), &key,
       "FormatException: Message cleartext must be an object."},
      {"revision as text", sealed("{" + identityMembers("\"2\"") + R"(,"text":"hi"})"), identity(), &key,
       "FormatException: Invalid message identity field types."},
      {"extra member", sealed("{" + identityMembers() + R"(,"x":1,"text":"hi"})"), identity(), &key,
       "FormatException: Unsupported encrypted content identity."},
      {"identity of another revision", sealed("{" + identityMembers("3") + R"(,"text":"hi"})"), identity(), &key,
       binding},
      {"trailing white space", sealed("{" + identityMembers() + R"(,"text":"hi "})"), identity(), &key, binding},
      {"CR LF", sealed("{" + identityMembers() + R"(,"text":"a\r\nb"})"), identity(), &key, binding},
      {"empty text", sealed("{" + identityMembers() + R"(,"text":""})"), identity(), &key, binding},
      {"no text", sealed("{" + identityMembers() + "}"), identity(), &key, binding},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    std::string result;
    try {
      result = textOf(runToCompletion(decryptBeneficiaryMessage(entry.envelope, entry.expected, *entry.key)));
    } catch (const ZelvaneException& e) {
      // text() carries the class name, which tells a failed tag from a format refusal.
      result = e.text();
    }
    EXPECT_EQ(result, entry.text);
  }
}

}  // namespace
}  // namespace zelvane
