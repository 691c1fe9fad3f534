// What the identity-verification provider's return link carries for the
// return screen: the provider's error text, if any. The parameters are those
// of the route's query and then of its fragment, later values replacing
// earlier ones (this app's own base address carries none).
#pragma once

#include <QString>

#include <map>
#include <optional>
#include <string_view>

namespace zelvane {

using KycCallbackParameters = std::map<QString, QString>;

// The text that stands for a fragment whose parameters do not decode.
inline constexpr std::string_view kKycCallbackInvalidLink = "Invalid callback link.";

// The parameters of a fragment: trimmed; only what follows its first "?";
// none when empty or without "="; {"error_description": "Invalid callback
// link."} when a part does not decode ("+" is a blank, "%XX" a byte, the
// bytes UTF-8).
std::optional<KycCallbackParameters> kycCallbackFragmentParameters(const QString& fragment);

struct KycCallbackPayload {
  // The first of "error_description" and "error" whose trimmed value is not
  // empty, trimmed; shown as plain text.
  std::optional<QString> providerError;

  // An empty route counts as "/kyc/callback". A query that does not decode
  // adds nothing.
  static KycCallbackPayload fromRouteName(std::string_view routeName);
};

}  // namespace zelvane
