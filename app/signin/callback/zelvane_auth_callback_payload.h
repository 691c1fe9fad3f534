// What an "/auth/callback" address carries: the hosted-auth link's tokens,
// expiry, type and error text from its query and fragment, and whether the
// app opened it for the level-2 password step. Plain functions of the text.
#pragma once

#include <QString>

#include <map>
#include <optional>
#include <string_view>

#include "app/api/client/zelvane_auth_platform_context.h"
#include "app/core/utc_instant.h"

namespace zelvane {

class Clock;

using ZelvaneCallbackParameters = std::map<QString, QString>;

// The text given for a fragment whose percent-escapes do not decode.
inline constexpr std::string_view kZelvaneInvalidCallbackLink = "Invalid callback link.";

struct ZelvaneAuthCallbackPayload {
  std::optional<QString> accessToken;
  std::optional<QString> refreshToken;
  std::optional<QString> tokenType;
  std::optional<UtcInstant> expiresAt;
  // Trimmed and lower-cased.
  std::optional<QString> callbackType;
  std::optional<QString> errorText;
  bool level2 = false;

  // Parameters: the route's query and then its fragment, later values
  // replacing earlier ones (this app's own base address carries none). An
  // empty route reads as "/auth/callback"; a query that does not decode
  // contributes nothing. "expires_in" counts from the clock's now.
  static ZelvaneAuthCallbackPayload fromRouteName(std::string_view routeName, const Clock& clock);
};

// The parameters of a fragment: trimmed, leading "#"s stripped, only what
// follows a first "?", none without "="; an undecodable one gives
// {"error_description": "Invalid callback link."}.
std::optional<ZelvaneCallbackParameters> zelvaneCallbackFragmentParameters(const QString& fragment);

// The first of "error_description" and "error" that is not blank, trimmed.
std::optional<QString> zelvaneFirstPresent(const ZelvaneCallbackParameters& parameters);

// The route's "platform" query parameter when it appears exactly once with
// one of the five wire values; none otherwise (also for a route that does
// not parse).
std::optional<ZelvaneAuthPlatformContext> zelvaneCallbackPlatform(std::string_view routeName);

// A link's own error text made fit to show: control characters removed, at
// most 200 characters (never half a character).
QString zelvaneShownCallbackErrorText(const QString& text);

}  // namespace zelvane
