// zelvane-local-services as a child process: it starts, answers on its four
// fixed ports, prints the e-mail code of a sign-up's device registration, and
// stops on SIGTERM. Its ports here start at 27300, away from the ones a
// developer's scripts/run --local-services holds and below the system's range
// of ephemeral ports (from 32768), where another test's client socket could
// hold one; each test has ports of its own, since CTest runs them side by side.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_build_kind.h"
#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/core/base64.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "tools/local_services/local_services.h"
#include "tools/local_services/local_services_key_authority_front.h"

namespace zelvane {
namespace {

// Checks the local services from outside and from inside. The LocalServicesProgram tests run the
// built program as a child: start waits for its ready line, exchange sends one raw HTTP request to
// a port, and waitForOutput gathers standard output until an expected text appears, so that
// answers and printed codes can be compared. The remaining tests call the static helpers of
// LocalServices and its Key Authority front directly, without any process or port.
constexpr char kPublishableKey[] = "sb_publishable_fakeHostedAuthKey0123456789ABCDEFGHIJ";

// A status of 0 means that no usable answer came: no connection, nothing received, or a first line
// without a numeric status.
struct Answer {
  int status = 0;
  std::string body;
};

// One HTTP/1.1 exchange over a fresh connection, written by hand so the test
// depends on nothing but the socket.
Answer exchange(int port, const std::string& method, const std::string& target,
                const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body = {}) {
  QTcpSocket socket;
  socket.connectToHost("127.0.0.1", static_cast<quint16>(port));
  // The default Answer has status 0, so the caller's status check reports the failed connection.
  if (!socket.waitForConnected(5000)) return {};
  std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  // The length is sent for an empty body too, as "Content-Length: 0"; the blank line after it ends
  // the head.
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  socket.write(request.data(), static_cast<qint64>(request.size()));
  QByteArray received;
  QElapsedTimer timer;
  timer.start();
  // Five seconds bound the whole answer, not each read; the short waits inside let the loop notice
  // a closed connection in between.
  while (timer.elapsed() < 5000) {
    if (socket.waitForReadyRead(200)) received += socket.readAll();
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    // The head may arrive in pieces, and the length cannot be looked for until its closing blank
    // line is there.
    if (headEnd < 0) {
      if (socket.state() != QAbstractSocket::ConnectedState) break;
      continue;
    }
    const QRegularExpressionMatch length =
        QRegularExpression("content-length: *(\\d+)", QRegularExpression::CaseInsensitiveOption)
            .match(QString::fromLatin1(received.left(headEnd)));
    // The 4 is the blank line's "\r\n\r\n". With the head ending at byte 80 and a content-length
    // of 20, the answer is complete at 104 bytes, without waiting for the server to close.
    if (length.hasMatch() && received.size() >= headEnd + 4 + length.captured(1).toLongLong()) break;
    // An answer without a content-length ends when the connection does.
    if (socket.state() != QAbstractSocket::ConnectedState) break;
  }
  Answer answer;
  // "HTTP/1.1 200 OK" splits into three parts, the second being the status. Empty input gives
  // fewer than two parts and leaves the status at 0.
  const QList<QByteArray> statusLine = received.left(received.indexOf("\r\n")).split(' ');
  if (statusLine.size() >= 2) answer.status = statusLine[1].toInt();
  const qsizetype headEnd = received.indexOf("\r\n\r\n");
  if (headEnd >= 0) answer.body = received.mid(headEnd + 4).toStdString();
  return answer;
}

// Owns one child process per test. A test calls start with its own first port before anything
// else, and TearDown ends the child however the test went.
class LocalServicesProgram : public ::testing::Test {
 protected:
  // A failed assertion here returns from this method only, which is why the tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE. Nothing is sent to the ports before the ready line has been seen.
  void start(int firstPort) {
    process_.setProgram(ZELVANE_LOCAL_SERVICES_FILE);
    process_.setArguments({"--first-port", QString::number(firstPort)});
    process_.start();
    ASSERT_TRUE(process_.waitForStarted(5000));
    ASSERT_TRUE(waitForOutput("zelvane-local-services ready\n")) << output_.toStdString();
  }
  void TearDown() override {
    // A test that stopped the program itself leaves nothing to do here.
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    // A child that ignores the polite request for five seconds is killed, so it cannot keep its
    // ports after the test.
    if (!process_.waitForFinished(5000)) process_.kill();
  }

