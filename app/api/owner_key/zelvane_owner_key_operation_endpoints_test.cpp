// The owner-key operation calls against the fake app server, over real HTTP
// on 127.0.0.1: what the server receives, and how answers that do not belong
// to the request are refused.
#include "app/api/owner_key/zelvane_owner_key_operation_endpoints.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/api/zelvane_api_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"

namespace zelvane {
namespace {

using F = Z7OperationFixtures;

// A second, well-formed pair of ids. It serves both for a further reservation and as the wrong
// value in altered answers; being canonical, it gets past the UUID checks and fails only where ids
// are compared.
constexpr char kSecondOperation[] = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
constexpr char kSecondIdempotencyKey[] = "8b7c6d5e-4f3a-4b2c-9d1e-0f9a8b7c6d5e";
constexpr char kStepUpToken[] = "eyJhbGciOiJFUzI1NiJ9.step-up.sig";

// Holds only public members. A P-256 coordinate is 256 bits, hence 32 bytes each for `x` and `y`.
Json sealingJwk() {
  Json jwk = Json::object();
  jwk["crv"] = "P-256";
  jwk["kty"] = "EC";
  jwk["x"] = F::bytesOf(32, 0x01);
  jwk["y"] = F::bytesOf(32, 0x02);
  return jwk;
}

// Equal arguments give an equal request, which the replay checks depend on: nothing here is random
// or time-based. Tests that need a separate operation must pass both a new operation id and a new
// idempotency key. The designated initializers have to follow the declaration order of the
// members.
ZelvaneZ7OwnerKeyOperationRequest reservation(const std::string& operationId = F::kOperation,
                                              const std::string& idempotencyKey = F::kIdempotencyKey) {
  return ZelvaneZ7OwnerKeyOperationRequest({
      .operationId = operationId,
      .idempotencyKey = idempotencyKey,
      .purpose = ZelvaneZ7OwnerKeyOperationPurpose::onboarding,
      .challengeId = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",
      .authorizationSignature = F::bytesOf(64, 0x07),
      .emailOtp = std::nullopt,
      .candidateOwnerKeyId = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e",
      .candidateSigningPublicKey = F::bytesOf(32, 0x08),
      .candidateSealingPublicJwk = sealingJwk(),
      .candidateRekeyVerifierPublicKey = F::bytesOf(32, 0x09),
      .z7IntentSha256 = F::digest("intent"),
      .authorityBindingSha256 = F::digest("binding"),
      .recoveryAuthorizationId = std::nullopt,
  });
}

// The shared harness with the scripted owner key operation routes.
struct Harness : ApiTestHarness {
  // Moves on with each request the server records, so the assertions about a call have to come
  // before the next call.
  const FakeAppServerRecord& last() const { return lastRecord(); }

  // The CANDIDATE_PREPARED envelope for the operation the server reserved.
  ZelvaneZ7CandidatePreparedEnvelope envelopeFor(const std::string& operationId) {
    // `at` throws for an unknown id, so the operation must have been reserved on this harness
    // first.
    const Json& operation = routes.operations().at(operationId);
    // The generation comes from the server's own record instead of a constant, so that wrapper,
    // receipt and reservation agree. For the first reservation it is 1, the value the resume check
    // later uses.
    const std::string wrapper =
        F::wrapperText(F::kUser, operation.at("candidate_generation").get<std::int64_t>(), F::Candidate{});
    const Json payload = F::receiptPayload(operation, F::kUser, F::Candidate{}, wrapper);
    // The digest is taken over the serialized form of the very payload passed beside it, and the
    // payload was built from this wrapper. Changing one of the three means rebuilding those
    // derived from it. The wrapper travels as unpadded base64url of its bytes.
    return ZelvaneZ7CandidatePreparedEnvelope(base64UrlEncodeUnpadded(Bytes(wrapper.begin(), wrapper.end())), payload,
                                              F::digest(writeJson(payload)), F::bytesOf(64, 0x5a), 2);
  }

