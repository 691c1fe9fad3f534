// The people tab's and the beneficiary detail's fixed texts by language
// (PeopleCopy, with the two summary lines built from counts) and their shorter
// inline texts (PeopleInlineTexts). Each language has one constant record.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

struct PeopleCopy {
  std::string_view languageCode;
  std::string_view circleLabel;
  std::string_view title;
  std::string_view subtitle;
  std::string_view totalAllocation;
  std::string_view family;
  std::string_view complete;
  std::string_view needsReview;
  std::string_view overAllocated;
  std::string_view addBeneficiary;
  std::string_view assignedShare;
  std::string_view sharedAssets;
  std::string_view releaseSafeguards;
  std::string_view releaseSafeguardsSummary;
  std::string_view familyAndBeneficiaries;
  std::string_view whatTheyReceive;
  std::string_view howItReleases;
  std::string_view noAssignedAssets;
  std::string_view releaseSafeguardsDetail;
  std::string_view noContact;
  std::string_view deliveryPreview;
  std::string_view editBeneficiary;
  std::string_view deleteBeneficiary;
  std::string_view cancel;
  std::string_view deleteTitle;
  std::string_view deleteBody;
  std::string_view deleteFailed;
  std::string_view deleteRetained;
  std::string_view emptyTitle;
  std::string_view emptyBody;
  // The summary lines' wording: "{people}" and "{review}", "{people}" and "{total}".
  std::string_view summaryMetaTemplate;
  std::string_view desktopSummaryMetaTemplate;

  // The copy of the language whose code equals `languageCode` exactly, tried
  // in the order it, fr, de, es, ja, pt, ko, ru, ar, zh; English for any
  // other code ("en", "nl", "" and "pt-BR" included).
  static const PeopleCopy& fromLanguage(std::string_view languageCode);

  // "<people> people · <review> in review" in English.
  std::string summaryMeta(int peopleCount, int reviewCount) const;
  // "<people> people · <total>% allocated" in English.
  std::string desktopSummaryMeta(int peopleCount, int totalAllocationPercent) const;
};

struct PeopleInlineTexts {
  std::string_view awaitingRelease;    // the package status badge
  std::string_view deliveryPreview;    // the rows' and the hero card's preview button
  std::string_view what;               // the list rows' fact block
  std::string_view noAssignedAssets;   // the list rows without assets
  std::string_view share;              // under a list row's percent
  std::string_view contacts;           // the detail's contact section
  std::string_view releaseConditions;  // the one release condition line
  std::string_view back;               // the detail page's back button

  // In the eleven languages of the catalogue (exact codes); English for any other.
  static const PeopleInlineTexts& of(std::string_view languageCode);
};

}  // namespace zelvane
