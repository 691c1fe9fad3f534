// The enroll_device request the fake app server writes beside a paired
// device's factor lease: only for a signed ticket of the session's own
// device with its sealing key and a known mode, bound to the lease's
// authorization, challenge and times, and with the ticket's digests.
#include "tests/support/app_server/enrollment/fake_device_enrollment_lease_routes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"

namespace zelvane::test {
namespace {

constexpr char kAuthorization[] = "7c000000-0000-4000-8000-0000000000a7";
constexpr char kChallenge[] = "7c000000-0000-4000-8000-0000000000b1";
constexpr char kNonce[] = "Tk5OTk5OTk5OTk5OTk5OTg";

std::string digestOf(const std::string& text) { return base64UrlEncodeUnpadded(sha256(bytesOf(text))); }

Json askedLease() {
  Json t = deviceEnrollmentTicketJson();
  t["authorization_signature"] = base64UrlEncodeUnpadded(Bytes(64, 0x5a));
  Json jwk = Json::object();
  jwk["kty"] = "EC";
  jwk["crv"] = "P-256";
  jwk["x"] = base64UrlEncodeUnpadded(Bytes(32, 0x01));
  jwk["y"] = base64UrlEncodeUnpadded(Bytes(32, 0x02));
  Json asked = Json::object();
  asked["challenge_id"] = kChallenge;
  asked["device_enrollment_ticket"] = t;
  asked["sealing_public_jwk"] = jwk;
  asked["sealing_key_sha256"] = "sealing-thumbprint";
  asked["device_enrollment_mode"] = "execute";
  return asked;
}

struct Fixture {
  Fixture() {
    sessions.addPairedDevice(std::string(kEnrollmentOwnerId),
                             {std::string(kEnrollmentTargetDeviceId), enrollmentTargetSigningPublicKey(),
                              std::string(kEnrollmentTargetInstallId), 1, true},
                             "Laptop");
    session.userId = kEnrollmentOwnerId;
    session.sessionId = "7c000000-0000-4000-8000-0000000000c1";
    session.deviceId = kEnrollmentTargetDeviceId;
    session.deviceGeneration = 1;
    session.devicePublicKey = enrollmentTargetSigningPublicKey();
  }
  SystemClock clock;
  FakeAppServer server{clock};
  FakeZ2SessionRoutes sessions{server, clock};
  FakeDeviceEnrollmentLeaseRoutes routes{server, sessions};
  FakeAppSession session;
};

TEST(FakeDeviceEnrollmentLeaseRoutes, TheRequestEnrolsTheSessionsDeviceBoundToTheLease) {
  Fixture f;
  const Json asked = askedLease();
  std::string refusal;
  const std::optional<Json> request =
      f.routes.enrollmentRequestFor(f.session, asked, kAuthorization, kNonce, 1000, 1300, refusal);
  ASSERT_TRUE(request) << refusal;
  EXPECT_EQ(refusal, "");
  const std::optional<Bytes> bytes = base64UrlDecodeCanonical((*request)["body_base64url"].get<std::string>());
  ASSERT_TRUE(bytes);
  EXPECT_EQ((*request)["body_sha256"], base64UrlEncodeUnpadded(sha256(*bytes)));
  const Json body = parseJson(textOf(*bytes), "enroll_device body");
  const Json& t = asked["device_enrollment_ticket"];
  const std::string transcript = deviceEnrollmentTicketTranscript(t);
  EXPECT_EQ(body["action"], "enroll_device");
  EXPECT_EQ(body["mode"], "execute");
  EXPECT_EQ(body["authorization_id"], kAuthorization);
  EXPECT_EQ(body["challenge_id"], kChallenge);
  EXPECT_EQ(body["challenge_nonce"], kNonce);
  EXPECT_EQ(body["issued_at"], 1000);
  EXPECT_EQ(body["expires_at"], 1300);
  EXPECT_EQ(body["device_id"], kEnrollmentTargetDeviceId);
  EXPECT_EQ(body["generation"], t["expected_current_generation"]);
  EXPECT_EQ(body["ticket"], t);
  EXPECT_EQ(body["sealing_key_sha256"], "sealing-thumbprint");
  EXPECT_EQ(body["ticket_sha256"], digestOf(transcript));
  EXPECT_EQ(body["intent_sha256"], digestOf(transcript + "target-sealing-key-sha256:sealing-thumbprint\n"));
}

TEST(FakeDeviceEnrollmentLeaseRoutes, ALeaseWithoutAFittingTicketGetsNoEnrolment) {
  struct Case {
    const char* name;
    std::function<void(Json& asked)> change;
    std::string refusal;  // "" with no request: a plain lease
  };
  const std::vector<Case> cases = {
      {"a plain lease", [](Json& a) { a.erase("device_enrollment_ticket"); }, ""},
      {"another device", [](Json& a) { a["device_enrollment_ticket"]["target_device_id"] = kEnrollmentOwnerId; },
       "device_enrollment_ticket_invalid"},
      {"another owner", [](Json& a) { a["device_enrollment_ticket"]["owner_id"] = kEnrollmentTargetDeviceId; },
       "device_enrollment_ticket_invalid"},
      {"another installation",
       [](Json& a) { a["device_enrollment_ticket"]["target_client_install_id"] = kEnrollmentOwnerId; },
       "device_enrollment_ticket_invalid"},
      {"another signing key",
       [](Json& a) { setEnrollmentTargetKey(a["device_enrollment_ticket"], enrollmentTargetSigningPublicKey(0x33)); },
       "device_enrollment_ticket_invalid"},
      {"an unsigned ticket", [](Json& a) { a["device_enrollment_ticket"].erase("authorization_signature"); },
       "device_enrollment_ticket_invalid"},
      {"no sealing key", [](Json& a) { a.erase("sealing_public_jwk"); }, "device_enrollment_binding_invalid"},
      {"no sealing digest", [](Json& a) { a["sealing_key_sha256"] = ""; }, "device_enrollment_binding_invalid"},
      {"an unknown mode", [](Json& a) { a["device_enrollment_mode"] = "replay"; }, "device_enrollment_binding_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Json asked = askedLease();
    c.change(asked);
    std::string refusal;
    EXPECT_FALSE(f.routes.enrollmentRequestFor(f.session, asked, kAuthorization, kNonce, 1000, 1300, refusal));
    EXPECT_EQ(refusal, c.refusal);
  }
}

}  // namespace
}  // namespace zelvane::test
