// Abandoning an interrupted onboarding, on virtual time: the app server and
// the Key Authority are scripted here from literal records, the Key Authority
// client is the real one. The authorization, the binding check, the Key
// Authority post with its retries, the finalize with its retries, the exact
// receipt comparison, the session checks and the wipe of the body copy.
#include "app/key_authority/onboarding/z7_onboarding_abandonment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/key_authority/key_authority_harness.h"
#include "tests/support/key_authority/key_authority_test_helpers.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::failureTextOf;
using test::kKaDeviceGeneration;
using test::kKaDeviceId;
using test::kKaIdempotencyKey;
using test::kKaInstallId;
using test::kKaOperationId;
using test::kKaOwnerId;

constexpr char kChallenge[] = "7b000000-0000-4000-8000-0000000000c1";
constexpr char kAbandonedDevice[] = "7b000000-0000-4000-8000-0000000000d1";
constexpr char kAbandonedInstall[] = "7b000000-0000-4000-8000-0000000000d2";
constexpr char kCandidateOwnerKey[] = "7b000000-0000-4000-8000-0000000000e1";
// Stands for a foreign owner, operation or idempotency key. It differs from every id that
// bindingWithoutDigest() writes, so putting it on one side makes exactly that one comparison fail.
constexpr char kOther[] = "7b000000-0000-4000-8000-0000000000ff";
constexpr char kSessionToken[] = "z1-session-token";
constexpr char kStepUpToken[] = "step-up-access-token";
// The head revision the caller expects. abandonmentFor() answers with kRevision + 1, here 5, and
// kAuthorizeLine spells the 4 out as text, so the two change together.
constexpr std::int64_t kRevision = 4;

// SHA-256 of the text's bytes as unpadded base64url: 32 bytes give 43 characters. The fakes use it
// for every digest they write, so a digest in a scripted answer agrees with the text it was
// computed from.
std::string digestOf(const std::string& text) { return base64UrlEncodeUnpadded(sha256(bytesOf(text))); }

// The binding the server issues, without its body digest.
Json bindingWithoutDigest(const std::string& owner = kKaOwnerId) {
  // Eleven members; the abandonment body digest is the twelfth. It can't be inside the binding
  // that goes into the body, because it is the digest of that very body.
  Json b = Json::object();
  b["owner_id"] = owner;
  b["operation_id"] = kKaOperationId;
  b["idempotency_key"] = kKaIdempotencyKey;
  b["abandoned_device_id"] = kAbandonedDevice;
  b["abandoned_device_generation"] = 1;
  b["abandoned_client_install_id"] = kAbandonedInstall;
  b["original_body_sha256"] = digestOf("original reserve body");
  b["device_id"] = kKaDeviceId;
  b["device_generation"] = kKaDeviceGeneration;
  b["client_install_id"] = kKaInstallId;
  b["authorization_challenge_id"] = kChallenge;
  return b;
}

// The server-authored Key Authority body for a binding.
std::string bodyFor(const Json& binding) {
  // The text is joined by hand, so the outer members keep this order whatever the JSON writer
  // does. Tests compare posted bodies with this string byte for byte, and the digests are taken
  // over the same bytes, so even a changed space would alter both.
  return R"({"version":"z7-key-authority-v1","action":"abandon_onboarding_candidate","binding":)" + writeJson(binding) +
         R"(,"step_up_policy":"mfa-aal2","email_confirmed_at":null})";
}

// The app server's authorization answer for a binding without its digest.
Json authorizationFor(const Json& bindingWithoutItsDigest) {
  // The order matters: the body is rendered from the binding without its digest, and the digest of
  // that text is then added to a copy. The same digest also goes beside the encoded body, so the
  // two places agree even when a test has changed or removed a binding member first.
  const std::string body = bodyFor(bindingWithoutItsDigest);
  Json full = bindingWithoutItsDigest;
  full["abandonment_body_sha256"] = digestOf(body);
  Json request = Json::object();
  request["body_base64url"] = base64UrlEncodeUnpadded(bytesOf(body));
  request["body_sha256"] = digestOf(body);
  Json answer = Json::object();
  answer["version"] = "z7-onboarding-abandonment-authorization-v1";
  answer["binding"] = full;
  answer["key_authority_request"] = request;
  return answer;
}