  // Looks through everything gathered since the start, so a text that was printed before the call
  // is found at once. False means that the time ran out or that the child is no longer running.
  bool waitForOutput(const QByteArray& text, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!output_.contains(text)) {
      // Checking the process as well makes a child that died at startup fail the test promptly
      // instead of after the full wait.
      if (timer.elapsed() > milliseconds || process_.state() == QProcess::NotRunning) return false;
      process_.waitForReadyRead(100);
      output_ += process_.readAllStandardOutput();
    }
    return true;
  }

  QProcess process_;
  // Grows only inside waitForOutput, so a check on it sees what the last wait had read. Standard
  // error is not part of it.
  QByteArray output_;
};

TEST_F(LocalServicesProgram, AnswersOnItsPortsAndPrintsTheSignUpCode) {
  // The ports follow one another: the app server on the first, hosted authentication on the next,
  // then the Key Authority, and the drand relay on first + 3.
  constexpr int kFirstPort = 27300;
  ASSERT_NO_FATAL_FAILURE(start(kFirstPort));
  // By default it signs receipts with the key the development build pins.
  EXPECT_TRUE(output_.contains(QByteArray("(receipt key ") + ZELVANE_LOCAL_SERVICES_RECEIPT_PINS + ")\n"))
      << output_.toStdString();
  // The drand relay's latest round is the clock's.
  const Answer latest = exchange(kFirstPort + 3, "GET", "/v2/beacons/quicknet/rounds/latest", {});
  ASSERT_EQ(latest.status, 200) << latest.body;
  const auto round = nlohmann::json::parse(latest.body).at("round").get<std::int64_t>();
  const std::int64_t now = QDateTime::currentSecsSinceEpoch();
  // Rounds are three seconds apart, so two rounds allow about six seconds between the relay's
  // answer and the clock reading here. The upper bound allows the clocks to differ by two seconds.
  EXPECT_GE(round, LocalServices::quicknetRoundAt(now) - 2);
  EXPECT_LE(round, LocalServices::quicknetRoundAt(now + 2));

  // Sign-up with the hosted service, then the device registration's challenge.
  const Answer signUp = exchange(kFirstPort + 1, "POST", "/auth/v1/signup?redirect_to=https%3A%2F%2Fapp.example",
                                 {{"accept", "application/json"},
                                  {"apikey", kPublishableKey},
                                  {"authorization", std::string("Bearer ") + kPublishableKey},
                                  {"content-type", "application/json; charset=utf-8"}},
                                 R"({"email":"newcomer@example.com","password":"a long pass phrase 42"})");
  ASSERT_EQ(signUp.status, 200) << signUp.body;
  const auto session = nlohmann::json::parse(signUp.body);
  // This one token authorises both the app server's challenge and the hosted service's enrolment
  // below.
  const std::string token = session.at("access_token");
  const std::string userId = session.at("user").at("id");

  const Answer challenge =
      exchange(kFirstPort, "POST", "/v1/users/" + userId + "/devices/challenges",
               {{"authorization", "Bearer " + token}, {"content-type", "application/json"}},
               R"({"purpose":"register_initial","public_key":"11111111111111111111111111111111111111111aa",)"
               R"("client_install_id":"00000000-0000-4000-8000-000000000001"})");
  ASSERT_EQ(challenge.status, 201) << challenge.body;
  // The code is printed by the child, and its output reaches this test separately from the HTTP
  // answer, so it has to be waited for.
  ASSERT_TRUE(waitForOutput(QByteArray::fromStdString("e-mail code for user " + userId + ": ")))
      << output_.toStdString();
  const QRegularExpressionMatch code =
      QRegularExpression("e-mail code for user " + QString::fromStdString(userId) + ": (\\d{6})\n")
          .match(QString::fromUtf8(output_));
  EXPECT_TRUE(code.hasMatch()) << output_.toStdString();

  // A TOTP enrolment: the program reads the factor's secret from the answer
  // and prints its current code.
  const Answer enrolment = exchange(kFirstPort + 1, "POST", "/auth/v1/factors",
                                    {{"accept", "application/json"},
                                     {"apikey", kPublishableKey},
                                     {"authorization", "Bearer " + token},
                                     {"content-type", "application/json; charset=utf-8"}},
                                    R"({"factor_type":"totp","friendly_name":"Zelvane"})");
  ASSERT_EQ(enrolment.status, 200) << enrolment.body;
  const auto factor = nlohmann::json::parse(enrolment.body);
  const std::string factorId = factor.at("id");
  const std::string secret = factor.at("totp").at("secret");
  ASSERT_TRUE(waitForOutput(QByteArray::fromStdString("TOTP factor " + factorId + " enrolled; code now: ")))
      << output_.toStdString();
  const QRegularExpressionMatch totp =
      QRegularExpression("TOTP factor " + QString::fromStdString(factorId) + " enrolled; code now: (\\d{6})\n")
          .match(QString::fromUtf8(output_));
  ASSERT_TRUE(totp.hasMatch()) << output_.toStdString();
  // The clock is read after the code was printed, and a code lasts 30 seconds, so the step may
  // have changed in between. If it was printed at second 89 and read at 91, the current step
  // starts at 90, while 91 - 30 = 61 falls in the step from 60 to 89 that was printed.
  const std::int64_t at = QDateTime::currentSecsSinceEpoch();
  const std::string printed = totp.captured(1).toStdString();
  EXPECT_TRUE(printed == FakeHostedAuthServer::totpCode(secret, at) ||
              printed == FakeHostedAuthServer::totpCode(secret, at - 30))
      << printed;

  // The Key Authority's front hands the post to the fake, which refuses a
  // request without its headers (an error answer from the fake, not a 404).
  const Answer keyAuthority = exchange(kFirstPort + 2, "POST", "/functions/v1/key-authority",
                                       {{"content-type", "application/json"}}, R"({"action":"status"})");
  EXPECT_GE(keyAuthority.status, 400);
  EXPECT_NE(keyAuthority.status, 404);

  // SIGTERM ends it cleanly.
  process_.terminate();
  ASSERT_TRUE(process_.waitForFinished(5000));
  // Checked apart from the exit code: a child that the signal simply killed would count as a crash
  // exit, so this shows that the program handled it.
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process_.exitCode(), 0);
}

