// The provider error a return link carries: query, then fragment, the
// fragment's path part dropped, blanks ignored, undecodable parts.
#include "app/recovery/kyc_return/kyc_callback_payload.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelvane {
namespace {

TEST(KycCallbackPayload, TheProviderErrorOfEveryKindOfLink) {
  struct Case {
    const char* route;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"/kyc/callback", std::nullopt},
      {"zelvane://kyc/callback", std::nullopt},
      {"/kyc/callback?error=access_denied", "access_denied"},
      {"/kyc/callback?error=+consent+withdrawn+", "consent withdrawn"},
      {"/kyc/callback?error_description=Document%20unreadable&error=first", "Document unreadable"},
      // A blank description gives way to the error.
      {"/kyc/callback?error_description=%20&error=denied", "denied"},
      {"/kyc/callback?error=%20%20", std::nullopt},
      // The fragment's value replaces the query's.
      {"/kyc/callback?error=query#error=fragment", "fragment"},
      // A fragment with a path: what follows its "?".
      {"/kyc/callback#/kyc/done?error_description=Session%20expired", "Session expired"},
      // A fragment without "=" adds nothing.
      {"/kyc/callback?error=kept#completed", "kept"},
      {"/kyc/callback#completed", std::nullopt},
      {"/kyc/callback#  ", std::nullopt},
      // An undecodable fragment is a failure of its own; an undecodable query adds nothing.
      {"/kyc/callback#error=%FF", "Invalid callback link."},
      {"/kyc/callback#error=%G1", "Invalid callback link."},
      {"/kyc/callback?error=%FF", std::nullopt},
      {"/kyc/callback?error=%E2%82%AC", "€"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    const std::optional<QString> error = KycCallbackPayload::fromRouteName(c.route).providerError;
    EXPECT_EQ(error ? std::optional<std::string>(error->toStdString()) : std::nullopt, c.error);
  }
}

TEST(KycCallbackPayload, FragmentParameters) {
  EXPECT_FALSE(kycCallbackFragmentParameters(QString()).has_value());
  EXPECT_FALSE(kycCallbackFragmentParameters(QStringLiteral("/kyc/done")).has_value());
  EXPECT_FALSE(kycCallbackFragmentParameters(QStringLiteral("/kyc/done?")).has_value());
  const std::optional<KycCallbackParameters> split =
      kycCallbackFragmentParameters(QStringLiteral(" /done?a=1&b=two+words&a=3 "));
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(*split, (KycCallbackParameters{{QStringLiteral("a"), QStringLiteral("3")},
                                           {QStringLiteral("b"), QStringLiteral("two words")}}));
}

}  // namespace
}  // namespace zelvane