// The app server's record of the abandonment committed with `receipt`.
Json abandonmentFor(const Json& receipt) {
  Json answer = Json::object();
  answer["version"] = "z7-onboarding-abandonment-v1";
  answer["state"] = "ABANDONED";
  answer["operation_id"] = receipt.at("payload").at("operation_id");
  answer["outcome"] = "PRECOMMIT_ABORTED";
  // Rebuilds the binding from the receipt instead of taking it as an argument. receiptFor() adds
  // five members to the binding to make its payload; erasing those five leaves the twelve-member
  // binding, digest included. A member added to the payload there must be erased here too.
  Json binding = receipt.at("payload");
  for (const char* key : {"version", "action", "outcome", "abandoned_at", "key_version"}) binding.erase(key);
  answer["binding"] = binding;
  answer["receipt"] = receipt;
  answer["head_revision"] = kRevision + 1;
  answer["candidate_owner_key_id"] = kCandidateOwnerKey;
  answer["replayed"] = false;
  return answer;
}

// The Key Authority's receipt for a binding with its digest.
Json receiptFor(const Json& binding, const std::string& signatureLabel = "ka") {
  // Every value is fixed or derived from the arguments, including the time, so two calls with the
  // same binding and label give equal receipts. Tests rely on this to rebuild the expected
  // receipt. The label affects the signature alone; the payload and its digest stay the same.
  Json payload = binding;
  payload["version"] = "z7-onboarding-abandonment-receipt-v1";
  payload["action"] = "abandon_onboarding_candidate";
  payload["outcome"] = "PRECOMMIT_ABORTED";
  payload["abandoned_at"] = 1772366460;
  payload["key_version"] = 1;
  Json receipt = Json::object();
  receipt["payload"] = payload;
  receipt["payloadSha256"] = digestOf(writeJson(payload));
  // 64 signature bytes: two digests of the label.
  Bytes signature = sha256(bytesOf(signatureLabel));
  const Bytes second = sha256(bytesOf(signatureLabel + "2"));
  signature.insert(signature.end(), second.begin(), second.end());
  receipt["signature"] = base64UrlEncodeUnpadded(signature);
  return receipt;
}

// The Key Authority, scripted: each post answers the next queued status (an
// empty queue answers 200 with the receipt of the posted binding).
class ScriptedKeyAuthority final : public KeyAuthorityTransport {
 public:
  // Keeps a reference, so the scheduler has to outlive this object. The scheduler's virtual clock
  // is what makes a delay of several minutes cost no real time.
  explicit ScriptedKeyAuthority(VirtualScheduler& scheduler) : scheduler_(scheduler) {}
  QCoro::Task<KeyAuthorityTransportResponse> post(KeyAuthorityTransportRequest request) override {
    // Recorded before the delay and before a status is chosen, so refused posts count as well. The
    // size of `bodies` is therefore the number of attempts.
    bodies.push_back(textOf(*request.body));
    for (const auto& [name, value] : request.headers) {
      std::string lower = name;
      // HTTP header names are case-insensitive, so the name is lowered before it is compared. The
      // lambda takes an unsigned char because std::tolower is undefined for negative values other
      // than EOF.
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower == "authorization") bearers.push_back(value);
    }
    // Applies to each post, not just the first, and passes before the answer is picked. With delay
    // 478 s and one retry after 1 s, the second answer comes at 478 + 1 + 478 = 957 s.
    if (delay.count() > 0) co_await scheduler_.sleepFor(delay);
    KeyAuthorityTransportResponse response;
    response.headers = {{"Content-Type", "application/json"}};
    // One queued status is used up per post. With {500, 502} the first two posts fail and the
    // third finds the queue empty and succeeds.
    if (!statuses.empty()) {
      response.statusCode = statuses.front();
      statuses.pop_front();
      response.body = bytesOf(R"({"error":"unavailable"})");
      co_return response;
    }
    // The body is read again after any delay, so its bytes must still be intact while the post is
    // pending; a copy wiped too early would no longer parse here.
    const Json posted = parseJsonObject(textOf(*request.body), "posted");
    Json binding = posted.at("binding");
    // The digest is taken from the bytes that arrived, not from a constant, so the receipt speaks
    // for what was really posted.
    binding["abandonment_body_sha256"] = digestOf(textOf(*request.body));
    Json answer = Json::object();
    answer["version"] = "z7-key-authority-v1";
    answer["action"] = "abandon_onboarding_candidate";
    answer["receipt"] = receiptFor(binding);
    response.statusCode = 200;
    response.body = bytesOf(writeJson(answer));
    co_return response;
  }
  std::deque<int> statuses;
  Duration delay{0};
  std::vector<std::string> bodies;
  std::vector<std::string> bearers;

 private:
  VirtualScheduler& scheduler_;
};