TEST_F(LocalServicesProgram, ASecondCopyCannotTakeTheSamePorts) {
  // Clear of 27300 to 27303, which the test above uses and which may be in use at the same moment.
  constexpr int kFirstPort = 27305;
  ASSERT_NO_FATAL_FAILURE(start(kFirstPort));
  QProcess second;
  second.start(ZELVANE_LOCAL_SERVICES_FILE, {"--first-port", QString::number(kFirstPort)});
  // The second copy must give up by itself; the first is past its ready line and still holds the
  // ports.
  ASSERT_TRUE(second.waitForFinished(10000));
  EXPECT_EQ(second.exitCode(), 1);
  // The text stops before the port number, so it does not matter which port was refused first.
  EXPECT_TRUE(second.readAllStandardError().contains("cannot listen on 127.0.0.1:"));
}

TEST(LocalServicesKeyAuthorityFrontTest, HandsTheFakeItsEndpointAndTheClientsHeadersInOrder) {
  LoopbackHttpRequest request;
  request.method = "POST";
  request.target = "/functions/v1/key-authority";
  // Mixes headers that describe the connection or the sending HTTP library with those the API
  // client sets, in differing letter case, to show which are dropped.
  request.headers = {
      {"Host", "127.0.0.1:47102"}, {"accept", "application/json"},       {"Authorization", "Bearer t"},
      {"Content-Length", "2"},     {"content-type", "application/json"}, {"Connection", "Keep-Alive"},
      {"Accept-Encoding", "gzip"}, {"User-Agent", "Mozilla/5.0"},        {"x-zelvane-proof-version", "v2"}};
  request.body = Bytes{'{', '}'};
  const KeyAuthorityTransportRequest transport = LocalServicesKeyAuthorityFront::transportRequestOf(request);
  EXPECT_EQ(transport.url, "https://ka.zelvane.test/functions/v1/key-authority");
  // The four that remain keep their order and their spelling, including the capital in
  // "Authorization".
  const HttpHeaders expected = {{"accept", "application/json"},
                                {"Authorization", "Bearer t"},
                                {"content-type", "application/json"},
                                {"x-zelvane-proof-version", "v2"}};
  EXPECT_EQ(transport.headers, expected);
  // Must stop the test when null, as the next line dereferences the body.
  ASSERT_NE(transport.body, nullptr);
  EXPECT_EQ(*transport.body, (Bytes{'{', '}'}));
}

