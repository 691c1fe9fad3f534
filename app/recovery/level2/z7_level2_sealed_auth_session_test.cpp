// The sealed hosted-auth session of a level-2 recovery: its stored JSON, the
// additional-data lines, sealing against an independently computed
// AES-256-GCM output, opening, and every refusal of the stored form, the
// plaintext and the seal key.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/core/base64.h"
#include "app/core/crypto/aes256_gcm.h"
#include "app/core/secure_random_fake.h"
#include "app/recovery/level2/z7_level2_sealed_auth_session.h"

namespace zelvane {
namespace {

// Each id repeats its own digit, so a mix-up of roles changes an additional-data line and shows up
// as a failed open. kOther equals none of the other four and stands in for a foreign id in one
// role at a time.
constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
constexpr char kTrigger[] = "22222222-2222-4222-8222-222222222222";
constexpr char kParent[] = "33333333-3333-4333-8333-333333333333";
constexpr char kSession[] = "44444444-4444-4444-8444-444444444444";
constexpr char kOther[] = "55555555-5555-4555-8555-555555555555";
constexpr char kAccess[] = "access-token-1";
constexpr char kRefresh[] = "refresh-token-1";

// Key bytes 0x00..0x1f, nonce bytes 0xa0..0xab; the expected texts were
// computed with Python's cryptography package (AESGCM) over the plaintext
// {"access_token":"access-token-1","refresh_token":"refresh-token-1"} and the
// five additional-data lines of the ids above.
constexpr char kKeyText[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
// 16 characters of 6 bits are 96 bits, exactly the 12 nonce bytes, so this text has no spare bits
// at its end.
constexpr char kNonceText[] = "oKGio6Slpqeoqaqr";
// The plaintext is 67 bytes and GCM appends a 16-byte tag: 83 bytes, or 664 bits, need 111
// unpadded base64url characters, which is the length of the two pieces together.
constexpr char kCiphertextText[] =
    "nTodTiauccw9Eei4YhTi5FLNOnP3xDFB6GFN4xGGRCP-VDWayVA2TjfDcKdiH-3bfTk0LQSifw0pc38xzxXrnYWe-OQCMlfxecFUCn-"
    "FTX0rcZA";
// 17 zero bytes: the shortest ciphertext that holds a byte besides the tag.
constexpr char kShortestCiphertext[] = "AAAAAAAAAAAAAAAAAAAAAAA";

// Returns a fresh copy on each call, so a test may alter its key and still compare against an
// unchanged one.
Bytes key() {
  Bytes bytes(32);
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

Bytes nonce() {
  Bytes bytes(12);
  // The sum is computed as int and ends at 0xa0 + 11 = 0xab, so the cast to a byte loses nothing.
  for (int i = 0; i < 12; ++i) bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
  return bytes;
}

// The text form of what `action` throws, or "no failure".
std::string failureText(const std::function<void()>& action) {
  // Only std::exception is caught; anything else thrown escapes and fails the test. The message is
  // copied into the returned string before the exception object goes away. Accepted cases expect
  // "no failure", so a single table can mix accepted and refused input.
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// The full text with its prefix is compared, so a malformed field or key cannot pass for a session
// that failed to open, whose text starts with another exception name.
std::string format(const std::string& message) { return "FormatException: " + message; }

const std::string kCannotOpen = "Z7Level2SealedAuthSessionException: Z7 Level 2 sealed session cannot be opened.";

// With key, ids, tokens and nonce all fixed, AES-GCM yields the same bytes each time, so tests can
// seal without caring about randomness.
Z7Level2SealedAuthSession sealFixed() {
  ScriptedSecureRandom random(nonce());
  return sealZ7Level2AuthSession(random, kAccess, kSession, kParent, kRefresh, key(), kTrigger, kUser);
}

// The object is parsed from hand-written text instead of coming from toJson, so the reading tests
// do not depend on the writer.
Json storedJson() {
  return Json::parse(std::string(R"({"version":"z7l2ss1","auth_session_id":")") + kSession + R"(","nonce":")" +
                     kNonceText + R"(","ciphertext":")" + kCiphertextText + R"("})");
}

TEST(Z7Level2SealedAuthSession, WritesItsStoredFormWithKeysInOrder) {
  // Construction looks at form only. No key is involved, so 17 arbitrary bytes are enough to
  // exercise writing and reading.
  Z7Level2SealedAuthSession session(kSession, kNonceText, kShortestCiphertext);
  EXPECT_EQ(writeJson(session.toJson()),
            R"({"version":"z7l2ss1","auth_session_id":"44444444-4444-4444-8444-444444444444",)"
            R"("nonce":"oKGio6Slpqeoqaqr","ciphertext":"AAAAAAAAAAAAAAAAAAAAAAA"})");
  // The round trip compares whole objects, so a field that is written but not read back would show
  // here.
  EXPECT_EQ(Z7Level2SealedAuthSession::fromJson(session.toJson()), session);
}

TEST(Z7Level2SealedAuthSession, BindsFiveAdditionalDataLines) {
  // These bytes go into the GCM tag. Changing the label, the order of the lines or the final
  // newline would make sessions that are already stored fail to open. The argument order here is
  // user, trigger, parent, session, unlike the seal and open calls, and since all four are texts
  // the compiler would not notice a swap.
  EXPECT_EQ(textOf(z7Level2SealedAuthSessionAad(kUser, kTrigger, kParent, kSession)),
            "zelvane:z7:level2-sealed-auth-session:v1\n"
            "user:11111111-1111-4111-8111-111111111111\n"
            "trigger:22222222-2222-4222-8222-222222222222\n"
            "parent:33333333-3333-4333-8333-333333333333\n"
            "session:44444444-4444-4444-8444-444444444444\n");
}

TEST(Z7Level2SealedAuthSession, SealsToTheExpectedCiphertextAndOpensAgain) {
  ScriptedSecureRandom random(nonce());
  Bytes callerKey = key();
  Z7Level2SealedAuthSession sealed =
      sealZ7Level2AuthSession(random, kAccess, kSession, kParent, kRefresh, callerKey, kTrigger, kUser);
  // The nonce is the only randomness the seal takes: 12 bytes, no more.
  EXPECT_EQ(random.drawn(), 12u);
  EXPECT_EQ(sealed.authSessionId(), kSession);
  EXPECT_EQ(sealed.nonce(), kNonceText);
  EXPECT_EQ(sealed.ciphertext(), kCiphertextText);
  EXPECT_EQ(callerKey, key()) << "the caller's key is the caller's to wipe";

  // Opening runs on the independently computed text, not just on what the seal function produced,
  // so a matching mistake in sealing and opening would not go unnoticed.
  Z7Level2SealedAuthSession stored = Z7Level2SealedAuthSession::fromJson(storedJson());
  EXPECT_EQ(stored, sealed);
  Z7Level2OpenedAuthSession opened = openZ7Level2AuthSession(kParent, callerKey, stored, kTrigger, kUser);
  EXPECT_EQ(opened.accessToken, kAccess);
  EXPECT_EQ(opened.refreshToken, kRefresh);
  // Opening, like sealing, has to leave the key it was given untouched.
  EXPECT_EQ(callerKey, key());
}

TEST(Z7Level2SealedAuthSession, ReadsOnlyTheStoredContract) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    std::string expected;
  };
  const std::string fields = format("Z7 Level 2 sealed session fields do not match the contract.");
  const std::string version = format("Z7 Level 2 sealed session version is unsupported.");
  const std::string invalid = format("Z7 Level 2 sealed session is invalid.");
  // Each entry spoils one thing in a valid object. A wrong set of keys gives the fields message,
  // and a version of the wrong type gives the version message, not the "is invalid" one. The
  // 15-character nonce holds 90 bits, that is 11 bytes and 2 spare bits; the 22-character
  // ciphertext holds 132 bits, that is 16 bytes and 4 spare bits, a bare tag.
  const Case cases[] = {
      {"a fifth key", [](Json& j) { j["extra"] = "x"; }, fields},
      {"no nonce", [](Json& j) { j.erase("nonce"); }, fields},
      {"no version", [](Json& j) { j.erase("version"); }, fields},
      {"not an object", [](Json& j) { j = Json::array({"z7l2ss1"}); }, fields},
      {"another version", [](Json& j) { j["version"] = "z7l2ss2"; }, version},
      {"a version number", [](Json& j) { j["version"] = 1; }, version},
      {"auth session id not a text", [](Json& j) { j["auth_session_id"] = 4; }, invalid},
      {"nonce not a text", [](Json& j) { j["nonce"] = Json::array(); }, invalid},
      {"ciphertext null", [](Json& j) { j["ciphertext"] = nullptr; }, invalid},
      {"upper-case auth session id", [](Json& j) { j["auth_session_id"] = "44444444-4444-4444-8444-44444444444A"; },
       format("authSessionId must be a canonical lowercase UUID.")},
      {"nonce of 11 bytes", [](Json& j) { j["nonce"] = "AAAAAAAAAAAAAAA"; },
       format("nonce must encode exactly 12 bytes.")},
      {"ciphertext of 16 bytes", [](Json& j) { j["ciphertext"] = "AAAAAAAAAAAAAAAAAAAAAA"; },
       format("Z7 Level 2 sealed ciphertext must be canonical base64url.")},
  };
  for (const Case& c : cases) {
    // Every case edits its own copy, since an erased or replaced field would otherwise carry over
    // into the next one.
    Json object = storedJson();
    c.edit(object);
    EXPECT_EQ(failureText([&] { Z7Level2SealedAuthSession::fromJson(object); }), c.expected) << c.name;
  }
}

TEST(Z7Level2SealedAuthSession, ChecksItsFieldsInOrderOnConstruction) {
  struct Case {
    const char* name;
    std::string authSessionId;
    std::string nonce;
    std::string ciphertext;
    std::string expected;
  };
  // One message covers each way a ciphertext can be malformed or too short, while the nonce has
  // separate messages for its alphabet and its length.
  const std::string ciphertext = format("Z7 Level 2 sealed ciphertext must be canonical base64url.");
  // A std::string, because the padding case appends to it with +, which two character arrays do
  // not support.
  const std::string good = kShortestCiphertext;
  // The first two entries fix the order of the checks: id, then nonce, then ciphertext. 23
  // characters hold 138 bits, 17 bytes and 2 spare bits; ending in B sets a spare bit while the 17
  // bytes stay the same, and refusing it leaves one accepted text per byte string. A length one
  // above a multiple of four is impossible, as the last character brings 6 bits, less than a byte.
  const Case cases[] = {
      {"every field bad: the id first", "not-a-uuid", "AAAA=", "=",
       format("authSessionId must be a canonical lowercase UUID.")},
      {"nonce and ciphertext bad: the nonce first", kSession, "AAAAAAAAAAAAAAA", "=",
       format("nonce must encode exactly 12 bytes.")},
      {"padded nonce", kSession, "AAAAAAAAAAAAAAAA=", good,
       format("nonce must be canonical base64url without padding.")},
      {"nonce of 13 bytes", kSession, "AAAAAAAAAAAAAAAAAA", good, format("nonce must encode exactly 12 bytes.")},
      {"ciphertext with padding", kSession, kNonceText, good + "=", ciphertext},
      {"ciphertext with +", kSession, kNonceText, "AAAAAAAAAAAAAAAAAAAAA+A", ciphertext},
      {"ciphertext with /", kSession, kNonceText, "AAAAAAAAAAAAAAAAAAAAA/A", ciphertext},
      {"ciphertext of exactly 16 bytes", kSession, kNonceText, "AAAAAAAAAAAAAAAAAAAAAA", ciphertext},
      {"empty ciphertext", kSession, kNonceText, "", ciphertext},
      {"ciphertext with unused bits set", kSession, kNonceText, "AAAAAAAAAAAAAAAAAAAAAAB", ciphertext},
      {"ciphertext of an impossible length", kSession, kNonceText, "AAAAAAAAAAAAAAAAAAAAAAAAA", ciphertext},
      {"ciphertext with a space", kSession, kNonceText, "AAAAAAAAAAA AAAAAAAAAAA", ciphertext},
      {"17 bytes are enough", kSession, kNonceText, good, "no failure"},
  };
  for (const Case& c : cases) {
    // The object is a discarded temporary: only the constructor's checks are under test.
    EXPECT_EQ(failureText([&] { Z7Level2SealedAuthSession(c.authSessionId, c.nonce, c.ciphertext); }), c.expected)
        << c.name;
  }
}

TEST(Z7Level2SealedAuthSession, OpensOnlyUnderTheBindingsItWasSealedWith) {
  struct Case {
    const char* name;
    std::string user;
    std::string trigger;
    std::string parent;
    std::string session;
  };
  // Each entry replaces exactly one of the four ids, so every additional-data line is shown to
  // matter by itself.
  const Case cases[] = {
      {"another user", kOther, kTrigger, kParent, kSession},
      {"another trigger", kUser, kOther, kParent, kSession},
      {"another parent authorization", kUser, kTrigger, kOther, kSession},
      {"another auth session id", kUser, kTrigger, kParent, kOther},
  };
  Z7Level2SealedAuthSession sealed = sealFixed();
  for (const Case& c : cases) {
    // The open call takes no session id of its own; that line of the additional data follows from
    // the stored object. The foreign id therefore has to be put in here, next to the unchanged
    // nonce and ciphertext.
    Z7Level2SealedAuthSession stored(c.session, sealed.nonce(), sealed.ciphertext());
    EXPECT_EQ(failureText([&] { openZ7Level2AuthSession(c.parent, key(), stored, c.trigger, c.user); }), kCannotOpen)
        << c.name;
  }
  // The control: with the original ids the same sealed session opens, so the refusals above come
  // from the changed binding.
  EXPECT_EQ(failureText([&] { openZ7Level2AuthSession(kParent, key(), sealed, kTrigger, kUser); }), "no failure");
}

TEST(Z7Level2SealedAuthSession, RefusesAnotherKeyAndAnyChangedByte) {
  Z7Level2SealedAuthSession sealed = sealFixed();
  Bytes otherKey = key();
  // The last byte goes from 0x1f to 0x1e. The key keeps its 32 bytes, so it passes the length
  // check and fails only at the tag.
  otherKey[31] ^= 0x01;
  EXPECT_EQ(failureText([&] { openZ7Level2AuthSession(kParent, otherKey, sealed, kTrigger, kUser); }), kCannotOpen);

  // The optional holds a value, because a sealed session is only constructed with canonical
  // base64url.
  Bytes bytes = *base64UrlDecodeCanonical(sealed.ciphertext());
  // The positions are the first and last encrypted byte and the first and last tag byte. For these
  // 83 bytes they are 0, 66, 67 and 82.
  for (std::size_t at : {std::size_t{0}, bytes.size() - 17, bytes.size() - 16, bytes.size() - 1}) {
    // Copied anew in each round so that exactly one byte differs from the sealed form.
    Bytes changed = bytes;
    changed[at] ^= 0x80;
    Z7Level2SealedAuthSession tampered(kSession, sealed.nonce(), base64UrlEncodeUnpadded(changed));
    EXPECT_EQ(failureText([&] { openZ7Level2AuthSession(kParent, key(), tampered, kTrigger, kUser); }), kCannotOpen)
        << "byte " << at;
  }
  Bytes otherNonce = nonce();
  // 0xa0 becomes 0xa1: still a well-formed 12-byte nonce, so construction succeeds and the refusal
  // comes from opening.
  otherNonce[0] ^= 0x01;
  Z7Level2SealedAuthSession renonced(kSession, base64UrlEncodeUnpadded(otherNonce), sealed.ciphertext());
  EXPECT_EQ(failureText([&] { openZ7Level2AuthSession(kParent, key(), renonced, kTrigger, kUser); }), kCannotOpen);
}

TEST(Z7Level2SealedAuthSession, OpensOnlyAPlaintextOfTheTwoTokens) {
  struct Case {
    const char* name;
    std::string plaintext;
    std::string expected;
  };
  // In the repeated-key entry a parser that kept only the last value would see the two allowed
  // keys and accept it, so duplicates have to be noticed while parsing. The first entry is the
  // control.
  const Case cases[] = {
      {"the two tokens", R"({"access_token":"a","refresh_token":"r"})", "no failure"},
      {"a third key", R"({"access_token":"a","refresh_token":"r","expires_in":3600})", kCannotOpen},
      {"an empty refresh token", R"({"access_token":"a","refresh_token":""})", kCannotOpen},
      {"an empty access token", R"({"access_token":"","refresh_token":"r"})", kCannotOpen},
      {"no refresh token", R"({"access_token":"a"})", kCannotOpen},
      {"a token not a text", R"({"access_token":"a","refresh_token":7})", kCannotOpen},
      {"a repeated key", R"({"access_token":"a","access_token":"b","refresh_token":"r"})", kCannotOpen},
      {"not an object", R"(["a","r"])", kCannotOpen},
      {"not JSON", "access_token=a", kCannotOpen},
      {"invalid UTF-8", "{\"access_token\":\"\xff\",\"refresh_token\":\"r\"}", kCannotOpen},
  };
  for (const Case& c : cases) {
    // Sealing with the cipher directly gets past the seal function's own token checks and gives a
    // valid tag. A refusal here can therefore only come from the decrypted text, and it reads the
    // same as a failed tag.
    Bytes sealed = aes256GcmEncrypt(key(), nonce(), bytesOf(c.plaintext),
                                    z7Level2SealedAuthSessionAad(kUser, kTrigger, kParent, kSession));
    Z7Level2SealedAuthSession stored(kSession, kNonceText, base64UrlEncodeUnpadded(sealed));
    EXPECT_EQ(failureText([&] { openZ7Level2AuthSession(kParent, key(), stored, kTrigger, kUser); }), c.expected)
        << c.name;
  }
}

TEST(Z7Level2SealedAuthSession, RefusesBadInputBeforeSealing) {
  const std::string keyLength = format("Z7 Level 2 session seal key must be 32 bytes.");
  const std::string tokens = format("Z7 Level 2 session tokens are required.");
  struct Case {
    const char* name;
    Bytes key;
    std::string access;
    std::string refresh;
    std::string expected;
  };
  // The entry with both a short key and empty tokens fixes the order: the key length is checked
  // first.
  const Case cases[] = {
      {"a 31-byte key", Bytes(31, 7), kAccess, kRefresh, keyLength},
      {"a 33-byte key", Bytes(33, 7), kAccess, kRefresh, keyLength},
      {"no key", Bytes(), kAccess, kRefresh, keyLength},
      {"a short key before empty tokens", Bytes(31, 7), "", "", keyLength},
      {"an empty access token", key(), "", kRefresh, tokens},
      {"an empty refresh token", key(), kAccess, "", tokens},
  };
  for (const Case& c : cases) {
    // A new source for each case, so the drawn count starts at zero.
    ScriptedSecureRandom random(nonce());
    EXPECT_EQ(failureText([&] {
                sealZ7Level2AuthSession(random, c.access, kSession, kParent, c.refresh, c.key, kTrigger, kUser);
              }),
              c.expected)
        << c.name;
    EXPECT_EQ(random.drawn(), 0u) << c.name << ": no nonce is drawn for refused input";
  }
  // 11 scripted bytes cannot fill a 12-byte nonce. Any failure message is accepted below, as only
  // the lack of a sealed result matters.
  ScriptedSecureRandom exhausted(Bytes(11, 1));
  EXPECT_NE(failureText([&] {
              sealZ7Level2AuthSession(exhausted, kAccess, kSession, kParent, kRefresh, key(), kTrigger, kUser);
            }),
            "no failure")
      << "a failing random source fails the seal";
  // Ids are checked while sealing as well. Unlike in the loop above, nothing is asserted here
  // about how many random bytes were drawn.
  ScriptedSecureRandom random(nonce());
  EXPECT_EQ(failureText([&] {
              sealZ7Level2AuthSession(random, kAccess, "not-a-uuid", kParent, kRefresh, key(), kTrigger, kUser);
            }),
            format("authSessionId must be a canonical lowercase UUID."));
}

TEST(Z7Level2SealedAuthSession, OpeningRefusesAKeyOfAnotherLengthAsAFormatError) {
  Z7Level2SealedAuthSession sealed = sealFixed();
  for (std::size_t length : {std::size_t{31}, std::size_t{0}, std::size_t{33}}) {
    Bytes shortKey = key();
    // From the right key, 31 drops the last byte, 33 appends a zero byte and 0 leaves nothing. The
    // refusal is a format error, so a caller can tell a key of the wrong size from a session that
    // does not open.
    shortKey.resize(length, 0);
    EXPECT_EQ(failureText([&] { openZ7Level2AuthSession(kParent, shortKey, sealed, kTrigger, kUser); }),
              format("Z7 Level 2 session seal key must be 32 bytes."))
        << length;
  }
}

TEST(Z7Level2SealedAuthSession, DecodesTheSealKeyText) {
  // 43 characters hold 258 bits: the 32 key bytes and 2 spare bits.
  EXPECT_EQ(decodeZ7Level2SessionSealKey(kKeyText), key());
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string length = format("sessionSealKey must encode exactly 32 bytes.");
  const std::string canonical = format("sessionSealKey must be canonical base64url without padding.");
  // In the entry with unused bits set, the final 8 (value 60) became 9 (value 61), which sets a
  // spare bit without changing a key byte. It is reported with the length message, whereas
  // padding, a foreign alphabet and empty text get the canonical-form one.
  const Case cases[] = {
      {"31 bytes", base64UrlEncodeUnpadded(Bytes(31, 1)), length},
      {"33 bytes", base64UrlEncodeUnpadded(Bytes(33, 1)), length},
      {"unused bits set", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9", length},
      {"padded", std::string(kKeyText) + "=", canonical},
      {"standard alphabet", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd+h8", canonical},
      {"empty", "", canonical},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureText([&] { decodeZ7Level2SessionSealKey(c.text); }), c.expected) << c.name;
  }
}

TEST(Z7Level2SealedAuthSession, ItsFailureNamesOnlyTheOneMessage) {
  // The exception is built without arguments, so its text cannot say which check refused or carry
  // any part of a token.
  EXPECT_EQ(std::string(Z7Level2SealedAuthSessionException().what()), kCannotOpen);
}

}  // namespace
}  // namespace zelvane