// The app server, scripted: the challenge of the chain asked for, the
// authorization of `binding`, and the finalize of the receipt it is given
// (or of `committedReceipt` when set).
class ScriptedAbandonmentServer final : public test::UnusedZ7AppServer, public Z7OnboardingAbandonmentApi {
 public:
  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain> chain, std::string, std::optional<std::string>,
      std::string) override {
    log.push_back("challenge");
    // Stored as received, including an absent chain, so a test can tell a missing chain from a
    // wrong one.
    chains.push_back(chain);
    test::DeviceChallengeFields fields;
    fields.challengeId = kChallenge;
    fields.purpose = "key_authority";
    fields.extended = true;
    fields.emailConfirmationRequired = emailRequired;
    co_return ZelvaneDeviceAuthorizationChallenge::fromJson(test::signedDeviceChallengeJson(fields));
  }
  QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge, std::string) override {
    // 64 bytes encode to 86 unpadded base64url characters: 21 groups of three give 84, and the one
    // byte left over gives 2. That is the 86 at the end of the expected authorize lines.
    co_return base64UrlEncodeUnpadded(Bytes(64, 0x52));
  }
  QCoro::Task<ZelvaneZ7OnboardingAbandonmentAuthorization> authorizeZ7OnboardingAbandonment(
      std::string authorizationSignature, std::string challengeId, std::optional<std::string> emailOtp,
      std::int64_t expectedRevision, std::string operationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override {
    // One line per call with the arguments in a fixed order, so a test can check the whole call
    // with one string comparison. Absent optionals get the visible marks "-" and "no-code", and
    // the signature is logged by its length.
    log.push_back("authorize " + challengeId + " " + std::to_string(expectedRevision) + " " + operationId + " " +
                  sessionToken + " " + stepUpAccessToken.value_or("-") + " " + userId + " " +
                  emailOtp.value_or("no-code") + " " + std::to_string(authorizationSignature.size()));
    // Built at call time from the `binding` member, so a test changes the member before it starts
    // the flow. The arguments of the call don't influence the answer, which lets a test make the
    // request and the binding disagree.
    const Json answer = authorizationFor(binding);
    co_return ZelvaneZ7OnboardingAbandonmentAuthorization::fromJson(answer);
  }
  QCoro::Task<ZelvaneZ7OnboardingAbandonment> finalizeZ7OnboardingAbandonment(
      std::string authorizationChallengeId, Json receipt, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override {
    log.push_back("finalize " + authorizationChallengeId + " " + sessionToken + " " + stepUpAccessToken.value_or("-") +
                  " " + userId);
    // Recorded before a scripted failure is thrown, so the size counts attempts and a test can
    // compare the receipts of successive tries.
    finalizedReceipts.push_back(receipt);
    if (!finalizeStatuses.empty()) {
      const int status = finalizeStatuses.front();
      finalizeStatuses.pop_front();
      // Thrown inside a coroutine, so the exception is kept in the task and reaches the caller
      // when it awaits the result.
      throw ZelvaneApiException(status, "HTTP " + std::to_string(status),
                                "/key-authority/onboarding-abandonments/finalize");
    }
    const Json answer = abandonmentFor(committedReceipt ? *committedReceipt : receipt);
    co_return ZelvaneZ7OnboardingAbandonment::fromJson(answer);
  }

  Json binding = bindingWithoutDigest();
  bool emailRequired = false;
  // When set, the server claims to have committed this receipt instead of the one it was handed;
  // `finalizedReceipts` still records what was handed over.
  std::optional<Json> committedReceipt;
  std::deque<int> finalizeStatuses;
  std::vector<std::string> log;
  std::vector<std::optional<ZelvaneKeyAuthorityAccessChain>> chains;
  std::vector<Json> finalizedReceipts;
};

// Wires the real callbacks and the real Key Authority client to the scripted servers. Members are
// initialized in declaration order and later initializers use earlier ones: the harness comes
// first, then the servers, the client and the callbacks. Two lambdas capture `this`, so a fixture
// must stay where it was built.
struct Fixture {
  test::KeyAuthorityHarness h;
  std::shared_ptr<ScriptedAbandonmentServer> server = std::make_shared<ScriptedAbandonmentServer>();
  std::shared_ptr<ScriptedKeyAuthority> keyAuthority = std::make_shared<ScriptedKeyAuthority>(h.scheduler);
  std::shared_ptr<KeyAuthorityClient> client = std::make_shared<KeyAuthorityClient>(
      test::kFakeKeyAuthorityEndpoint, *keyAuthority, *h.signer, h.receiptKey, h.receiptKey, h.scheduler.clock());
  std::vector<Bytes> inspectedCopies;
  std::shared_ptr<Z7OnboardingAbandonmentCallbacks> callbacks = Z7OnboardingAbandonmentCallbacks::create(
      server, server, client, h.scheduler.clock(), h.scheduler,
      {.bodyCopyInspector = [this](ByteView copy) { inspectedCopies.emplace_back(copy.begin(), copy.end()); }});
  int sessionChecks = 0;
  // The session is lost at this check (1-based); never when 0.
  int sessionLostAt = 0;
  // What the caller asks for. The server's binding holds its own values, so changing one of these
  // alone creates a mismatch from the caller's side.
  std::string idempotencyKey = kKaIdempotencyKey;
  std::string operationId = kKaOperationId;
  // Empty unless a test sets it, which stands for a caller that can't ask the owner for an email
  // code.
  ZelvaneEmailOtpResolver resolver;

  QCoro::Task<ZelvaneZ7OnboardingAbandonment> abandon() {
    Z7RequireCurrentSession check = [this] {
      // Counts first and compares afterwards, so the first check is number 1 and a `sessionLostAt`
      // of 0 can never match.
      ++sessionChecks;
      if (sessionChecks == sessionLostAt) throw StateError("The session changed.");
    };
    return callbacks->abandonInterruptedOnboarding(resolver, kRevision, idempotencyKey, operationId, check,
                                                   kSessionToken, std::string(kStepUpToken), kKaOwnerId);
  }
  // Runs the flow on virtual time and turns its end into text: "no failure" on success, otherwise
  // the failure's kind and message. The result of a successful run is dropped, so a test that
  // needs it runs abandon() itself.
  std::string outcome() {
    return failureTextOf([&] { h.scheduler.runTaskUntilIdle(abandon()); });
  }
  bool copyZeroed() const {
    // Requires exactly one inspected copy and at least one byte in it. Without the emptiness check
    // std::all_of would return true for an empty copy and prove nothing.
    return inspectedCopies.size() == 1 && !inspectedCopies[0].empty() &&
           std::all_of(inspectedCopies[0].begin(), inspectedCopies[0].end(), [](std::uint8_t b) { return b == 0; });
  }
  // The body for the unchanged default binding; it doesn't follow changes a test makes to
  // `server->binding`.
  std::string body() const { return bodyFor(bindingWithoutDigest()); }
};

// The expected log line when no email code is involved: revision 4, "no-code" for the absent code
// and 86 for the signature length. The fields must keep the order used in
// authorizeZ7OnboardingAbandonment().
const std::string kAuthorizeLine = std::string("authorize ") + kChallenge + " 4 " + kKaOperationId + " " +
                                   kSessionToken + " " + kStepUpToken + " " + kKaOwnerId + " no-code 86";
const std::string kFinalizeLine =
    std::string("finalize ") + kChallenge + " " + kSessionToken + " " + kStepUpToken + " " + kKaOwnerId;

TEST(Z7OnboardingAbandonment, AbandonsAtTheKeyAuthorityAndCommitsItsExactReceipt) {
  Fixture f;
  const auto abandonment = f.h.scheduler.runTaskUntilIdle(f.abandon());
  EXPECT_EQ(abandonment.operationId(), kKaOperationId);
  ASSERT_EQ(f.server->chains.size(), 1u);
  ASSERT_TRUE(f.server->chains[0]);
  EXPECT_EQ(f.server->chains[0]->mode, ZelvaneAccessChainMode::prefer);
  EXPECT_EQ(f.server->chains[0]->scope, ZelvaneKeyAuthorityChainScope::onboardingAbandonment);
  // Comparing the full log checks the order as well as the arguments, and shows that no step ran
  // twice.
  EXPECT_EQ(f.server->log, (std::vector<std::string>{"challenge", kAuthorizeLine, kFinalizeLine}));
  // The server-authored body, byte for byte, with the step-up token as bearer.
  EXPECT_EQ(f.keyAuthority->bodies, std::vector<std::string>{f.body()});
  EXPECT_EQ(f.keyAuthority->bearers, std::vector<std::string>{std::string("Bearer ") + kStepUpToken});
  // The app server was handed the Key Authority's receipt unchanged.
  Json binding = bindingWithoutDigest();
  binding["abandonment_body_sha256"] = digestOf(f.body());
  ASSERT_EQ(f.server->finalizedReceipts.size(), 1u);
  EXPECT_EQ(writeJson(f.server->finalizedReceipts[0]), writeJson(receiptFor(binding)));
  EXPECT_EQ(writeJson(abandonment.receipt()), writeJson(receiptFor(binding)));
  EXPECT_TRUE(f.copyZeroed());
  // The inspected copy is as long as the body, so the zero check covers the full length and not
  // just a part.
  EXPECT_EQ(f.inspectedCopies[0].size(), f.body().size());
  // Before and after the authorization (also inside it), after the Key
  // Authority post and after the finalize.
  EXPECT_GE(f.sessionChecks, 6);
}

TEST(Z7OnboardingAbandonment, PostsTheOwnersEmailCodeWhenTheChallengeAsksForOne) {
  Fixture f;
  f.server->emailRequired = true;
  int prompts = 0;
  f.resolver = [&prompts](ZelvaneDeviceAuthorizationChallenge) -> QCoro::Task<std::optional<std::string>> {
    ++prompts;
    // The spaces around the code are deliberate input: the expected line below holds the bare
    // "123456", so the flow has to trim the answer before it sends it.
    co_return std::optional<std::string>(" 123456 ");
  };
  EXPECT_EQ(f.outcome(), "no failure");
  EXPECT_EQ(prompts, 1);
  ASSERT_EQ(f.server->log.size(), 3u);
  EXPECT_EQ(f.server->log[1], std::string("authorize ") + kChallenge + " 4 " + kKaOperationId + " " + kSessionToken +
                                  " " + kStepUpToken + " " + kKaOwnerId + " 123456 86");

  // The same challenge without a resolver. The flow ends after the challenge, before it authorizes
  // or posts anything.
  Fixture none;
  none.server->emailRequired = true;
  EXPECT_EQ(none.outcome(),
            "ZelvaneApiConfigurationException: Key Authority lifecycle requires the current email confirmation code.");
  EXPECT_EQ(none.server->log, std::vector<std::string>{"challenge"});
  EXPECT_TRUE(none.keyAuthority->bodies.empty());
}

TEST(Z7OnboardingAbandonment, RefusesABindingOfAnotherOperationBeforeTheBodyIsSent) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> change;
  };
  // The first three cases alter what the server answers, the last two what the caller asks. The
  // digests still fit in each case, because authorizationFor() computes them from the binding it
  // is given, so the refusal comes from comparing the binding with the request.
  const Case cases[] = {
      {"other owner", [](Fixture& f) { f.server->binding["owner_id"] = kOther; }},
      {"other operation", [](Fixture& f) { f.server->binding["operation_id"] = kOther; }},
      {"other idempotency key", [](Fixture& f) { f.server->binding["idempotency_key"] = kOther; }},
      {"asked for another operation", [](Fixture& f) { f.operationId = kOther; }},
      {"asked with another idempotency key", [](Fixture& f) { f.idempotencyKey = kOther; }},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.change(f);
    EXPECT_EQ(f.outcome(),
              "FormatException: Onboarding abandonment authorization differs from the interrupted operation.")
        << c.name;
    EXPECT_TRUE(f.keyAuthority->bodies.empty()) << c.name;
    EXPECT_TRUE(f.server->finalizedReceipts.empty()) << c.name;
    // Refused before the body copy was taken.
    EXPECT_TRUE(f.inspectedCopies.empty()) << c.name;
  }
}