// A new user's readback names the fake Key Authority's own receipt key, so
// that a pin of that key's thumbprint lets the app trust the receipts.
TEST(LocalServicesTest, NewUsersReadbackNamesTheKeyAuthoritysReceiptKey) {
  // A fresh key on each run, so a readback with a fixed key could not pass.
  const test::P256TestSigner signer = test::P256TestSigner::generate();
  const std::string text = LocalServices::onboardingReadbackText(signer.publicKey(), 1);
  const ZelvaneZ7RuntimeReadback readback = ZelvaneZ7RuntimeReadback::fromJson(parseJson(text, "readback"));
  EXPECT_EQ(readback.accountState, ZelvaneZ7AccountState::onboardingRequired);
  EXPECT_EQ(readback.runtimeState, ZelvaneZ7RuntimeState::ready);
  ASSERT_TRUE(readback.receiptVerificationPublicJwk.has_value());
  EXPECT_EQ((*readback.receiptVerificationPublicJwk)["x"], signer.publicJwk()["x"]);
  EXPECT_EQ((*readback.receiptVerificationPublicJwk)["y"], signer.publicJwk()["y"]);
  EXPECT_EQ(readback.receiptVerificationKeyVersion, std::optional<std::int64_t>(1));
  // The thumbprint is read from the JSON text itself and compared with one computed here from the
  // public key.
  const auto raw = nlohmann::json::parse(text);
  EXPECT_EQ(raw.at("receipt_verification_key_thumbprint"),
            base64UrlEncodeUnpadded(p256JwkThumbprint(signer.publicKey())));
}

// The tool's receipt key is trusted by the development build only: this
// (standard) build's pins leave it out, so a receipt the tool signs is refused.
TEST(LocalServicesTest, OnlyTheDevelopmentBuildPinsTheToolsReceiptKey) {
  const std::string pin = ZELVANE_LOCAL_SERVICES_RECEIPT_PINS;
  // A pin reads "<version>:<thumbprint>"; "1:abc" would give version 1 and thumbprint "abc".
  const auto colon = pin.find(':');
  ASSERT_NE(colon, std::string::npos) << pin;
  const std::int64_t version = std::stoll(pin.substr(0, colon));
  const std::string thumbprint = pin.substr(colon + 1);
  // Shows first that the pin is well formed and found when it is present, so that its absence
  // below comes from the build's setting and not from a misread pin.
  ASSERT_TRUE(Z7ReceiptVerificationPins::parse(pin).contains(version, thumbprint));
  // Comparing with the build kind tests both directions: present in a development build, absent in
  // any other.
  EXPECT_EQ(Z7ReceiptVerificationPins::fromBuildSetting().contains(version, thumbprint),
            zelvaneBuildKind() == ZelvaneBuildKind::development);
}

TEST(LocalServicesTest, QuicknetRoundFromTheClock) {
  // Round 1 begins at this second and lasts three: two seconds later it is still 1, and at
  // 1692803370 round 2 begins. After 657412 full periods the round is 657413, one more than the
  // periods passed.
  EXPECT_EQ(LocalServices::quicknetRoundAt(1692803367), 1);
  EXPECT_EQ(LocalServices::quicknetRoundAt(1692803369), 1);
  EXPECT_EQ(LocalServices::quicknetRoundAt(1692803370), 2);
  EXPECT_EQ(LocalServices::quicknetRoundAt(1692803367 + 3 * 657412), 657413);
  // A clock before the first round gives 1, not zero or a negative round.
  EXPECT_EQ(LocalServices::quicknetRoundAt(0), 1);
}