  // Declared in the derived struct, so it is built after the base's `server` and destroyed before
  // it.
  FakeOwnerKeyOperationRoutes routes{server};
};

// Spelled out by hand instead of calling the production helpers, so a wrong path there shows up as
// a mismatch. A UUID has only hex digits and hyphens, so encoding leaves it unchanged.
const std::string kOperations = std::string("/v1/users/") + F::kUser + "/key-authority/operations";

// One harness runs through the whole sequence, and the order matters: the read needs the
// reservation, the finalizer needs it too, and the resume checks expect the candidate that the
// finalizer delivered.
TEST(ZelvaneOwnerKeyOperationEndpointsTest, ReserveReadFinalizeAndResumeAsTheServerSeesThem) {
  Harness h;

  // Reserve: POST with the request's body, no step-up header when none is given.
  const ZelvaneZ7OwnerKeyOperationRequest request = reservation();
  // Kept for the readback further down, which must return an equal record.
  const ZelvaneZ7OwnerKeyOperation reserved =
      runToCompletion(h.client.reserveZ7OwnerKeyOperation(request, h.token, std::nullopt, F::kUser));
  {
    // The block limits this reference to the first request, as later calls add records of their
    // own.
    const FakeAppServerRecord& record = h.last();
    EXPECT_TRUE(record.proofVerified);
    EXPECT_EQ(record.request.method, "POST");
    EXPECT_EQ(record.request.target, kOperations);
    EXPECT_EQ(record.request.header("authorization"), "Bearer " + h.token);
    EXPECT_FALSE(record.request.header("x-zelvane-supabase-step-up-authorization"));
    // Compares the serialized text, so a change in member order or formatting fails as well as a
    // changed value.
    EXPECT_EQ(textOf(record.request.body), writeJson(request.toJson()));
  }
  EXPECT_EQ(reserved.operationId, F::kOperation);
  EXPECT_EQ(reserved.state, ZelvaneZ7OwnerKeyOperationState::reserved);
  EXPECT_EQ(reserved.deviceId, F::kDevice);
  EXPECT_EQ(reserved.stepUpPolicy, "MFA_AAL2");
  EXPECT_FALSE(reserved.replayed);

  // The same reservation again is a replay, and accepted.
  EXPECT_TRUE(runToCompletion(h.client.reserveZ7OwnerKeyOperation(request, h.token, std::nullopt, F::kUser)).replayed);

  // With an e-mail code (sent trimmed) and a step-up token.
  const ZelvaneZ7OwnerKeyOperationRequest withCode =
      reservation(kSecondOperation, kSecondIdempotencyKey).withEmailOtp("  731902 ");
  // Both ids are new, so this is a fresh reservation and not another replay. The code in the
  // request also shows in the answer: the policy becomes DEVICE_EMAIL_RECENT where the first
  // reservation got MFA_AAL2.
  const ZelvaneZ7OwnerKeyOperation second =
      runToCompletion(h.client.reserveZ7OwnerKeyOperation(withCode, h.token, std::string(kStepUpToken), F::kUser));
  EXPECT_TRUE(h.last().proofVerified);
  EXPECT_EQ(h.last().request.header("x-zelvane-supabase-step-up-authorization"), std::string("Bearer ") + kStepUpToken);
  // The nine characters "  731902 " go out as the six digits, so the trimming happens before the
  // body is written.
  EXPECT_EQ(parseJsonObject(textOf(h.last().request.body), "body").at("email_otp"), "731902");
  EXPECT_EQ(second.stepUpPolicy, "DEVICE_EMAIL_RECENT");
  EXPECT_TRUE(second.emailConfirmedAt);

  // Read back: GET, no body, no step-up header.
  const ZelvaneZ7OwnerKeyOperation readback =
      runToCompletion(h.client.getZ7OwnerKeyOperation(F::kOperation, h.token, F::kUser));
  EXPECT_TRUE(h.last().proofVerified);
  EXPECT_EQ(h.last().request.method, "GET");
  EXPECT_EQ(h.last().request.target, kOperations + "/" + F::kOperation);
  EXPECT_TRUE(h.last().request.body.empty());
  EXPECT_FALSE(h.last().request.header("x-zelvane-supabase-step-up-authorization"));
  // Has to run before the finalizer, which changes the operation's state and revision and would
  // make the two records differ.
  EXPECT_EQ(readback, reserved);

  // Finalize: POST the envelope to the operation's transitions.
  const ZelvaneZ7CandidatePreparedEnvelope envelope = h.envelopeFor(F::kOperation);
  // The envelope outlives this call because the resumed candidate is compared with its receipt
  // payload.
  const ZelvaneZ7SagaTransition transition =
      runToCompletion(h.client.finalizeZ7CandidatePrepared(envelope, F::kOperation, h.token, F::kUser));
  EXPECT_EQ(transition.operationId, F::kOperation);
  EXPECT_TRUE(h.last().proofVerified);
  EXPECT_EQ(h.last().request.method, "POST");
  EXPECT_EQ(h.last().request.target, kOperations + "/" + F::kOperation + "/transitions");
  EXPECT_EQ(textOf(h.last().request.body), writeJson(envelope.toJson()));
  EXPECT_FALSE(h.last().request.header("x-zelvane-supabase-step-up-authorization"));

  // Resume with the final advance and a step-up token: both query parameters, sorted.
  const ZelvaneZ7OwnerKeyOperationResume resume = runToCompletion(
      h.client.getZ7OwnerKeyOperationResume(F::kOperation, h.token, std::string(kStepUpToken), F::kUser, true));
  EXPECT_TRUE(h.last().proofVerified);
  EXPECT_EQ(h.last().request.target,
            kOperations + "/" + F::kOperation + "/resume?include_final_advance=true&include_server_time=true");
  EXPECT_EQ(h.last().request.header("x-zelvane-supabase-step-up-authorization"), std::string("Bearer ") + kStepUpToken);
  // The finalizer is what moved the operation on from `reserved`; the revision of 1 comes with
  // that transition.
  EXPECT_EQ(resume.operation.state, ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared);
  EXPECT_EQ(resume.operation.revision, 1);
  // A fatal assertion, since the next lines dereference the candidate and must not run without
  // one.
  ASSERT_TRUE(resume.candidate);
  // Full round trip: the wrapper was sent as base64url and is compared here as the original text,
  // rebuilt with candidate generation 1.
  EXPECT_EQ(resume.candidate->wrapper(), F::wrapperText(F::kUser, 1, F::Candidate{}));
  EXPECT_EQ(resume.candidate->receiptPayload(), envelope.receiptPayload());
  EXPECT_EQ(resume.finalAdvanceRegistered, true);

  // Without the final advance: only the server-time parameter, and no flag.
  const ZelvaneZ7OwnerKeyOperationResume plain =
      runToCompletion(h.client.getZ7OwnerKeyOperationResume(F::kOperation, h.token, std::nullopt, F::kUser));
  EXPECT_EQ(h.last().request.target, kOperations + "/" + F::kOperation + "/resume?include_server_time=true");
  EXPECT_FALSE(h.last().request.header("x-zelvane-supabase-step-up-authorization"));
  // The same operation reported true a moment ago, so the difference comes from the missing
  // parameter and not from a change on the server.
  EXPECT_FALSE(plain.finalAdvanceRegistered);
}

// Each call with an answer the server rewrote after the fact.
TEST(ZelvaneOwnerKeyOperationEndpointsTest, AnswersThatDoNotBelongToTheRequestAreRefused) {
  enum class Call { reserve, get, finalize, resume };
  // `tamper` edits the JSON of the answer. `message` is the exact text of the expected
  // FormatException, or "accepted" when the call must succeed.
  struct Case {
    const char* name;
    Call call;
    std::function<void(Json&)> tamper;
    std::string message;
  };
  // Comparing whole messages shows which check refused the answer, not merely that something
  // threw.
  const std::string reserveMismatch = "Z7 owner-key operation does not match the reservation request.";
  const std::string readbackMismatch = "Z7 owner-key operation readback does not match the request.";
  const std::string resumeMismatch = "Z7 owner-key operation resume does not match the request.";
  const std::string finalizerMismatch = "Z7 candidate finalizer response does not match the operation.";
  // Both helpers capture by value, because the returned function runs long after the helper has
  // returned. `set` changes a top-level field; a resume answer nests the record under "operation",
  // so `onOperation` is needed to reach it.
  auto set = [](const char* key, Json value) { return [key, value](Json& j) { j[key] = value; }; };
  auto onOperation = [](const char* key, Json value) { return [key, value](Json& j) { j["operation"][key] = value; }; };
  // Some cases fail in the endpoint's comparison, others earlier, in the parser, with the parser's
  // own text. "password-rekey" is a readable purpose that differs from onboarding, so it reaches
  // the comparison. A resume with another operation id does not: its candidate receipt still names
  // the first operation, and the parser notices that.
  const Case cases[] = {
      {"reservation of another purpose", Call::reserve, set("purpose", "password-rekey"), reserveMismatch},
      {"reservation of another idempotency key", Call::reserve, set("idempotency_key", kSecondIdempotencyKey),
       reserveMismatch},
      {"reservation of another operation", Call::reserve, set("operation_id", kSecondOperation), reserveMismatch},
      {"reservation in upper snake case is the same purpose", Call::reserve, set("purpose", "ONBOARDING"), "accepted"},
      {"reservation breaking the record", Call::reserve, set("device_generation", 0),
       "Z7 owner-key operation generation or revision is invalid."},
      {"readback replayed", Call::get, set("replayed", true), readbackMismatch},
      {"readback of another operation", Call::get, set("operation_id", kSecondOperation), readbackMismatch},
      {"transition of another operation", Call::finalize, set("operation_id", kSecondOperation), finalizerMismatch},
      {"transition with revision -1", Call::finalize, set("revision", -1), "Z7 saga revision is invalid."},
      {"resume replayed", Call::resume, onOperation("replayed", true), resumeMismatch},
      {"resume of another operation", Call::resume, onOperation("operation_id", kSecondOperation),
       "Z7 candidate receipt does not match resume material."},
      {"resume with final advance although not asked", Call::resume, set("final_advance_registered", true),
       "API response fields do not match contract."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case keeps altered answers and server state from reaching the next
    // one.
    Harness h;
    // Gives the other calls an operation to work on. For the reserve cases it makes the call under
    // test a replay, which is accepted unless the altered field breaks it.
    runToCompletion(h.client.reserveZ7OwnerKeyOperation(reservation(), h.token, std::nullopt, F::kUser));
    // Only resume needs the finalizer beforehand, so that its answer carries a candidate. In the
    // finalize cases that call is itself under test.
    if (c.call == Call::resume) {
      runToCompletion(
          h.client.finalizeZ7CandidatePrepared(h.envelopeFor(F::kOperation), F::kOperation, h.token, F::kUser));
    }
    // Installed after the preparation; set earlier, it would alter those answers too and the case
    // would fail in the wrong call.
    h.routes.tamper = c.tamper;
    std::string message = "accepted";
    try {
      switch (c.call) {
        case Call::reserve:
          runToCompletion(h.client.reserveZ7OwnerKeyOperation(reservation(), h.token, std::nullopt, F::kUser));
          break;
        case Call::get:
          runToCompletion(h.client.getZ7OwnerKeyOperation(F::kOperation, h.token, F::kUser));
          break;
        case Call::finalize:
          runToCompletion(
              h.client.finalizeZ7CandidatePrepared(h.envelopeFor(F::kOperation), F::kOperation, h.token, F::kUser));
          break;
        case Call::resume:
          runToCompletion(h.client.getZ7OwnerKeyOperationResume(F::kOperation, h.token, std::nullopt, F::kUser));
          break;
      }
    } catch (const FormatException& e) {
      // Only a FormatException becomes a message. An exception of an unrelated type leaves the
      // test body, and GoogleTest reports it as a failure.
      message = e.message();
    }
    EXPECT_EQ(message, c.message);
    EXPECT_TRUE(h.last().proofVerified);  // the request itself was sound
  }
}

// Complements the altered answers above: here the arguments are wrong, and the request count must
// show that nothing reached the server.
TEST(ZelvaneOwnerKeyOperationEndpointsTest, BadInputsFailBeforeAnythingIsSent) {
  Harness h;
  runToCompletion(h.client.reserveZ7OwnerKeyOperation(reservation(), h.token, std::nullopt, F::kUser));
  // A genuine envelope for the first operation. The mismatch case pairs it with another valid id,
  // so the UUID checks pass and the receipt comparison is what throws.
  const ZelvaneZ7CandidatePreparedEnvelope envelope = h.envelopeFor(F::kOperation);
  struct Case {
    const char* name;
    // The calls return tasks of different types; wrapping them as `Task<void>` lets one table hold
    // them all.
    std::function<QCoro::Task<void>()> call;
    std::string message;
  };
  // Placed unencoded in a path, this would climb out of the users segment. The lambdas refer to
  // it, so it must live as long as the table.
  const std::string dotted = "../" + std::string(F::kUser);
  // The task is a by-value parameter, so it lives in this coroutine's frame while awaited. Nothing
  // is captured, so the frame does not depend on the lambda object. Awaiting drops the result but
  // lets the exception through.
  auto discard = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
  // The expected texts also fix the order of the checks: "a/b" with a valid envelope must fail as
  // a non-canonical id, before the receipt is compared. The upper-case id is a valid UUID in
  // another spelling, and is refused because only the lowercase form is canonical.
  const Case cases[] = {
      {"reserve for a path-like user",
       [&] { return discard(h.client.reserveZ7OwnerKeyOperation(reservation(), h.token, std::nullopt, dotted)); },
       "userId must be a canonical lowercase UUID."},
      {"read back an upper-case operation",
       [&] {
         return discard(h.client.getZ7OwnerKeyOperation("3A4B5C6D-7E8F-4A0B-9C1D-2E3F4A5B6C7D", h.token, F::kUser));
       },
       "operationId must be a canonical lowercase UUID."},
      {"read back for a path-like user",
       [&] { return discard(h.client.getZ7OwnerKeyOperation(F::kOperation, h.token, "x/../y")); },
       "userId must be a canonical lowercase UUID."},
      {"finalize an operation id with a slash",
       [&] { return discard(h.client.finalizeZ7CandidatePrepared(envelope, "a/b", h.token, F::kUser)); },
       "operationId must be a canonical lowercase UUID."},
      {"finalize another operation's receipt",
       [&] { return discard(h.client.finalizeZ7CandidatePrepared(envelope, kSecondOperation, h.token, F::kUser)); },
       "Z7 candidate receipt operation does not match the finalizer."},
      {"resume for a path-like user",
       [&] { return discard(h.client.getZ7OwnerKeyOperationResume(F::kOperation, h.token, std::nullopt, "..", true)); },
       "userId must be a canonical lowercase UUID."},
      {"resume an operation with a query",
       [&] {
         return discard(h.client.getZ7OwnerKeyOperationResume(std::string(F::kOperation) + "?x=1", h.token,
                                                              std::nullopt, F::kUser));
       },
       "operationId must be a canonical lowercase UUID."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew for each case, as the reservation above has already left a record.
    const std::size_t seen = h.server.records().size();
    std::string message = "accepted";
    try {
      runToCompletion(c.call());
    } catch (const FormatException& e) {
      message = e.message();
    }
    EXPECT_EQ(message, c.message);
    // Catches a check that gives the right message but runs only after the request has gone out.
    EXPECT_EQ(h.server.records().size(), seen);
  }
}

// Covers refusals by HTTP status, which raise a different exception type from the FormatException
// of the content checks.
TEST(ZelvaneOwnerKeyOperationEndpointsTest, StatusesOutsideTheAcceptedSetBecomeApiExceptions) {
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    LoopbackHttpResponse answer;
    int status;
  };
  const std::string op = kOperations + "/" + F::kOperation;
  // The accepted set depends on the call: 201 is fine for a reservation but not for a readback or
  // a finalizer. The 202 and the readback's 201 carry an operation body, leaving the status as the
  // reason to refuse. The finalizer's empty object must still give an API exception, which
  // requires the status to be judged before the body is parsed.
  const Case cases[] = {
      {"reservation refused", "POST", kOperations, FakeAppServer::error(409, "email_otp_required"), 409},
      {"reservation answered 202", "POST", kOperations, FakeAppServer::json(202, F::operation()), 202},
      {"readback answered 201", "GET", op, FakeAppServer::json(201, F::operation()), 201},
      {"finalize answered 201", "POST", op + "/transitions", FakeAppServer::json(201, Json::object()), 201},
      {"resume unavailable", "GET", op + "/resume", FakeAppServer::error(503, "Z7 resume is unavailable"), 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    runToCompletion(h.client.reserveZ7OwnerKeyOperation(reservation(), h.token, std::nullopt, F::kUser));
    // Built for each case though only the finalizer uses it; it reads the stored operation, so it
    // has to follow the reservation.
    const ZelvaneZ7CandidatePreparedEnvelope envelope = h.envelopeFor(F::kOperation);
    // Queued after the preparation, because the reservation there has the same method and path and
    // could take the answer meant for the call under test.
    h.server.enqueueAnswer(c.method, c.path, c.answer);
    try {
      // The path alone selects the call, since the four paths differ. The last branch stands for
      // "/resume", so a case with a new path needs its own branch.
      if (c.path == kOperations) {
        runToCompletion(h.client.reserveZ7OwnerKeyOperation(reservation(), h.token, std::nullopt, F::kUser));
      } else if (c.path == op) {
        runToCompletion(h.client.getZ7OwnerKeyOperation(F::kOperation, h.token, F::kUser));
      } else if (c.path == op + "/transitions") {
        runToCompletion(h.client.finalizeZ7CandidatePrepared(envelope, F::kOperation, h.token, F::kUser));
      } else {
        runToCompletion(h.client.getZ7OwnerKeyOperationResume(F::kOperation, h.token, std::nullopt, F::kUser));
      }
      // Reached only when the call did not throw. The failure is non-fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const ZelvaneApiException& e) {
      EXPECT_EQ(e.statusCode(), c.status);
    }
  }
}

}  // namespace
}  // namespace zelvane
