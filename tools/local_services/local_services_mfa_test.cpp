// The profile page's multi-factor section against zelvane-local-services as
// a child process: a signed-up account enrols a TOTP factor through the
// section, the section verifies it with a code this test computes from the
// factor's secret (RFC 6238 over OpenSSL's HMAC-SHA1, on the system clock the
// child also uses), the account's hand-off then lists the factor, and the
// section removes it again at aal2.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/settings/mfa/mfa_section.h"
#include "tests/support/local_services_process.h"

namespace zelvane {
namespace {

using test::LocalServicesLine;
using test::LocalServicesProcess;

constexpr std::uint16_t kFirstPort = 27620;
constexpr char kPublishableKey[] = "sb_publishable_fakeHostedAuthKey0123456789ABCDEFGHIJ";
constexpr char kEmail[] = "mfa-owner@example.com";
constexpr char kPassword[] = "Correct-horse-battery-42";

// RFC 4648 base32 (upper case, no padding) to bytes; none for another character.
std::optional<std::vector<unsigned char>> base32Decode(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::vector<unsigned char> bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string::npos) return std::nullopt;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

// The six-digit RFC 6238 code of the secret for the 30 s step of `unixSeconds`.
std::string totpAt(const std::string& base32Secret, std::int64_t unixSeconds) {
  const std::optional<std::vector<unsigned char>> key = base32Decode(base32Secret);
  if (!key) return {};
  std::uint64_t counter = static_cast<std::uint64_t>(unixSeconds / 30);
  unsigned char message[8];
  for (int i = 7; i >= 0; --i) {
    message[i] = static_cast<unsigned char>(counter & 0xFF);
    counter >>= 8;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), key->data(), static_cast<int>(key->size()), message, sizeof message, digest, &length) ==
      nullptr) {
    return {};
  }
  const int offset = digest[length - 1] & 0x0F;
  const std::uint32_t binary = (static_cast<std::uint32_t>(digest[offset] & 0x7F) << 24) |
                               (static_cast<std::uint32_t>(digest[offset + 1]) << 16) |
                               (static_cast<std::uint32_t>(digest[offset + 2]) << 8) |
                               static_cast<std::uint32_t>(digest[offset + 3]);
  std::string code = std::to_string(binary % 1'000'000);
  return std::string(6 - code.size(), '0') + code;
}

// Turns the event loop until `done` holds or 10 s passed.
bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST(LocalServicesMfa, TheSectionEnrolsVerifiesAndRemovesATotpFactor) {
  LocalServicesProcess::Options options;
  options.program = ZELVANE_LOCAL_SERVICES_FILE;
  options.firstPort = kFirstPort;
  LocalServicesProcess services(options);

  RealScheduler scheduler;
  SystemClock clock;
  auto client = std::make_shared<ZelvaneSupabaseAuthClient>(
      ZelvaneSupabaseAuthConfig::fromValues(services.hostedAuthUrl(), kPublishableKey, "", "app.zelvane.example"),
      scheduler, clock);
  const std::optional<ZelvaneSupabaseAuthSession> signedUp =
      runToCompletion(client->signUpWithPassword(kEmail, kPassword));
  ASSERT_TRUE(signedUp.has_value());

  std::vector<QString> snacks;
  std::vector<std::int64_t> handedOver;
  MfaSectionInputs inputs;
  inputs.languageCode = QStringLiteral("en");
  inputs.profileEmail = QString::fromLatin1(kEmail);
  inputs.authenticationGeneration = 1;
  inputs.currentAuthenticationGeneration = [] { return std::int64_t{1}; };
  inputs.clearInvalidatedAuthenticationAttempt = [](std::optional<std::string>) -> QCoro::Task<void> { co_return; };
  inputs.authClient = client;
  inputs.session = std::make_shared<const ZelvaneSupabaseAuthSession>(*signedUp);
  inputs.rememberSession = [&handedOver](ZelvaneSupabaseAuthSession, std::int64_t generation) -> QCoro::Task<void> {
    handedOver.push_back(generation);
    co_return;
  };
  inputs.dialogs.confirmDisable = [](MfaProfileCopy, bool) -> QCoro::Task<bool> { co_return true; };
  inputs.showSnack = [&snacks](const QString& message) { snacks.push_back(message); };
  MfaSection section(std::move(inputs));
  ASSERT_TRUE(waitFor([&] { return !section.loading(); }));
  EXPECT_FALSE(section.mfaEnabled());
  EXPECT_TRUE(snacks.empty());

  const std::size_t linesBefore = services.lines().size();
  section.startEnrollment();
  ASSERT_TRUE(waitFor([&] { return !section.busy(); }));
  ASSERT_TRUE(section.enrolling()) << (snacks.empty() ? "" : snacks.back().toStdString());
  const std::string secret = section.form()->secret().toStdString();
  const std::string factorId = section.pendingFactor()->id;
  ASSERT_FALSE(secret.empty());

  // The child prints the factor's code of the moment; ours agrees with it
  // (or with the step next to it, should the two readings straddle a step).
  const std::optional<LocalServicesLine> printed = services.waitForLine(
      [&](const LocalServicesLine& line) {
        return line.kind == LocalServicesLine::Kind::totpEnrolled && line.subject == factorId;
      },
      linesBefore);
  ASSERT_TRUE(printed.has_value());
  const std::int64_t printedAt = QDateTime::currentSecsSinceEpoch();
  EXPECT_TRUE(printed->code == totpAt(secret, printedAt) || printed->code == totpAt(secret, printedAt - 30))
      << printed->code;

  // Away from the end of a step, so the child reads the same step.
  while (QDateTime::currentSecsSinceEpoch() % 30 >= 27) QThread::msleep(200);
  section.form()->verify(QString::fromStdString(totpAt(secret, QDateTime::currentSecsSinceEpoch())));
  ASSERT_TRUE(waitFor([&] { return !section.busy() && !section.loading(); }));
  ASSERT_FALSE(snacks.empty());
  EXPECT_EQ(snacks.back(), "MFA enabled.");
  EXPECT_EQ(handedOver, std::vector<std::int64_t>{1});
  EXPECT_EQ(section.session()->authenticatorAssuranceLevel(), ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2);
  ASSERT_TRUE(section.mfaEnabled());
  EXPECT_EQ(section.handoff()->verifiedFactors().front().id, factorId);

  // At aal2 the removal needs only the confirmation.
  section.confirmDisable();
  ASSERT_TRUE(waitFor([&] { return snacks.back() != "MFA enabled." && !section.busy() && !section.loading(); }));
  EXPECT_EQ(snacks.back(), "MFA disabled.");
  EXPECT_FALSE(section.mfaEnabled());
  const ZelvaneSupabaseMfaHandoff after = runToCompletion(client->createMfaHandoff(*section.session()));
  EXPECT_TRUE(after.verifiedFactors().empty());
  section.dispose();
}

}  // namespace
}  // namespace zelvane
