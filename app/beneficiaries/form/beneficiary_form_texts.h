// The beneficiary form's own texts (those that are not catalogue keys) in the
// app's eleven languages, chosen by the language code of the active
// localization; English for every other code. Texts with values carry
// placeholders in braces that the form's functions fill in.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

enum class BeneficiaryFormText {
  title,                  // "Guided beneficiary"
  stepIdentity,           // "1/4 Identity"
  stepAssets,             // "2/4 Assets"
  stepAllocations,        // "3/4 Allocations"
  stepMessage,            // "4/4 Message"
  surnameLabel,           // "Surname"
  phoneLabel,             // "Phone"
  back,                   // "Back"
  next,                   // "Next"
  noAssets,               // "No assets available. Add an asset in vault first."
  usedByOthers,           // {others}, {available}
  configuredSum,          // {sum}
  allocationLimit,        // {key}, {total}
  messageUnavailable,     // the previous message could not be opened
  messageLabel,           // "Personal message (optional)"
  assignAtLeastOneAsset,  // "Assign at least one asset with share > 0%."
  messageTooLong,         // "Personal message is too long. Keep it within 2000 characters."
  sharesExceed,           // "For at least one asset, allocated shares exceed 100%."
  saveFailed,             // "Unable to save the beneficiary. Try again shortly."
};

// The text in the language of the code ("ar", "de", "es", "fr", "it", "ja",
// "ko", "pt", "ru", "zh"; English for any other code), placeholders unfilled.
std::string_view beneficiaryFormText(std::string_view languageCode, BeneficiaryFormText text);

// The texts with their values filled in.
std::string beneficiaryFormUsedByOthers(std::string_view languageCode, int others, int available);
std::string beneficiaryFormConfiguredSum(std::string_view languageCode, long long sum);
std::string beneficiaryFormAllocationLimit(std::string_view languageCode, std::string_view key, long long total);

}  // namespace zelvane
