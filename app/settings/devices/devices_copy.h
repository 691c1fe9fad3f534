// The texts of the devices screen, one fixed set per language: the page, its
// load states, the device rows and their pills, the rename, revoke and
// password dialogs, the notices and the last-access labels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvane {

// Three texts are templates: "{name}" stands for a device name, "{count}" for
// a decimal number; both are replaced by plain text substitution.
struct DevicesCopy {
  std::string_view title;
  std::string_view subtitle;
  std::string_view loading;
  std::string_view noSession;
  std::string_view loadError;
  std::string_view retry;
  std::string_view emptyTitle;
  std::string_view emptyBody;
  std::string_view add;
  std::string_view primaryPill;
  std::string_view secondaryPill;
  std::string_view readOnlyPill;
  std::string_view revokedPill;
  std::string_view rename;
  std::string_view renameTitle;
  std::string_view renameFieldLabel;
  std::string_view renameSave;
  std::string_view revoke;
  std::string_view revokeTitle;
  std::string_view revokeBodyTemplate;  // {name}
  std::string_view passwordBody;
  std::string_view revokedNoticeTemplate;  // {name}
  std::string_view passwordTitle;          // also the field's label
  std::string_view passwordRequired;
  std::string_view passwordInvalid;
  std::string_view passwordConfirm;
  std::string_view actionFailed;
  std::string_view actionNeedsSession;
  std::string_view genericDeviceName;
  std::string_view lastAccessNow;
  std::string_view lastAccessUnknown;
  std::string_view minutesTemplate;  // {count}
  std::string_view hoursTemplate;    // {count}
  std::string_view daysTemplate;     // {count}

  // The set of "ar", "de", "en", "es", "fr", "ja", "ko", "pt", "ru" or "zh"
  // (the code as given, already in its current form); Italian for every
  // other code, "it" included.
  static const DevicesCopy& fromLanguage(std::string_view languageCode);

  std::string revokeBody(std::string_view name) const;
  std::string revokedNotice(std::string_view name) const;
  std::string minutesAgo(std::int64_t count) const;
  std::string hoursAgo(std::int64_t count) const;
  std::string daysAgo(std::int64_t count) const;
};

}  // namespace zelvane
