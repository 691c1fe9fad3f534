// The vault screen's fixed texts by language: the heading, the overview
// labels, the section and column titles, the button labels and the export
// outcomes (VaultCopy), and the screen's shorter inline texts
// (VaultScreenInlineTexts). Each language has one constant record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvane {

struct VaultCopy {
  std::string_view headingEyebrow;
  std::string_view headingTitle;
  std::string_view headingSubtitle;
  std::string_view protectedLabel;
  std::string_view draftsLabel;
  std::string_view assignedLabel;
  std::string_view unassignedLabel;
  std::string_view recentTitle;
  std::string_view exportAction;
  std::string_view exportFailed;
  std::string_view exportReadyTemplate;    // {count}, {fileName}
  std::string_view exportPartialTemplate;  // {count}, {fileName}, {skipped}
  std::string_view newAssetAction;
  std::string_view allAssetsTitle;
  std::string_view allFilter;
  std::string_view nameColumn;
  std::string_view categoryColumn;
  std::string_view beneficiaryColumn;
  std::string_view updatedColumn;
  std::string_view statusColumn;
  // The language of the record, and the export outcomes for the counts whose
  // plural category is one or few (empty: the templates above serve them).
  std::string_view languageCode = {};
  std::string_view exportReadyOneTemplate = {};
  std::string_view exportReadyFewTemplate = {};
  std::string_view exportPartialOneTemplate = {};
  std::string_view exportPartialFewTemplate = {};

  // The copy of the language whose code equals `languageCode` exactly, tried
  // in the order it, fr, de, es, ja, pt, ko, ru, ar, zh; English for any
  // other code ("en", "nl", "" and "pt-BR" included).
  static const VaultCopy& fromLanguage(std::string_view languageCode);

  // The template of the count's plural category with every "{count}",
  // "{skipped}" and "{fileName}" replaced. The template is read once from start to end, so a file name
  // that itself holds a placeholder is written as it is.
  std::string exportReady(std::int64_t count, std::string_view fileName) const;
  std::string exportPartial(std::int64_t count, std::int64_t skipped, std::string_view fileName) const;
};

struct VaultScreenInlineTexts {
  std::string_view categoriesTitle;  // "Categories"
  std::string_view moreActions;      // tooltip of a locked row's button
  std::string_view emptyTitle;
  std::string_view emptyBody;
  std::string_view emptyAction;  // "Add your first item"

  // In the eleven languages of the catalog; English for any other code.
  static VaultScreenInlineTexts of(std::string_view languageCode);
};

}  // namespace zelvane
