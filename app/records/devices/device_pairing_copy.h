// The texts of device pairing on the authorizing device, one constant set per
// language: the screen that takes a new device's request and shows the
// authorization, its password dialog, its errors, the e-mail code
// instructions, the labels naming the new device and the two e-mail notices.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

// Four texts are templates whose placeholders ("{recipient}", "{sent}",
// "{expires}", "{time}") are replaced by plain text substitution.
struct DevicePairingCopy {
  std::string_view title;
  std::string_view requestSectionTitle;
  std::string_view requestIntro;
  std::string_view requestFieldLabel;
  std::string_view requestFieldHint;
  std::string_view requestPublicDataNote;
  std::string_view authorizeButton;
  std::string_view confirmDeviceMessage;
  std::string_view invalidRequest;
  std::string_view expiredRequest;
  std::string_view sessionRequired;
  std::string_view passwordRequired;
  std::string_view verificationRequired;
  std::string_view authorizationFailed;
  std::string_view authorizationPending;
  std::string_view pendingMismatch;
  std::string_view alreadyRegistered;
  std::string_view authorizationChanged;
  std::string_view requestNoLongerValid;
  std::string_view resultTitle;
  std::string_view resultIntro;
  std::string_view authorizationFieldLabel;
  std::string_view copyAuthorizationButton;
  std::string_view authorizationCreated;
  std::string_view expiresAtLabel;
  std::string_view newDeviceCodeTemplate;         // {recipient}, {sent}, {expires}
  std::string_view requestingDeviceCodeTemplate;  // {sent}, {expires}
  std::string_view recipientAndroid;
  std::string_view recipientIos;
  std::string_view recipientComputer;
  std::string_view recipientWindowsComputer;
  std::string_view recipientMac;
  std::string_view recipientBrowser;
  std::string_view recipientOtherDevice;
  std::string_view passwordLabel;
  std::string_view passwordEmpty;
  std::string_view passwordInvalid;
  std::string_view emailCodeExpired;
  std::string_view verifyButton;
  std::string_view emailSentTemplate;     // {time}
  std::string_view emailResumedTemplate;  // {time}

  // The set whose code equals `languageCode` exactly ("it", "fr", "de", "es",
  // "ja", "pt", "ko", "ru", "ar", "zh"); English for any other code,
  // including "en", "" and codes with a region or in upper case.
  static const DevicePairingCopy& fromLanguage(std::string_view languageCode);

  // The e-mail notices with every "{time}" replaced by `time`.
  std::string emailSent(std::string_view time) const;
  std::string emailResumed(std::string_view time) const;
};

}  // namespace zelvane
