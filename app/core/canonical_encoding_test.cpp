/*
 * Pins the exact text that request proofs and device challenges are signed over, and the errors
 * raised when a field is not in canonical form. proofInput and challengeInput build inputs that
 * pass, and the table tests take a fresh one for each case, change it and compare the outcome.
 * Refusals are compared by their full text, so a test also shows which check spoke first when
 * several could. The query, base64url and UUID checks are also tested by themselves, outside the
 * transcripts.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// Every id here is different, so a transcript that puts one id on another's line cannot match the
// golden text by accident.
constexpr const char* kSession = "11111111-1111-4111-8111-111111111111";
constexpr const char* kNonce = "22222222-2222-4222-8222-222222222222";
constexpr const char* kUser = "33333333-3333-4333-8333-333333333333";
constexpr const char* kDevice = "44444444-4444-4444-8444-444444444444";
constexpr const char* kInstall = "55555555-5555-4555-8555-555555555555";
constexpr const char* kChallenge = "66666666-6666-4666-8666-666666666666";
constexpr const char* kOtherDevice = "77777777-7777-4777-8777-777777777777";
constexpr const char* kRecovery = "88888888-8888-4888-8888-888888888888";

// Expects `call` to raise an exception of type E whose text() is `text`.
template <typename E>
void expectFailure(const std::function<void()>& call, const std::string& text) {
  try {
    call();
    // ADD_FAILURE is not fatal: it records the failure and the calling test goes on with its next
    // case.
    ADD_FAILURE() << "no failure, expected: " << text;
  } catch (const E& e) {
    // Handlers are tried from the top, so the one for E has to stand before the one for
    // std::exception. In the other order an E derived from std::exception would be reported as a
    // wrong failure.
    EXPECT_EQ(e.text(), text);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other failure: " << e.what() << ", expected: " << text;
  }
}

// Returns an input that the signing function accepts as it stands. A refusal case can then change
// a single field and know that the error comes from that change.
ZelvaneRequestProofInput proofInput() {
  ZelvaneRequestProofInput in;
  in.sessionId = kSession;
  in.method = "POST";
  in.path = "/v1/devices/register";
  in.query = "";
  // The digests come from the function under test. A mistake in it would still show, because
  // CanonicalDigest and GoldenTranscript compare with digests written out as literals.
  in.bodySha256Base64Url = zelvaneBodySha256Base64Url(bytesOf("{}"));
  in.timestamp = 1700000000;
  in.nonce = kNonce;
  in.userId = kUser;
  in.deviceId = kDevice;
  in.generation = 3;
  in.tokenSha256Base64Url = zelvaneBodySha256Base64Url(bytesOf("token"));
  return in;
}

// SHA-256 gives 256 bits, which take 43 symbols of 6 bits with 2 bits to spare; padded base64
// would add one "=". Both expected texts contain "-" and "_", so they also tell the URL alphabet
// from the standard one.
TEST(CanonicalDigest, IsUnpaddedBase64UrlOfSha256) {
  EXPECT_EQ(zelvaneBodySha256Base64Url({}), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  EXPECT_EQ(zelvaneBodySha256Base64Url(bytesOf("{}")), "RBNvo1WzZ4oRRq0W9-hknpT7T8If536DEMBg9hyq_4o");
}

// The order of the lines, the label before each colon and the line feed after the last line are
// all part of the signed bytes. A change to any of them gives a different signature input for the
// same request.
TEST(RequestProofV2, GoldenTranscript) {
  auto in = proofInput();
  // One escaped character and one empty value: the query line must carry the text as given, with
  // %2F not decoded to a slash.
  in.query = "a=%2F&b=";
  EXPECT_EQ(textOf(zelvaneRequestProofV2SigningInput(in)),
            "zelvane-proof-v2\n"
            "audience:zelvane-api\n"
            "session:11111111-1111-4111-8111-111111111111\n"
            "method:POST\n"
            "path:/v1/devices/register\n"
            "query:a=%2F&b=\n"
            "body-sha256:RBNvo1WzZ4oRRq0W9-hknpT7T8If536DEMBg9hyq_4o\n"
            "timestamp:1700000000\n"
            "nonce:22222222-2222-4222-8222-222222222222\n"
            "user:33333333-3333-4333-8333-333333333333\n"
            "device:44444444-4444-4444-8444-444444444444\n"
            "generation:3\n"
            "token-sha256:PEaenWxYddN6Q_NT1PiOYfz4EsZu7jRXRlpAsNpBU-A\n");
  in.query = "";
  std::string text = textOf(zelvaneRequestProofV2SigningInput(in));
  // An empty query keeps its line instead of dropping it. The searched text starts with a line
  // feed and runs on into the next label, so it matches only a "query:" line with nothing after
  // the colon.
  EXPECT_NE(text.find("\nquery:\nbody-sha256:"), std::string::npos);
}

// Most cases break one field. Two break a pair of fields, and the error that comes back shows
// which check runs first.
TEST(RequestProofV2, RefusalsInOrder) {
  struct Case {
    const char* name;
    // The lambdas in the table take auto&, which this signature binds to the input itself, so
    // their edits land in the caller's copy and not in a temporary.
    std::function<void(ZelvaneRequestProofInput&)> change;
    std::string text;
  };
  // In the spare bits case the token digest ends in "A", value 0. Its last symbol holds 4 data
  // bits and 2 spare bits, so "B", value 1, sets a spare bit. The alphabet and length of the text
  // still fit, and the refusal is the one about 32 bytes.
  const Case cases[] = {
      {"session first",
       [](auto& in) {
         // Both ids are malformed, and the expected text names sessionId, so the session is
         // checked before the nonce.
         in.sessionId = "X";
         in.nonce = "Y";
       },
       "FormatException: sessionId must be a canonical lowercase UUID."},
      {"nonce", [](auto& in) { in.nonce = "22222222-2222-4222-8222-22222222222A"; },
       "FormatException: nonce must be a canonical lowercase UUID."},
      {"user with blanks", [](auto& in) { in.userId = std::string(" ") + kUser; },
       "FormatException: userId must be a canonical lowercase UUID."},
      {"device", [](auto& in) { in.deviceId = ""; }, "FormatException: deviceId must be a canonical lowercase UUID."},
      {"method case", [](auto& in) { in.method = "post"; },
       "FormatException: HTTP method must already be canonical uppercase ASCII."},
      {"empty method", [](auto& in) { in.method = ""; },
       "FormatException: HTTP method must already be canonical uppercase ASCII."},
      {"path without slash", [](auto& in) { in.path = "v1/x"; },
       "FormatException: Path must be a canonical raw request path."},
      {"path with query", [](auto& in) { in.path = "/v1/x?a=1"; },
       "FormatException: Path must be a canonical raw request path."},
      {"path with line feed", [](auto& in) { in.path = "/v1/\n"; },
       "FormatException: Path must be a canonical raw request path."},
      {"query", [](auto& in) { in.query = "b=1&a=2"; }, "FormatException: Query must already be canonical."},
      {"body digest padded", [](auto& in) { in.bodySha256Base64Url += "="; },
       "FormatException: bodySha256Base64Url must be canonical base64url without padding."},
      {"token digest spare bits", [](auto& in) { in.tokenSha256Base64Url.back() = 'B'; },
       "FormatException: tokenSha256Base64Url must encode exactly 32 bytes."},
      {"generation zero", [](auto& in) { in.generation = 0; },
       "Invalid argument(s) (generation): Device generation must be positive."},
      {"generation negative before timestamp",
       [](auto& in) {
         // Both numbers are out of range, and the expected text names the generation, so it is
         // checked before the timestamp.
         in.generation = -1;
         in.timestamp = 0;
       },
       "Invalid argument(s) (generation): Device generation must be positive."},
      {"timestamp", [](auto& in) { in.timestamp = 0; },
       "Invalid argument(s) (timestamp): Proof timestamp must be positive."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new input for each case keeps one case's change from reaching the next.
    auto in = proofInput();
    c.change(in);
    try {
      zelvaneRequestProofV2SigningInput(in);
      ADD_FAILURE() << "accepted";
    } catch (const ZelvaneException& e) {
      // The table mixes format and argument errors, so the handler takes their common type. The
      // kind of error is still checked, since text() starts with it.
      EXPECT_EQ(e.text(), c.text);
    }
  }
}

// An accepted query comes back unchanged; the function checks the form and does not repair it. The
// rows show the form: pairs ordered by key and then by value, repeated pairs allowed, upper-case
// hex digits in escapes, and no escape where the plain character is allowed.
TEST(CanonicalQuery, AcceptsOnlyCanonicalQueries) {
  struct Case {
    std::string query;
    std::string text;  // empty: accepted
  };
  // Two texts that several rows share. The first covers a missing key, a missing equals sign and
  // the empty component left by a leading or trailing "&".
  const std::string nonEmptyKey = "FormatException: Query components must contain a non-empty key and equals sign.";
  const std::string notCanonical = "FormatException: Query must already be canonical.";
  // Some rows fail for less obvious reasons. %7E is "~", which must stand unescaped, while the raw
  // bytes c3 a9 must be written %C3%A9. The last UTF-8 rows decode to bytes that are not valid
  // UTF-8: %C3 is a sequence cut short, %ED%A0%80 a surrogate, and %C0%AF an overlong form of "/".
  const Case cases[] = {
      {"", ""},
      {"a=", ""},
      {"a=1&a=1", ""},
      {"a=1&a=2", ""},
      {"a=%2F", ""},
      {"a=b=c", "FormatException: Query must already be canonical."},  // "=" in a value must be escaped
      {"a=b%3Dc", ""},
      {"a=%C3%A9", ""},
      {"A=1&a=1", ""},  // code-unit order: upper case first
      {"=a", nonEmptyKey},
      {"a", nonEmptyKey},
      {"a=1&", nonEmptyKey},
      {"&a=1", nonEmptyKey},
      {"b=1&a=2", notCanonical},
      {"a=2&a=1", notCanonical},
      {"a=%2f", notCanonical},
      {"a=%7E", notCanonical},
      {"a=\xc3\xa9", notCanonical},
      {"a=x y", notCanonical},
      {"a=x+y", "FormatException: Query spaces must use canonical percent encoding."},
      {"a=%ZZ", "FormatException: Invalid query percent encoding."},
      {"a=%4", "FormatException: Invalid query percent encoding."},
      {"a=%", "FormatException: Invalid query percent encoding."},
      {"a=%C3", "FormatException: Query must be valid UTF-8."},
      {"a=%ED%A0%80", "FormatException: Query must be valid UTF-8."},
      {"a=%C0%AF", "FormatException: Query must be valid UTF-8."},
      {"x+=1", "FormatException: Query spaces must use canonical percent encoding."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    if (c.text.empty()) {
      // Comparing the returned text, and not just the lack of an exception, shows that an accepted
      // query is handed back as it was.
      EXPECT_EQ(requireCanonicalZelvaneQuery(c.query), c.query);
    } else {
      expectFailure<FormatException>([&] { requireCanonicalZelvaneQuery(c.query); }, c.text);
    }
  }
}

TEST(CanonicalQuery, CanonicalizesDecodedPairs) {
  // The pairs are ordered by their encoded text. For the two "a" keys, "%C3%A9" starts with 0x25
  // and so comes before "~", 0x7E, although the decoded byte 0xC3 is the larger. A space becomes
  // %20, never "+", which the reader above refuses.
  EXPECT_EQ(canonicalizeZelvaneQueryPairs({{"z", "1"}, {"a b", "x/y"}, {"a", "\xc3\xa9"}, {"a", "~"}}),
            "a=%C3%A9&a=~&a%20b=x%2Fy&z=1");
  // No pairs give the empty query, which the canonical check accepts.
  EXPECT_EQ(canonicalizeZelvaneQueryPairs({}), "");
  expectFailure<FormatException>(
      [] {
        // The good first pair does not help: one empty key refuses the whole list.
        canonicalizeZelvaneQueryPairs({{"a", "1"}, {"", "2"}});
      },
      "FormatException: Query keys must not be empty.");
}

// The last argument is the field name that opens the error text, so each caller's message names
// its own field.
TEST(CanonicalBase64Url, PaddingAndLength) {
  std::string digest = zelvaneBodySha256Base64Url({});
  EXPECT_EQ(requireCanonicalZelvaneBase64Url(digest, 32, "key"), digest);
  expectFailure<FormatException>([&] { requireCanonicalZelvaneBase64Url(digest + "=", 32, "key"); },
                                 "FormatException: key must be canonical base64url without padding.");
  // Empty text is refused for its form, before its length of zero bytes is considered.
  expectFailure<FormatException>([] { requireCanonicalZelvaneBase64Url("", 32, "key"); },
                                 "FormatException: key must be canonical base64url without padding.");
  // The digest ends in "U", value 20 or 010100, whose two spare bits are zero. "V" is 21 or
  // 010101, so it sets a spare bit and the text is no longer the one spelling of those 32 bytes.
  expectFailure<FormatException>([&] { requireCanonicalZelvaneBase64Url(digest.substr(0, 42) + "V", 32, "key"); },
                                 "FormatException: key must encode exactly 32 bytes.");
  // The same text passes for 32 bytes, so here just the expected length is at fault.
  expectFailure<FormatException>([&] { requireCanonicalZelvaneBase64Url(digest, 16, "key"); },
                                 "FormatException: key must encode exactly 16 bytes.");
  // Four symbols do make the 3 bytes asked for; the refusal is due to "+" and "/", which belong to
  // the standard alphabet.
  expectFailure<FormatException>([] { requireCanonicalZelvaneBase64Url("a+b/", 3, "key"); },
                                 "FormatException: key must be canonical base64url without padding.");
  expectFailure<FormatException>([] { requireCanonicalZelvaneUuid("ABCDEF00-0000-0000-0000-000000000000", "id"); },
                                 "FormatException: id must be a canonical lowercase UUID.");
}

// Leaves the authorizing device, its generation and the recovery authorization unset. That suits
// register_initial as it stands, while purposes such as pair_device and rebind are refused until
// the caller adds an authorization.
ZelvaneDeviceChallengeInput challengeInput(const std::string& purpose) {
  ZelvaneDeviceChallengeInput in;
  in.challengeId = kChallenge;
  in.purpose = purpose;
  in.userId = kUser;
  in.deviceId = kDevice;
  in.generation = 2;
  in.clientInstallId = kInstall;
  in.nonce = kNonce;
  in.expiresAtEpochSeconds = 1700000300;
  in.candidatePublicKeySha256Base64Url = zelvaneBodySha256Base64Url(bytesOf("key"));
  return in;
}

// Covers both extremes of the optional fields: all three set, then none. Each transcript has 14
// lines, because an unset field is written as "none" and its line is not left out.
TEST(DeviceChallenge, GoldenTranscripts) {
  auto in = challengeInput("issue_session");
  // issue_session wants the current device as its authorizer, so the id and generation repeat
  // those of challengeInput. It also allows a recovery authorization beside them, which lets one
  // transcript show all three optional lines filled.
  in.authorizingDeviceId = kDevice;
  in.authorizingDeviceGeneration = 2;
  in.recoveryAuthorizationId = kRecovery;
  EXPECT_EQ(textOf(zelvaneDeviceChallengeSigningInput(in)),
            "zelvane-device-challenge-v1\n"
            "id:66666666-6666-4666-8666-666666666666\n"
            "purpose:issue_session\n"
            "audience:zelvane-api\n"
            "user:33333333-3333-4333-8333-333333333333\n"
            "device:44444444-4444-4444-8444-444444444444\n"
            "authorizing-device:44444444-4444-4444-8444-444444444444\n"
            "authorizing-device-generation:2\n"
            "recovery-authorization:88888888-8888-4888-8888-888888888888\n"
            "generation:2\n"
            "client-install:55555555-5555-4555-8555-555555555555\n"
            "nonce:22222222-2222-4222-8222-222222222222\n"
            "expires-at:1700000300\n"
            "candidate-public-key-sha256:LHDhK3oGRvkiefQnx7OOczTY5Tic_xZ6HcMOc_gmtoM\n");
  EXPECT_EQ(textOf(zelvaneDeviceChallengeSigningInput(challengeInput("register_initial"))),
            "zelvane-device-challenge-v1\n"
            "id:66666666-6666-4666-8666-666666666666\n"
            "purpose:register_initial\n"
            "audience:zelvane-api\n"
            "user:33333333-3333-4333-8333-333333333333\n"
            "device:44444444-4444-4444-8444-444444444444\n"
            "authorizing-device:none\n"
            "authorizing-device-generation:none\n"
            "recovery-authorization:none\n"
            "generation:2\n"
            "client-install:55555555-5555-4555-8555-555555555555\n"
            "nonce:22222222-2222-4222-8222-222222222222\n"
            "expires-at:1700000300\n"
            "candidate-public-key-sha256:LHDhK3oGRvkiefQnx7OOczTY5Tic_xZ6HcMOc_gmtoM\n");
}

// Each purpose has its own rule. register_initial takes no authorization, pair_device an
// authorizing device alone, register_recovery a recovery authorization alone, and rebind exactly
// one of the two. issue_session, password_rekey and key_authority need the current device; of
// these, issue_session is shown to accept a recovery authorization as well, and password_rekey to
// refuse it.
TEST(DeviceChallenge, PurposeRules) {
  struct Case {
    const char* purpose;
    const char* authorizer;  // nullptr: none; "self": the current device
    // Kept apart from the authorizer so that a row can give one without the other, which must be
    // refused.
    std::optional<std::int64_t> authorizerGeneration;
    bool recovery;
    std::string text;  // empty: accepted
  };
  // The pair_device row with a generation but no device breaks two rules, and the expected text
  // shows that the pairing of id and generation is checked before the purpose's own rule. "self"
  // with generation 1 fails because challengeInput uses 2: the same device at another generation
  // does not count as current.
  const Case cases[] = {
      {"register_initial", nullptr, std::nullopt, false, ""},
      {"register_initial", nullptr, std::nullopt, true,
       "FormatException: register_initial must not include authorization bindings."},
      {"register_initial", kOtherDevice, 1, false,
       "FormatException: register_initial must not include authorization bindings."},
      {"pair_device", kOtherDevice, 5, false, ""},
      {"pair_device", nullptr, std::nullopt, false,
       "FormatException: pair_device requires only an authorizing device."},
      {"pair_device", kOtherDevice, 5, true, "FormatException: pair_device requires only an authorizing device."},
      {"pair_device", kOtherDevice, std::nullopt, false,
       "FormatException: Authorizing device id and generation must be provided together."},
      {"pair_device", nullptr, 5, false,
       "FormatException: Authorizing device id and generation must be provided together."},
      {"rebind", kOtherDevice, 1, false, ""},
      {"rebind", nullptr, std::nullopt, true, ""},
      {"rebind", kOtherDevice, 1, true, "FormatException: rebind requires exactly one authorization path."},
      {"rebind", nullptr, std::nullopt, false, "FormatException: rebind requires exactly one authorization path."},
      {"register_recovery", nullptr, std::nullopt, true, ""},
      {"register_recovery", kOtherDevice, 1, true,
       "FormatException: register_recovery requires only a recovery authorization."},
      {"register_recovery", nullptr, std::nullopt, false,
       "FormatException: register_recovery requires only a recovery authorization."},
      {"issue_session", "self", 2, false, ""},
      {"issue_session", "self", 2, true, ""},
      {"issue_session", "self", 1, false, "FormatException: issue_session requires the current device as authorizer."},
      {"issue_session", kOtherDevice, 2, false,
       "FormatException: issue_session requires the current device as authorizer."},
      {"password_rekey", "self", 2, false, ""},
      {"password_rekey", "self", 2, true, "FormatException: password_rekey requires the current device as authorizer."},
      {"key_authority", "self", 2, false, ""},
      {"key_authority", nullptr, std::nullopt, false,
       "FormatException: key_authority requires the current device as authorizer."},
      {"Issue_Session", "self", 2, false, "FormatException: Unsupported device challenge purpose: Issue_Session."},
      {"pair_device", kOtherDevice, 0, false,
       "Invalid argument(s) (authorizingDeviceGeneration): Authorizing device generation must be positive."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.purpose) + (c.authorizer ? " with authorizer" : "") + (c.recovery ? " recovery" : ""));
    auto in = challengeInput(c.purpose);
    // The std::string makes this a comparison of characters; two const char* would compare
    // addresses.
    if (c.authorizer) in.authorizingDeviceId = std::string(c.authorizer) == "self" ? kDevice : c.authorizer;
    // Assigned even without an authorizer, or the row that has just a generation would never reach
    // the pairing check.
    in.authorizingDeviceGeneration = c.authorizerGeneration;
    if (c.recovery) in.recoveryAuthorizationId = kRecovery;
    if (c.text.empty()) {
      // Acceptance is all that is checked here; the text itself is pinned by GoldenTranscripts.
      EXPECT_NO_THROW(zelvaneDeviceChallengeSigningInput(in));
    } else {
      // Expects the common exception type, because the table holds both format errors and an
      // argument error.
      expectFailure<ZelvaneException>([&] { zelvaneDeviceChallengeSigningInput(in); }, c.text);
    }
  }
}

TEST(DeviceChallenge, FieldChecks) {
  struct Case {
    const char* name;
    std::function<void(ZelvaneDeviceChallengeInput&)> change;
    std::string text;
  };
  // "abc" is well-formed base64url: 18 bits make 2 bytes, and the 2 spare bits of "c", value 28 or
  // 011100, are zero. It is refused because a digest needs 32 bytes.
  const Case cases[] = {
      {"challenge id", [](auto& in) { in.challengeId = "x"; },
       "FormatException: challengeId must be a canonical lowercase UUID."},
      {"install id", [](auto& in) { in.clientInstallId = "x"; },
       "FormatException: clientInstallId must be a canonical lowercase UUID."},
      {"recovery id",
       [](auto& in) {
         // register_initial refuses any recovery authorization. Under rebind one is allowed, so
         // the malformed id is the sole fault.
         in.purpose = "rebind";
         in.recoveryAuthorizationId = "x";
       },
       "FormatException: recoveryAuthorizationId must be a canonical lowercase UUID."},
      {"generation", [](auto& in) { in.generation = 0; },
       "Invalid argument(s) (generation): Device generation must be positive."},
      {"expiry", [](auto& in) { in.expiresAtEpochSeconds = -5; },
       "Invalid argument(s) (expiresAtEpochSeconds): Challenge expiry must be positive."},
      {"candidate digest", [](auto& in) { in.candidatePublicKeySha256Base64Url = "abc"; },
       "FormatException: candidatePublicKeySha256Base64Url must encode exactly 32 bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = challengeInput("register_initial");
    c.change(in);
    expectFailure<ZelvaneException>([&] { zelvaneDeviceChallengeSigningInput(in); }, c.text);
  }
}

}  // namespace
}  // namespace zelvane
