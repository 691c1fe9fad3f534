/*
 * Turns pasted pairing text into a decoded request and builds the texts shown around it. A paste
 * is first normalised, then decoded by the version it carries; the label and time helpers produce
 * the parts that the instruction functions put into the copy's templates. The functions hold no
 * state: the language comes in through the copy argument, and the time format also depends on the
 * machine's time zone. Decoding expects a payload that has already been normalised.
 */
#include "app/settings/pairing/device_pairing_authorize_rules.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <algorithm>

#include "app/api/client/zelvane_api_exception.h"
#include "app/settings/pairing/device_pairing_api_failure.h"

namespace zelvane {
namespace {

// The search goes on behind the inserted value, so a value that contains the placeholder is not
// expanded again. The placeholder must not be empty: an empty one matches everywhere and the loop
// would not end.
void replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// White space as a paste may carry it: what Qt calls space (line breaks,
// tabs, no-break and typographic spaces, separators) and the byte-order mark.
bool isPastedWhitespace(QChar c) { return c.isSpace() || c.unicode() == 0xfeff; }

}  // namespace

std::optional<std::string> normalizeDevicePairingPayload(std::string_view pasted) {
  const std::string_view kept = pasted.substr(0, std::min(pasted.size(), kDevicePairingPastedTextMaxBytes));
  // The cut counts bytes and may split a UTF-8 sequence; the broken end then becomes a replacement
  // character and is left for the decoder to judge.
  const QString text = QString::fromUtf8(kept.data(), static_cast<qsizetype>(kept.size()));
  QString payload;
  payload.reserve(text.size());
  // A paste of " ab\n cd " comes out as "abcd".
  for (const QChar c : text) {
    if (!isPastedWhitespace(c)) payload.append(c);
  }
  if (payload.isEmpty()) return std::nullopt;
  return payload.toStdString();
}

DevicePairingDecodedRequest decodeDevicePairingRequest(std::string_view payload) {
  DevicePairingDecodedRequest decoded;
  // Any other version goes to the candidate decoder, so an unknown one is judged there and not
  // here.
  if (deviceAccessPublicPayloadVersion(payload) == kDeviceKeyAuthorityCompletionVersion) {
    decoded.completion.emplace(DeviceKeyAuthorityCompletionRequest::decode(payload));
  } else {
    decoded.candidate.emplace(DevicePairingCandidateRequest::decode(payload));
  }
  return decoded;
}

std::string devicePairingRecipientLabel(const DevicePairingCopy& copy, std::string_view clientType,
                                        const std::optional<std::string>& clientOs) {
  if (clientType == "android") return "Android";
  if (clientType == "ios") return std::string(copy.recipientIos);
  if (clientType == "desktop") {
    // An absent OS compares unequal to both names, so a desktop without one gets the general
    // computer label.
    if (clientOs == "windows") return std::string(copy.recipientWindowsComputer);
    if (clientOs == "macos") return "Mac";
    return std::string(copy.recipientComputer);
  }
  if (clientType == "pwa_browser") return std::string(copy.recipientBrowser);
  return std::string(copy.recipientOtherDevice);
}

std::string devicePairingNewDeviceCodeInstruction(const DevicePairingCopy& copy, std::string_view recipient,
                                                  std::string_view sent, std::string_view expires) {
  std::string text(copy.newDeviceCodeTemplate);
  replaceAll(text, "{recipient}", recipient);
  replaceAll(text, "{sent}", sent);
  replaceAll(text, "{expires}", expires);
  return text;
}

std::string devicePairingCompletionCodeInstruction(const DevicePairingCopy& copy, std::string_view sent,
                                                   std::string_view expires) {
  std::string text(copy.requestingDeviceCodeTemplate);
  replaceAll(text, "{sent}", sent);
  replaceAll(text, "{expires}", expires);
  return text;
}

std::string devicePairingExpiresAt(const DevicePairingCopy& copy, std::string_view time) {
  return std::string(copy.expiresAtLabel) + " " + std::string(time);
}

std::string formatDevicePairingExpiry(UtcInstant time) {
  // 13:05 UTC reads "15:05" on a machine two hours ahead. The date is dropped, so a time past
  // midnight looks like any other.
  const QDateTime utc = QDateTime::fromMSecsSinceEpoch(time.millisecondsSinceEpoch(), QTimeZone::utc());
  return utc.toLocalTime().toString(QStringLiteral("HH:mm")).toStdString();
}

std::string_view devicePairingAuthorizeApiFailureText(const DevicePairingCopy& copy, const ZelvaneApiException& failure,
                                                      bool forCandidate) {
  // There is no default label, so a compiler that checks enum switches can point out a new class.
  // The class failed leaves the switch for the general text at the end.
  switch (classifyDevicePairingApiFailure(failure.path(), failure.message(), failure.statusCode())) {
    case DevicePairingApiFailure::requestMustBeRegenerated:
      return forCandidate ? copy.requestNoLongerValid : copy.authorizationFailed;
    case DevicePairingApiFailure::authorizationPending:
      return copy.authorizationPending;
    case DevicePairingApiFailure::enrollmentIntentChanged:
      return copy.pendingMismatch;
    case DevicePairingApiFailure::deviceBindingChanged:
      return copy.alreadyRegistered;
    case DevicePairingApiFailure::enrollmentReceiptChanged:
      return copy.authorizationChanged;
    case DevicePairingApiFailure::authenticationRequired:
      return copy.verificationRequired;
    case DevicePairingApiFailure::failed:
      break;
  }
  return copy.authorizationFailed;
}

}  // namespace zelvane