TEST(LocalServicesTest, ReadsTheUserOfAnAppServerPath) {
  constexpr char kUser[] = "11111111-1111-4111-8111-111111111111";
  const std::string users = std::string("/v1/users/") + kUser;
  const std::string megabyte(1 << 20, 'p');
  // Each path is paired with what must remain after the user id; nullopt means that the path is
  // refused. The id must be complete, in lower-case hex, and followed by the end or a slash, and a
  // line break in the rest refuses the whole path.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {users, ""},
      {users + "/", "/"},
      {users + "/devices/challenges", "/devices/challenges"},
      {users + "/" + megabyte, "/" + megabyte},
      {users + "/a\nb", std::nullopt},
      {users + "/a\rb", std::nullopt},
      {users + "x", std::nullopt},
      {"/v1/users/11111111-1111-4111-8111-11111111111A", std::nullopt},
      {"/v1/users/11111111-1111-4111-8111-11111111111", std::nullopt},
      {"/v1/users/" + megabyte, std::nullopt},
      {"/v1/user/" + std::string(kUser), std::nullopt},
      {"v1/users/" + std::string(kUser), std::nullopt},
  };
  for (const auto& [path, rest] : cases) {
    // Cut to 80 characters so that a failing megabyte case does not flood the output.
    SCOPED_TRACE(path.substr(0, 80));
    const std::optional<LocalServices::UserPath> read = LocalServices::userPathOf(path);
    ASSERT_EQ(read.has_value(), rest.has_value());
    if (!read) continue;
    EXPECT_EQ(read->userId, kUser);
    EXPECT_EQ(read->rest, *rest);
  }
}

TEST(LocalServicesTest, FindsTotpEnrolmentsInTheHostedServicesAnswers) {
  const std::string first = R"({"id":"f-1","type":"totp","friendly_name":"Z","totp":{"qr_code":"q","secret":"ABC234")"
                            R"(,"uri":"u"}})";
  // The totp object names "secret" twice, and the later value, "XY7", is the one expected.
  const std::string second = R"({"id":"f-2","type":"totp","totp":{"secret":"ZZ","secret":"XY7"}})";
  const std::string megabyte(1 << 20, 'x');
  const std::string longId = R"({"id":")" + megabyte + R"(","type":"totp","totp":{"secret":"ABC"})";
  // Ends at the secret's closing quote with its objects still open: an enrolment counts as soon as
  // the secret is complete, before the rest of the JSON has arrived.
  const std::string longSecret = R"({"id":"f","type":"totp","totp":{"secret":")" + std::string(1 << 20, 'A') + "\"";
  // consumed counts the bytes up to and including the closing quote of the last secret found, and
  // is 0 when none was found.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> found;  // "<factor>=<secret>"
    std::size_t consumed;
  };
  // In the first case the HTTP head takes 19 bytes, and the 7 covers the six characters of
  // "ABC234" and its quote. A secret cut off before its quote consumes nothing, so those bytes are
  // not lost to a later search. A closing brace between the id and the secret means that they may
  // belong to different objects, and no enrolment is reported.
  const Case cases[] = {
      {"one", "HTTP/1.1 200 OK\r\n\r\n" + first, {"f-1=ABC234"}, 19 + first.find("ABC234") + 7},
      {"two, the last secret of an object",
       first + second,
       {"f-1=ABC234", "f-2=XY7"},
       first.size() + second.rfind('"') + 1},
      {"a secret not yet complete", R"({"id":"f-1","type":"totp","totp":{"secret":"ABC)", {}, 0},
      {"another type", R"({"id":"f-1","type":"phone","totp":{"secret":"ABC"})", {}, 0},
      {"a brace before the secret", R"({"id":"f-1","type":"totp","totp":{"x":{},"secret":"ABC"})", {}, 0},
      {"a brace before the totp object", R"({"id":"f-1","type":"totp","a":{},"totp":{"secret":"ABC"})", {}, 0},
      {"a secret outside base32", R"({"id":"f-1","type":"totp","totp":{"secret":"abc"})", {}, 0},
      {"an empty id", R"({"id":"","type":"totp","totp":{"secret":"ABC"})", {}, 0},
      {"a megabyte of id", longId, {megabyte + "=ABC"}, longId.size() - 1},
      {"a megabyte of answer", megabyte, {}, 0},
      {"a megabyte of secret", longSecret, {"f=" + std::string(1 << 20, 'A')}, longSecret.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value that no case expects, so a call that leaves it unset cannot pass for the
    // expected 0.
    std::size_t consumed = 99;
    std::vector<std::string> found;
    for (const LocalServices::TotpEnrolment& e : LocalServices::totpEnrolmentsIn(c.bytes, consumed)) {
      found.push_back(e.factorId + "=" + e.secret);
    }
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(consumed, c.consumed);
  }
}

}  // namespace
}  // namespace zelvane
