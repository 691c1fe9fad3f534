/*
 * Builds asset references, either a readable slug computed from the title or a random one. Both
 * paths refuse a blank title through the same check. The slug depends on the title alone, so equal
 * titles give equal references.
 */
#include "app/api/packages/zelvane_asset_ref.h"

#include <QString>

#include "app/api/client/zelvane_api_fields.h"
#include "app/core/hex.h"
#include "app/core/secure_random.h"

namespace zelvane {

std::string zelvaneAssetRefFromTitle(std::string_view title) {
  const std::string trimmed = api::requiredNonEmptyClientString(title, "asset_ref");
  const QString lower = QString::fromStdString(trimmed).toLower();
  std::string slug;
  bool inRun = false;
  for (const QChar c : lower) {
    const char16_t unit = c.unicode();
    if ((unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9')) {
      slug.push_back(static_cast<char>(unit));
      inRun = false;
    } else if (!inRun) {
      // The dash is added at the first character of a run, so "--" or a surrogate pair gives one
      // "-".
      slug.push_back('-');
      inRun = true;
    }
  }
  const std::size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) {
    slug.clear();
  } else {
    slug = slug.substr(first, slug.find_last_not_of('-') - first + 1);
  }
  if (slug.empty()) slug = "asset";
  // The slug is plain ASCII here, so the cut cannot split a character.
  if (slug.size() > 151) slug.resize(151);
  return std::string(kZelvaneAssetRefPrefix) + slug;
}

std::string zelvaneNewAssetRef(std::string_view title, SecureRandom& random) {
  api::requiredNonEmptyClientString(title, "asset_ref");
  return std::string(kZelvaneAssetRefPrefix) + hexEncode(random.bytes(16));
}

}  // namespace zelvane
