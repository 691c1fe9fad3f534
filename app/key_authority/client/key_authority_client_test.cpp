/*
 * Exercises the request proof, the posting path, the endpoint rule, the decoding of answers and
 * the check of server-authored bodies, all without a network. FixedClient joins a real client and
 * signer to a recording transport, a fixed clock and scripted random bytes, so transcript, headers
 * and nonce come out the same on every run. A post goes through the client's checks, then the
 * signer callback, then the transport, and the tests look at what each stage left behind. Refusals
 * are compared by their exact message, so changing a message in the client means changing it here
 * too.
 */
#include "app/key_authority/client/key_authority_client.h"

#include <gtest/gtest.h>

#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/sha256.h"
#include "app/core/secure_random_fake.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "tests/support/key_authority/key_authority_harness.h"

namespace zelvane {
namespace {

using namespace test;

// A transport that records the request and answers with a canned response.
class RecordingTransport final : public KeyAuthorityTransport {
 public:
  // The request is stored before the failure is thrown, so a test can inspect a request whose
  // sending failed. The stored copy shares the body buffer with the client: a wipe done after the
  // call shows up in `requests`.
  QCoro::Task<KeyAuthorityTransportResponse> post(KeyAuthorityTransportRequest request) override {
    requests.push_back(request);
    if (fail) throw HttpTransportException(HttpTransportException::Kind::connectionFailed, "refused");
    co_return answer;
  }
  std::vector<KeyAuthorityTransportRequest> requests;
  // postCanonicalBody returns the answer without judging it, so an empty object is enough for the
  // posting tests.
  KeyAuthorityTransportResponse answer{200, {{"content-type", "application/json"}}, bytesOf("{}")};
  bool fail = false;
};

// Implements both verifier interfaces so that one object can fill both constructor parameters of
// the client. It answers false for every receipt, so no receipt could be given out through this
// client.
class NeverVerifier final : public KeyAuthorityReceiptVerifier, public KeyAuthorityLifecycleReceiptVerifier {
 public:
  QCoro::Task<bool> verify(KeyAuthorityOperationReceipt) override { co_return false; }
  QCoro::Task<bool> verifyLifecycleReceipt(KeyAuthorityLifecycleReceipt) override { co_return false; }
};

// A client on a fixed clock and random source, signing with a fixed Ed25519 seed.
struct FixedClient {
  // The 16 bytes become the proof nonce in UUID form. Byte 6 turns from 06 into 46 (version 4) and
  // byte 8 from 08 into 88 (variant), which gives 00010203-0405-4607-8809-0a0b0c0d0e0f. Only one
  // block is pushed, enough for one signed request, so the tests build a new FixedClient for each
  // post that gets as far as signing.
  FixedClient() {
    random.push(Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    // The callback captures `this`, and the client holds references to members, so a FixedClient
    // must stay at the address where it was built.
    signer = std::make_unique<CallbackKeyAuthorityDeviceProofSigner>(
        kKaDeviceId, kKaDeviceGeneration,
        [this](std::shared_ptr<Bytes> transcript) -> QCoro::Task<std::string> {
          ++signatures;
          // Keeps the buffer itself alive, not a copy, so a test can look at it after the signer
          // has wiped it.
          signedBuffer = transcript;
          // The text has to be copied here, while the buffer still holds it; after the signature
          // is returned the buffer reads as zeros.
          signedText = textOf(*transcript);
          co_return base64UrlEncodeUnpadded(ed25519Sign(seed, *transcript));
        },
        clock, random);
    client =
        std::make_unique<KeyAuthorityClient>(kFakeKeyAuthorityEndpoint, transport, *signer, verifier, verifier, clock);
  }
  // Builds a post that passes the client's checks when the body has 1 to 65536 bytes. A test that
  // replaces the body afterwards must also recompute bodySha256, or the digest check fails first.
  KeyAuthorityCanonicalPost post(Bytes body) const {
    KeyAuthorityCanonicalPost p;
    p.action = "consume_factor_lease";
    p.authorityGeneration = 3;
    p.bearerToken = kKaBearer;
    // Must come before the next line, which moves the bytes out of `body`.
    p.bodySha256 = base64UrlEncodeUnpadded(sha256(body));
    p.body = std::move(body);
    p.clientInstallId = kKaInstallId;
    p.deviceId = kKaDeviceId;
    p.deviceGeneration = kKaDeviceGeneration;
    p.idempotencyKey = kKaIdempotencyKey;
    p.operationId = kKaOperationId;
    p.ownerId = kKaOwnerId;
    p.purpose = KeyAuthorityPurpose::liveFactor;
    return p;
  }
  // Drives the coroutine to its end on the calling thread, so an exception from the client, the
  // signer or the transport reaches the test's EXPECT_THROW or catch block.
  KeyAuthorityTransportResponse send(KeyAuthorityCanonicalPost p, KeyAuthorityPostOptions options = {}) {
    return runToCompletion(client->postCanonicalBody(std::move(p), std::move(options)));
  }

  // Members are destroyed in reverse order, so the client goes first, then the signer, and only
  // then the verifier, transport, random source and clock they refer to. Keep the referenced
  // objects declared above their users.
  FakeClock clock{UtcInstant::fromSeconds(kKaStart)};
  ScriptedSecureRandom random;
  Bytes seed = Bytes(32, 0x5a);
  RecordingTransport transport;
  NeverVerifier verifier;
  std::unique_ptr<CallbackKeyAuthorityDeviceProofSigner> signer;
  std::unique_ptr<KeyAuthorityClient> client;
  int signatures = 0;
  std::shared_ptr<Bytes> signedBuffer;
  std::string signedText;
};

TEST(KeyAuthorityCanonicalBodyTest, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  Json body = Json::object();
  body["version"] = "z7-key-authority-v1";
  // A C++ hex escape takes in every hex digit that follows it. Here \x01 ends at the slash and
  // \xa9 at the next backslash; putting a letter from a to f or a digit right after one would
  // change the character.
  body["text"] = std::string("a\x01/\"\\\xc3\xa9\n\t\x1f");
  body["count"] = 7;
  body["none"] = nullptr;
  EXPECT_EQ(writeJson(body),
            "{\"version\":\"z7-key-authority-v1\",\"text\":\"a\\u0001/\\\"\\\\\xc3\xa9\\n\\t\\u001f\",\"count\":7,"
            "\"none\":null}");
}

TEST(KeyAuthorityProofTest, PostsTheElevenHeadersAndTheProofOverTheGoldenTranscript) {
  FixedClient f;
  const Bytes body = bytesOf(R"({"version":"z7-key-authority-v1","action":"consume_factor_lease"})");
  const std::string digest = base64UrlEncodeUnpadded(sha256(body));
  f.send(f.post(body));
  // Written out by hand rather than built with the production function, so a change in line order,
  // labels or line ends is noticed. The bearer token enters only as its digest, and the last line
  // ends with a newline as well.
  const std::string transcript =
      "zelvane.z7.key-authority-request.ed25519.v1\n"
      "encoding:utf8-lf-fixed-v1\n"
      "audience:zelvane-key-authority\n"
      "method:POST\n"
      "path:/key-authority\n"
      "action:consume_factor_lease\n"
      "operation:7a000000-0000-4000-8000-000000000004\n"
      "idempotency:7a000000-0000-4000-8000-000000000005\n"
      "owner:7a000000-0000-4000-8000-000000000001\n"
      "device:7a000000-0000-4000-8000-000000000002\n"
      "client-install:7a000000-0000-4000-8000-000000000003\n"
      "device-generation:2\n"
      "authority-generation:3\n"
      "purpose:live-factor\n"
      "auth-token-sha256:" +
      base64UrlEncodeUnpadded(sha256(bytesOf("ka-session-token"))) +
      "\n"
      "body-sha256:" +
      digest +
      "\n"
      "timestamp:1772366400\n"
      "nonce:00010203-0405-4607-8809-0a0b0c0d0e0f\n";
  EXPECT_EQ(f.signedText, transcript);
  ASSERT_EQ(f.transport.requests.size(), 1u);
  const auto& request = f.transport.requests[0];
  EXPECT_EQ(request.url, kFakeKeyAuthorityEndpoint);
  // Compared as an ordered list, so the position of a header matters too. The signature entry is
  // taken from the request itself and therefore proves nothing here; the verification below covers
  // it. Taking it with back() relies on the signature being the last header.
  const HttpHeaders expected = {
      {"accept", "application/json"},
      {"authorization", "Bearer ka-session-token"},
      {"content-type", "application/json"},
      {"x-zelvane-proof-version", "v2"},
      {"x-zelvane-proof-algorithm", "ed25519"},
      {"x-zelvane-proof-key-id", kKaDeviceId},
      {"x-zelvane-proof-generation", "2"},
      {"x-zelvane-proof-created-at", "1772366400"},
      {"x-zelvane-proof-nonce", "00010203-0405-4607-8809-0a0b0c0d0e0f"},
      {"x-zelvane-proof-body-sha256", digest},
      {"x-zelvane-proof-signature", request.headers.back().second},
  };
  EXPECT_EQ(request.headers, expected);
  // Verifies against the handwritten transcript and the public key derived from the seed, which
  // ties the sent signature to the expected text.
  EXPECT_TRUE(ed25519Verify(ed25519PublicKey(f.seed), bytesOf(transcript),
                            *base64UrlDecodeCanonical(request.headers.back().second)));
  // zeroizeTransportBody is off by default, so the recorded body still holds the sent bytes.
  EXPECT_EQ(*request.body, body);
  // The signer's copy of the transcript is wiped once the signature is back.
  EXPECT_EQ(*f.signedBuffer, Bytes(transcript.size(), 0));
}

TEST(KeyAuthorityProofTest, ATerminalRetryAddsTheTwoRetryHeadersLast) {
  FixedClient f;
  KeyAuthorityPostOptions options;
  options.terminalRetryContextChallengeId = "7a000000-0000-4000-8000-0000000000aa";
  f.send(f.post(bytesOf("{}")), options);
  const auto& headers = f.transport.requests.at(0).headers;
  // The eleven usual headers plus two: the signature stays at index 10 and the retry headers take
  // 11 and 12.
  ASSERT_EQ(headers.size(), 13u);
  EXPECT_EQ(headers[10].first, "x-zelvane-proof-signature");
  EXPECT_EQ(headers[11],
            (std::pair<std::string, std::string>{"x-zelvane-z7-terminal-retry-mode", "pending_authority_receipt_v1"}));
  EXPECT_EQ(headers[12], (std::pair<std::string, std::string>{"x-zelvane-z7-terminal-context-challenge-id",
                                                              "7a000000-0000-4000-8000-0000000000aa"}));

  // The challenge id must be a lowercase UUID; the uppercase form is refused rather than
  // converted, and nothing is sent.
  FixedClient upper;
  KeyAuthorityPostOptions uppercase;
  uppercase.terminalRetryContextChallengeId = "7A000000-0000-4000-8000-0000000000AA";
  EXPECT_EQ(protocolFailureOf([&] { upper.send(upper.post(bytesOf("{}")), uppercase); }),
            "terminalRetryContextChallengeId is invalid.");
  EXPECT_TRUE(upper.transport.requests.empty());
}

TEST(KeyAuthorityProofTest, TranscriptOfAValidInputHasEighteenLines) {
  KeyAuthorityDeviceProofInput input;
  input.action = "advance_candidate";
  input.operationId = kKaOperationId;
  input.idempotencyKey = kKaIdempotencyKey;
  input.ownerId = kKaOwnerId;
  input.deviceId = kKaDeviceId;
  input.deviceGeneration = 1;
  input.clientInstallId = kKaInstallId;
  // Zero is allowed for the authority generation, while the device generation must be at least 1;
  // the cases below step just under both bounds.
  input.authorityGeneration = 0;
  input.purpose = KeyAuthorityPurpose::candidateLifecycle;
  input.bodySha256 = kaDigest("body");
  input.bearerTokenSha256 = kaDigest("token");
  // Nonce and time are plain arguments of this function, so no clock or random source is needed.
  // The operation id serves as the nonce because it has the required UUID form.
  const auto transcript = buildKeyAuthorityRequestProofTranscript(input, kKaOperationId, 5);
  EXPECT_EQ(std::count(transcript.begin(), transcript.end(), '\n'), 18);
  EXPECT_TRUE(transcript.ends_with(std::string("\nnonce:") + kKaOperationId + "\n"));

  struct Case {
    const char* name;
    std::function<void(KeyAuthorityDeviceProofInput&)> change;
    const char* message;
  };
  // Malformed ids and digests are reported by member name, other violations with the general
  // message. The two enrolment cases show that the pairing holds both ways: enroll_device is
  // refused with the heartbeat purpose, and the enrolment purpose is refused with
  // advance_candidate.
  const Case cases[] = {
      {"unknown action", [](auto& i) { i.action = "sign_anything"; }, "Key Authority protocol validation failed."},
      {"enrolment action, heartbeat purpose",
       [](auto& i) {
         i.action = "enroll_device";
         i.purpose = KeyAuthorityPurpose::heartbeat;
       },
       "Key Authority protocol validation failed."},
      {"enrolment purpose, other action", [](auto& i) { i.purpose = KeyAuthorityPurpose::deviceEnrollment; },
       "Key Authority protocol validation failed."},
      {"uppercase owner", [](auto& i) { i.ownerId = "7A000000-0000-4000-8000-000000000001"; }, "ownerId is invalid."},
      {"device generation 0", [](auto& i) { i.deviceGeneration = 0; }, "Key Authority protocol validation failed."},
      {"authority generation -1", [](auto& i) { i.authorityGeneration = -1; },
       "Key Authority protocol validation failed."},
      {"body digest", [](auto& i) { i.bodySha256 += "="; }, "bodySha256 is invalid."},
      {"token digest", [](auto& i) { i.bearerTokenSha256 = "x"; }, "bearerTokenSha256 is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes a new copy, so it breaks one rule and leaves `input` valid for the checks
    // after the loop.
    auto changed = input;
    c.change(changed);
    EXPECT_EQ(protocolFailureOf([&] { buildKeyAuthorityRequestProofTranscript(changed, kKaOperationId, 5); }),
              c.message);
  }
  EXPECT_EQ(protocolFailureOf([&] { buildKeyAuthorityRequestProofTranscript(input, "nonce", 5); }),
            "nonce is invalid.");
  EXPECT_EQ(protocolFailureOf([&] { buildKeyAuthorityRequestProofTranscript(input, kKaOperationId, 0); }),
            "Key Authority protocol validation failed.");
}

TEST(KeyAuthorityProofTest, SignerRefusesShortSignaturesAndOtherGenerationsAndWipesItsBuffer) {
  FakeClock clock(UtcInstant::fromSeconds(kKaStart));
  SystemSecureRandom random;
  std::shared_ptr<Bytes> seen;
  CallbackKeyAuthorityDeviceProofSigner signer(
      kKaDeviceId, 3,
      [&seen](std::shared_ptr<Bytes> transcript) -> QCoro::Task<std::string> {
        seen = transcript;
        // Well-formed base64url, but 63 bytes where an Ed25519 signature has 64, so only the
        // length can cause the refusal.
        co_return base64UrlEncodeUnpadded(Bytes(63, 1));
      },
      clock, random);
  KeyAuthorityDeviceProofInput input;
  input.action = "advance_candidate";
  input.operationId = kKaOperationId;
  input.idempotencyKey = kKaIdempotencyKey;
  input.ownerId = kKaOwnerId;
  input.deviceId = kKaDeviceId;
  input.deviceGeneration = 3;
  input.clientInstallId = kKaInstallId;
  input.purpose = KeyAuthorityPurpose::candidateLifecycle;
  input.bodySha256 = kaDigest("body");
  input.bearerTokenSha256 = kaDigest("token");
  EXPECT_EQ(protocolFailureOf([&] { runToCompletion(signer.sign(input)); }), "requestProofSignature is invalid.");
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->empty());
  // The wipe also happens when the signature is refused. The buffer keeps its length, hence the
  // comparison with as many zeros.
  EXPECT_EQ(*seen, Bytes(seen->size(), 0));
  // The signer was built for generation 3. `seen` is cleared first, so its staying null shows that
  // the mismatch is found before the callback gets a transcript.
  input.deviceGeneration = 4;
  seen.reset();
  EXPECT_EQ(protocolFailureOf([&] { runToCompletion(signer.sign(input)); }),
            "Key Authority protocol validation failed.");
  EXPECT_FALSE(seen);
  // The key id is checked in the constructor, so the null callback is never called.
  EXPECT_EQ(protocolFailureOf([&] { CallbackKeyAuthorityDeviceProofSigner("KEY", 1, nullptr, clock, random); }),
            "keyId is invalid.");
}

TEST(KeyAuthorityProofTest, ProofTimeMustLieWithin300SecondsOfNow) {
  KeyAuthorityDeviceProof proof{
      kKaDeviceId, 2, kKaStart, kKaOperationId, kaDigest("b"), base64UrlEncodeUnpadded(Bytes(64, 1))};
  const auto now = UtcInstant::fromSeconds(kKaStart);
  // The limit is inclusive and the same in both directions: 300 seconds early or late passes, 301
  // fails in the loop below.
  for (std::int64_t skew : {300, -300, 0}) {
    SCOPED_TRACE(skew);
    auto p = proof;
    p.createdAt = kKaStart + skew;
    EXPECT_NO_THROW(validateKeyAuthorityDeviceProof(p, kaDigest("b"), 2, kKaDeviceId, now));
  }
  for (std::int64_t skew : {301, -301}) {
    SCOPED_TRACE(skew);
    auto p = proof;
    p.createdAt = kKaStart + skew;
    EXPECT_EQ(protocolFailureOf([&] { validateKeyAuthorityDeviceProof(p, kaDigest("b"), 2, kKaDeviceId, now); }),
              "Key Authority protocol validation failed.");
  }
  // The proof itself is well formed, but it carries generation 2 while the caller expects 3.
  EXPECT_EQ(protocolFailureOf([&] { validateKeyAuthorityDeviceProof(proof, kaDigest("b"), 3, kKaDeviceId, now); }),
            "Key Authority protocol validation failed.");
  auto badSignature = proof;
  badSignature.signature = base64UrlEncodeUnpadded(Bytes(63, 1));
  EXPECT_EQ(
      protocolFailureOf([&] { validateKeyAuthorityDeviceProof(badSignature, kaDigest("b"), 2, kKaDeviceId, now); }),
      "proof.signature is invalid.");
}

TEST(KeyAuthorityClientTest, EndpointRule) {
  struct Case {
    const char* endpoint;
    bool valid;
  };
  // The scheme is matched without regard to case, but the last path segment must match exactly: a
  // trailing slash leaves it empty and "key-authorityx" is another name. Plain http to a loopback
  // host has no row because its result depends on the build kind.
  const Case cases[] = {
      {"https://ka.example/functions/v1/key-authority", true},
      {"HTTPS://ka.example/key-authority", true},
      {"https://ka.example/functions/v1/key-authority/", false},
      {"https://ka.example/functions/v1/key-authority#x", false},
      {"https://user@ka.example/key-authority", false},
      {"https://ka.example/key-authority?x=1", false},
      {"https:///key-authority", false},
      {"http://ka.example/key-authority", false},
      {"https://ka.example/key-authorityx", false},
      {"https://ka.example", false},
      {"/key-authority", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(isValidKeyAuthorityEndpoint(c.endpoint), c.valid);
  }
  FixedClient f;
  // The constructor applies the same rule, so a client with a refused endpoint never comes into
  // being.
  EXPECT_EQ(protocolFailureOf([&] {
              KeyAuthorityClient("http://ka.example/key-authority", f.transport, *f.signer, f.verifier, f.verifier,
                                 f.clock);
            }),
            "Key Authority endpoint configuration is invalid.");
}

TEST(KeyAuthorityClientTest, PostingRefusalsReachNoSigner) {
  struct Case {
    const char* name;
    std::function<void(KeyAuthorityCanonicalPost&)> change;
    const char* message;
  };
  // The empty and the oversized body carry their correct digests, so the size rule alone refuses
  // them. A well-formed digest of other bytes fails as a body error, while one with padding fails
  // earlier as a malformed member.
  const Case cases[] = {
      {"token with a space", [](auto& p) { p.bearerToken = "ka session"; },
       "Key Authority protocol validation failed."},
      {"token with a newline", [](auto& p) { p.bearerToken = "ka-session\n"; },
       "Key Authority protocol validation failed."},
      {"empty token", [](auto& p) { p.bearerToken = ""; }, "Key Authority protocol validation failed."},
      {"empty body",
       [](auto& p) {
         p.body = {};
         p.bodySha256 = base64UrlEncodeUnpadded(sha256(Bytes{}));
       },
       "Canonical Key Authority request body is invalid."},
      {"65537 bytes",
       [](auto& p) {
         p.body = Bytes(65537, 'a');
         p.bodySha256 = base64UrlEncodeUnpadded(sha256(p.body));
       },
       "Canonical Key Authority request body is invalid."},
      {"digest of other bytes", [](auto& p) { p.bodySha256 = kaDigest("other"); },
       "Canonical Key Authority request body is invalid."},
      {"digest with =", [](auto& p) { p.bodySha256 += "="; }, "bodySha256 is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client per case starts the signature count and the request list at zero.
    FixedClient f;
    auto p = f.post(bytesOf("{}"));
    c.change(p);
    EXPECT_EQ(protocolFailureOf([&] { f.send(std::move(p)); }), c.message);
    EXPECT_EQ(f.signatures, 0);
    EXPECT_TRUE(f.transport.requests.empty());
  }
  FixedClient f;
  // The largest accepted size, one byte less than the refused case above. The bytes are not JSON,
  // which shows that posting checks size and digest but does not parse the body.
  auto p = f.post(Bytes(65536, 'a'));
  EXPECT_NO_THROW(f.send(std::move(p)));
  EXPECT_EQ(f.transport.requests.size(), 1u);
}

TEST(KeyAuthorityClientTest, CancellationAndBeforeTransportStopTheRequest) {
  FixedClient f;
  int checks = 0;
  KeyAuthorityPostOptions options;
  // The check runs once before signing and once before sending. Throwing on the second call stands
  // for work cancelled while the signature was being made: one signature exists, but no request
  // leaves.
  options.checkNotCancelled = [&checks] {
    if (++checks == 2) throw StateError("superseded");
  };
  EXPECT_THROW(f.send(f.post(bytesOf("{}")), options), StateError);
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(f.signatures, 1);
  EXPECT_TRUE(f.transport.requests.empty());

  FixedClient g;
  KeyAuthorityPostOptions before;
  before.beforeTransport = [] { throw StateError("stop"); };
  // The caller's own exception comes through with its type unchanged, not wrapped as a transport
  // failure.
  EXPECT_THROW(g.send(g.post(bytesOf("{}")), before), StateError);
  EXPECT_TRUE(g.transport.requests.empty());
}

TEST(KeyAuthorityClientTest, ATransportFailureHasNoStatusAndTheTransportCopyIsWipedWhenAsked) {
  // The wipe must happen whether the transport answers or throws, so both outcomes run through the
  // same final check.
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    FixedClient f;
    f.transport.fail = fail;
    KeyAuthorityPostOptions options;
    options.zeroizeTransportBody = true;
    const Bytes body = bytesOf(R"({"secret":"c2hhcmU"})");
    if (fail) {
      try {
        f.send(f.post(body), options);
        ADD_FAILURE() << "no failure";
      } catch (const KeyAuthorityTransportException& error) {
        // Without an answer there is neither a status nor an error code, and the text leaves out
        // the transport's own "refused".
        EXPECT_FALSE(error.statusCode());
        EXPECT_FALSE(error.errorCode());
        EXPECT_EQ(error.text(), "KeyAuthorityTransportException: request failed.");
      }
    } else {
      f.send(f.post(body), options);
    }
    ASSERT_EQ(f.transport.requests.size(), 1u);
    EXPECT_EQ(*f.transport.requests[0].body, Bytes(body.size(), 0));
  }
  FixedClient kept;
  kept.send(kept.post(bytesOf("{}")));
  EXPECT_EQ(*kept.transport.requests[0].body, bytesOf("{}"));
}

TEST(KeyAuthorityClientTest, ErrorCodeExtraction) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> code;
  };
  // The unpadded conflict body is 34 bytes long. Spaces before the closing brace bring it to 257
  // or 256 bytes and keep it valid JSON, so the size limit alone separates the two results.
  const Case cases[] = {
      {"conflict", R"({"error":"key_authority_conflict"})", "key_authority_conflict"},
      {"second member", R"({"error":"key_authority_conflict","x":1})", std::nullopt},
      {"uppercase", R"({"error":"Key_authority_conflict"})", std::nullopt},
      {"257 bytes", R"({"error":"key_authority_conflict")" + std::string(257 - 34, ' ') + "}", std::nullopt},
      {"256 bytes", R"({"error":"key_authority_conflict")" + std::string(256 - 34, ' ') + "}",
       "key_authority_conflict"},
      {"not json", "oops", std::nullopt},
      {"number", R"({"error":7})", std::nullopt},
      {"65 letters", R"({"error":")" + std::string(65, 'a') + "\"}", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The response has no headers: reading the error code does not depend on a content type.
    KeyAuthorityTransportResponse response{500, {}, bytesOf(c.body)};
    EXPECT_EQ(keyAuthorityErrorCode(response), c.code);
    // An unreadable error body does not hide the failure: the exception carries the status in
    // every case and a code only where one was found.
    try {
      decodeKeyAuthoritySuccessfulResponse(response);
      ADD_FAILURE() << "decoded";
    } catch (const KeyAuthorityTransportException& error) {
      EXPECT_EQ(error.statusCode(), 500);
      EXPECT_EQ(error.errorCode(), c.code);
      EXPECT_EQ(error.text(), "KeyAuthorityTransportException: HTTP 500.");
    }
  }
}

TEST(KeyAuthorityClientTest, SuccessDecoding) {
  struct Case {
    const char* name;
    HttpHeaders headers;
    std::string body;
    bool ok;
  };
  // Header name and media type ignore case, and a charset parameter is accepted. A repeated member
  // is refused instead of letting one value win. In the last row the frame around the x characters
  // takes 8 bytes, so the body is valid JSON of exactly 65537 bytes and fails by size.
  const Case cases[] = {
      {"mixed case", {{"Content-TYPE", "Application/JSON; charset=UTF-8"}}, "{}", true},
      {"first content type counts",
       {{"x", "y"}, {"content-type", "application/json"}, {"content-type", "text/plain"}},
       "{}",
       true},
      {"plain text", {{"content-type", "text/plain"}}, "{}", false},
      {"no content type", {}, "{}", false},
      {"array", {{"content-type", "application/json"}}, "[]", false},
      {"empty", {{"content-type", "application/json"}}, "", false},
      {"invalid utf-8", {{"content-type", "application/json"}}, "{\"a\":\"\xff\"}", false},
      {"repeated member", {{"content-type", "application/json"}}, R"({"a":1,"a":2})", false},
      {"65537 bytes", {{"content-type", "application/json"}}, "{\"a\":\"" + std::string(65537 - 8, 'x') + "\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyAuthorityTransportResponse response{200, c.headers, bytesOf(c.body)};
    if (c.ok) {
      EXPECT_TRUE(decodeKeyAuthoritySuccessfulResponse(response).is_object());
    } else {
      EXPECT_EQ(protocolFailureOf([&] { decodeKeyAuthoritySuccessfulResponse(response); }),
                "Key Authority protocol validation failed.");
    }
  }
}

// The binding-form check of server-authored onboarding bodies.
TEST(KeyAuthorityClientTest, BindingFormBodies) {
  Json authorization = Json::object();
  authorization["owner_id"] = kKaOwnerId;
  authorization["operation_id"] = kKaOperationId;
  // The binding is a copy of the authorization's members without the body digest, since a body
  // cannot contain its own digest.
  auto bodyFor = [](const Json& binding, const char* policy, Json email) {
    Json b = Json::object();
    b["version"] = "z7-key-authority-v1";
    b["action"] = "abandon_onboarding_candidate";
    b["binding"] = binding;
    b["step_up_policy"] = policy;
    b["email_confirmed_at"] = email;
    return bytesOf(writeJson(b));
  };
  const std::string L = "Onboarding abandonment";
  // `auth` is taken by value, so the digest added here does not leak into the next case. The
  // digest always matches the body, which leaves the body's content as the cause of any refusal.
  // `size` is the number of members the binding should have.
  auto check = [&](const Bytes& body, Json auth, std::size_t size = 2) {
    const auto digest = base64UrlEncodeUnpadded(sha256(body));
    auth["abandonment_body_sha256"] = digest;
    return protocolFailureOf([&] {
      requireOnboardingCanonicalBody("abandon_onboarding_candidate", auth, body, "abandonment_body_sha256", digest, L,
                                     size);
    });
  };
  EXPECT_EQ(check(bodyFor(authorization, "mfa-aal2", nullptr), authorization), "no failure");
  // The policy decides the email time: mfa-aal2 goes with null, the device-email policies need a
  // number of seconds.
  EXPECT_EQ(check(bodyFor(authorization, "device-email-recent", 1772366400), authorization), "no failure");
  Json changed = authorization;
  changed["owner_id"] = kKaDeviceId;
  EXPECT_EQ(check(bodyFor(changed, "mfa-aal2", nullptr), authorization), L + " canonical binding changed.");
  // Passing 3 makes the member count agree, so the refusal comes from the extra digest member and
  // not from the count.
  Json withDigest = authorization;
  withDigest["abandonment_body_sha256"] = kaDigest("x");
  EXPECT_EQ(check(bodyFor(withDigest, "mfa-aal2", nullptr), authorization, 3), L + " canonical binding changed.");
  // Wrong pairings of policy and time: a time where null is required, an eleven-digit number that
  // is out of range, and null where a time is required.
  EXPECT_EQ(check(bodyFor(authorization, "mfa-aal2", 5), authorization), L + " step-up policy is invalid.");
  EXPECT_EQ(check(bodyFor(authorization, "device-email-chain", 10000000000), authorization),
            L + " step-up policy is invalid.");
  EXPECT_EQ(check(bodyFor(authorization, "device-email-chain", nullptr), authorization),
            L + " step-up policy is invalid.");
  // Both bodies have matching digests but are no JSON object in valid UTF-8, so they fail before
  // binding or policy is looked at.
  EXPECT_EQ(check(bytesOf("[1]"), authorization), L + " canonical authorization is invalid.");
  EXPECT_EQ(check(bytesOf("{\"a\":\"\xff\"}"), authorization), L + " canonical authorization is invalid.");
  // A digest that names other bytes.
  const Bytes body = bodyFor(authorization, "mfa-aal2", nullptr);
  // Here the authorization and the argument agree with each other, but not with the body. The
  // function is called directly because `check` would fill in the right digest.
  Json auth = authorization;
  auth["abandonment_body_sha256"] = kaDigest("other");
  EXPECT_EQ(protocolFailureOf([&] {
              requireOnboardingCanonicalBody("abandon_onboarding_candidate", auth, body, "abandonment_body_sha256",
                                             kaDigest("other"), L, 2);
            }),
            L + " canonical authorization is invalid.");
}

}  // namespace
}  // namespace zelvane