TEST(Z7OnboardingAbandonment, RetriesTheKeyAuthorityPostAndZeroesTheBodyCopyWhenAllThreeFail) {
  Fixture f;
  f.keyAuthority->statuses = {503, 503, 503};
  EXPECT_EQ(f.outcome(), "KeyAuthorityTransportException: HTTP 503.");
  // Each attempt carries the full original body, so the wipe must come after the last try and not
  // between tries; copyZeroed() below also requires that it is inspected just once.
  EXPECT_EQ(f.keyAuthority->bodies, std::vector<std::string>(3, f.body()));
  EXPECT_EQ(f.h.scheduler.elapsed(), 4s);  // 1 s, then 3 s
  EXPECT_TRUE(f.server->finalizedReceipts.empty());
  EXPECT_TRUE(f.copyZeroed());
}

TEST(Z7OnboardingAbandonment, TheKeyAuthorityRetriesFollowTheirRules) {
  struct Case {
    const char* name;
    std::deque<int> statuses;
    std::size_t posts;
    bool succeeds;
  };
  // `posts` counts the first try as well. {503, 404} gives 2: the 503 is retried, and the 404 ends
  // the flow with a third try still unused.
  const Case cases[] = {
      {"503 then success", {503}, 2, true},   {"500 and 502 then success", {500, 502}, 3, true},
      {"409 is final", {409}, 1, false},      {"429 is final", {429}, 1, false},
      {"503 then 404", {503, 404}, 2, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.keyAuthority->statuses = c.statuses;
    const std::string outcome = f.outcome();
    // Compares success with expectation in both directions, so a case that should fail but passes
    // is caught too; the text is printed to show which failure occurred.
    EXPECT_EQ(outcome == "no failure", c.succeeds) << c.name << ": " << outcome;
    EXPECT_EQ(f.keyAuthority->bodies.size(), c.posts) << c.name;
    EXPECT_EQ(f.server->finalizedReceipts.size(), c.succeeds ? 1u : 0u) << c.name;
    // Holds for successes and failures alike: the copy is wiped however the post ends.
    EXPECT_TRUE(f.copyZeroed()) << c.name;
  }
}

TEST(Z7OnboardingAbandonment, NoRetryWaitReachesPastTheDeadlineOfTheAuthorization) {
  Fixture f;
  // The first answer comes 479 s after the authorization: a retry 1 s later
  // would not end strictly before the 480 s deadline.
  f.keyAuthority->delay = 479s;
  f.keyAuthority->statuses = {503};
  EXPECT_EQ(f.outcome(), "KeyAuthorityTransportException: HTTP 503.");
  EXPECT_EQ(f.keyAuthority->bodies.size(), 1u);

  Fixture g;
  // One second less: 478 + 1 = 479 is strictly before 480, so the retry takes place. The outcome
  // isn't compared, since the second answer is delayed as well and comes long after the deadline;
  // the number of posts is what counts here.
  g.keyAuthority->delay = 478s;
  g.keyAuthority->statuses = {503};
  g.outcome();
  EXPECT_EQ(g.keyAuthority->bodies.size(), 2u);
}

TEST(Z7OnboardingAbandonment, RetriesTheFinalizeOnA503WithTheSameReceipt) {
  Fixture f;
  // Two refusals, then the empty queue lets the third finalize through. The Key Authority is still
  // posted to just once, so a finalize retry reuses the receipt already held.
  f.server->finalizeStatuses = {503, 503};
  EXPECT_EQ(f.outcome(), "no failure");
  ASSERT_EQ(f.server->finalizedReceipts.size(), 3u);
  EXPECT_EQ(f.server->finalizedReceipts[0], f.server->finalizedReceipts[2]);
  EXPECT_EQ(f.keyAuthority->bodies.size(), 1u);

  Fixture refused;
  // A 409 is not retried: one attempt, and the error reaches the caller unchanged.
  refused.server->finalizeStatuses = {409};
  EXPECT_EQ(refused.outcome(), "ZelvaneApiException(409) /key-authority/onboarding-abandonments/finalize: HTTP 409");
  EXPECT_EQ(refused.server->finalizedReceipts.size(), 1u);
}

TEST(Z7OnboardingAbandonment, RefusesAnAbandonmentThatHoldsAnotherReceipt) {
  Fixture f;
  Json binding = bindingWithoutDigest();
  binding["abandonment_body_sha256"] = digestOf(f.body());
  // Same payload, another signature.
  f.server->committedReceipt = receiptFor(binding, "another signer");
  EXPECT_EQ(f.outcome(), "FormatException: Zelvane did not commit the exact Key Authority abandonment receipt.");
  EXPECT_EQ(f.server->finalizedReceipts.size(), 1u);
}

TEST(Z7OnboardingAbandonment, StopsWhereTheSessionIsLost) {
  struct Case {
    int lostAt;
    std::size_t posts;
    std::size_t finalizes;
  };
  // A run without a lost session counts the checks, so the cases below are placed relative to the
  // end and stay valid when checks are added earlier in the flow. If the total were 6, the cases
  // would lose the session at checks 1, 5 and 6.
  Fixture probe;
  probe.h.scheduler.runTaskUntilIdle(probe.abandon());
  const int total = probe.sessionChecks;
  // The first check, the one after the Key Authority post, the one after the finalize.
  const Case cases[] = {{1, 0, 0}, {total - 1, 1, 0}, {total, 1, 1}};
  for (const auto& c : cases) {
    Fixture f;
    f.sessionLostAt = c.lostAt;
    EXPECT_EQ(f.outcome(), "Bad state: The session changed.") << c.lostAt;
    EXPECT_EQ(f.keyAuthority->bodies.size(), c.posts) << c.lostAt;
    EXPECT_EQ(f.server->finalizedReceipts.size(), c.finalizes) << c.lostAt;
  }
  // Lost right after the Key Authority answered: the copy is zeroed and
  // nothing is finalized.
  for (int at = 1; at <= total; ++at) {
    Fixture f;
    f.sessionLostAt = at;
    f.outcome();
    if (f.keyAuthority->bodies.size() == 1 && f.server->finalizedReceipts.empty()) {
      EXPECT_TRUE(f.copyZeroed()) << at;
    }
  }
}

// The same flow over the port of the real API client and the fake app
// server's abandonment routes (answers from the literal records above).
struct ApiFixture {
  // Declared before `callbacks`, so it is destroyed after them; the client pointer they were given
  // doesn't keep the harness alive.
  ApiTestHarness api;
  Fixture f;
  // Read by the route at request time, not when the route is registered. It must be set before the
  // first request, and a test may replace it after construction.
  std::optional<Json> authorization;
  std::shared_ptr<Z7OnboardingAbandonmentCallbacks> callbacks;
  ApiFixture() {
    const std::string base = "/v1/users/[^/]+/key-authority/onboarding-abandonments/";
    api.server.route("POST", base + "authorizations", FakeAppServer::Access::session,
                     [this](const FakeAppServerRequest&) { return FakeAppServer::json(200, *authorization); });
    // Echoes the receipt from the request into the committed record, which is what lets the exact
    // receipt comparison succeed.
    api.server.route("POST", base + "finalize", FakeAppServer::Access::session, [](const FakeAppServerRequest& r) {
      return FakeAppServer::json(200, abandonmentFor(r.body->at("receipt")));
    });
    // The owner must be the harness's user, since abandon() passes that id and the binding check
    // compares the two. The default owner would be refused.
    authorization = authorizationFor(bindingWithoutDigest(api.userId()));
    // The aliasing constructor with an empty owner gives a shared_ptr that points at the client
    // without owning it, so nothing is deleted when the last copy goes away.
    std::shared_ptr<const ZelvaneApiClient> client(std::shared_ptr<void>(), &api.client);
    // Only the authorization and the finalize go through the real API port. The challenge still
    // comes from the scripted server, so it doesn't show up among the harness's requests.
    callbacks = Z7OnboardingAbandonmentCallbacks::create(f.server, createZ7OnboardingAbandonmentApi(client), f.client,
                                                         f.h.scheduler.clock(), f.h.scheduler);
  }
  QCoro::Task<ZelvaneZ7OnboardingAbandonment> abandon() {
    // Neither an email resolver nor a session check is given; the flow has to accept both as
    // absent.
    return callbacks->abandonInterruptedOnboarding(nullptr, kRevision, kKaIdempotencyKey, kKaOperationId, nullptr,
                                                   api.sessionToken(), std::string(kStepUpToken), api.userId());
  }
};

TEST(Z7OnboardingAbandonmentOverTheApiClient, AbandonsThroughTheAppServerRoutes) {
  ApiFixture a;
  const auto abandonment = runToCompletion(a.abandon());
  EXPECT_EQ(abandonment.operationId(), kKaOperationId);
  EXPECT_EQ(a.f.keyAuthority->bodies, std::vector<std::string>{bodyFor(bindingWithoutDigest(a.api.userId()))});
  // The authorization and the finalize. Index 0 below is therefore the authorization, and the last
  // request is the finalize.
  ASSERT_EQ(a.api.requestCount(), 2u);
  const Json asked = parseJsonObject(textOf(a.api.server.records()[0].request.body), "authorization body");
  EXPECT_EQ(asked.at("operation_id"), kKaOperationId);
  EXPECT_EQ(asked.at("expected_revision"), kRevision);
  EXPECT_EQ(asked.at("challenge_id"), kChallenge);
  // at() throws for a missing key, so this also requires that an absent code is sent as an
  // explicit null and not left out.
  EXPECT_TRUE(asked.at("email_otp").is_null());
  const Json sent = parseJsonObject(textOf(a.api.lastRequest().body), "finalize body");
  EXPECT_EQ(sent.at("authorization_challenge_id"), kChallenge);
  EXPECT_EQ(writeJson(sent.at("receipt")), writeJson(abandonment.receipt()));
}

TEST(Z7OnboardingAbandonmentOverTheApiClient, AnElevenMemberBindingFailsBeforeTheBodyIsRead) {
  ApiFixture a;
  Json binding = bindingWithoutDigest(a.api.userId());
  // Eleven members less this one plus the digest that authorizationFor() adds make eleven again,
  // where twelve are expected. The digests match the shortened binding, so the missing member is
  // what fails.
  binding.erase("original_body_sha256");
  a.authorization = authorizationFor(binding);
  EXPECT_EQ(failureTextOf([&] { runToCompletion(a.abandon()); }),
            "FormatException: API response fields do not match contract.");
  EXPECT_TRUE(a.f.keyAuthority->bodies.empty());
  // Only the authorization was requested; the flow stopped while reading its answer, so there was
  // no finalize.
  EXPECT_EQ(a.api.requestCount(), 1u);
}

}  // namespace
}  // namespace zelvane
