// The package preview's texts by language: one constant record each for
// Arabic, German, Spanish, French, Italian, Japanese, Korean, Portuguese,
// Russian and Chinese, and English for every other language code.
#pragma once

#include <string>
#include <string_view>

#include "app/beneficiaries/preview/beneficiary_preview_rules.h"

namespace zelvane {

struct BeneficiaryPreviewCopy {
  std::string_view title;            // the page's title
  std::string_view back;             // the back button's label
  std::string_view headingTemplate;  // {name}
  std::string_view assignedTitle;
  std::string_view noAssignedAssets;
  std::string_view safeguardsTitle;
  std::string_view conditionLine;
  std::string_view deliveryTitle;
  std::string_view subjectLine;
  std::string_view recipientPrefix;  // followed by the masked address or `recipientNotSet`
  std::string_view recipientNotSet;
  std::string_view bodyLine;
  std::string_view attachmentsTitle;
  std::string_view noAttachments;
  std::string_view messageTitle;
  std::string_view messageProtected;
  std::string_view messageUnavailable;
  std::string_view messageNone;
  std::string_view footnote;

  // The copy of the language whose code equals `languageCode` exactly
  // ("ar", "de", "es", "fr", "it", "ja", "ko", "pt", "ru", "zh"); English
  // for any other code.
  static const BeneficiaryPreviewCopy& fromLanguage(std::string_view languageCode);

  // The heading with "{name}" replaced by the beneficiary's name; a name
  // that itself holds "{name}" is written as it is.
  std::string heading(std::string_view name) const;
  // The recipient line: the prefix and the masked address, or "not set".
  std::string recipientLine(const std::optional<std::string>& maskedAddress) const;
  // The text of a personal-message state.
  std::string_view messageText(BeneficiaryPreviewMessageState state) const;
};

}  // namespace zelvane
