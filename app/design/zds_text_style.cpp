/*
 * Looks up font features and variation axes in a style, and walks a style set through one table of
 * names and member pointers, which map uses to transform it.
 */
#include "app/design/zds_text_style.h"

namespace zelvane {

// Only the tag is compared, so a feature listed with value 0 still counts as present.
bool ZdsTextStyle::hasFeature(const QString& tag) const {
  if (!fontFeatures) return false;
  for (const auto& feature : *fontFeatures) {
    if (feature.tag == tag) return true;
  }
  return false;
}

std::optional<double> ZdsTextStyle::variation(const QString& axis) const {
  for (const auto& entry : fontVariations) {
    // The first entry wins if an axis is listed twice.
    if (entry.axis == axis) return entry.value;
  }
  return std::nullopt;
}

const std::array<ZdsTextStyles::Field, ZdsTextStyles::count>& ZdsTextStyles::fields() {
  using S = ZdsTextStyles;
  // Keep this in step with the struct's declaration. Too many entries do not compile, but a
  // missing one does and leaves a null name and member pointer at the end.
  static const std::array<Field, count> table{{
      {"heroFigure", &S::heroFigure},
      {"heroFigureSmall", &S::heroFigureSmall},
      {"heroLabel", &S::heroLabel},
      {"heroFigureLarge", &S::heroFigureLarge},
      {"headline", &S::headline},
      {"title", &S::title},
      {"sectionTitle", &S::sectionTitle},
      {"figure", &S::figure},
      {"subheadline", &S::subheadline},
      {"bodyStrong", &S::bodyStrong},
      {"numeric", &S::numeric},
      {"body", &S::body},
      {"paragraph", &S::paragraph},
      {"secondary", &S::secondary},
      {"caption", &S::caption},
      {"fieldLabel", &S::fieldLabel},
      {"input", &S::input},
      {"buttonLarge", &S::buttonLarge},
      {"button", &S::button},
      {"label", &S::label},
      {"pill", &S::pill},
      {"labelSmall", &S::labelSmall},
      {"dockLabel", &S::dockLabel},
      {"railLabel", &S::railLabel},
      {"navLabel", &S::navLabel},
      {"eyebrow", &S::eyebrow},
      {"mono", &S::mono},
      {"monoSmall", &S::monoSmall},
      {"monoLabel", &S::monoLabel},
      {"code", &S::code},
      {"wordmark", &S::wordmark},
      {"wordmarkTag", &S::wordmarkTag},
      {"serifDisplay", &S::serifDisplay},
      {"serifTitle", &S::serifTitle},
  }};
  return table;
}

ZdsTextStyles ZdsTextStyles::map(const std::function<ZdsTextStyle(const ZdsTextStyle&)>& function) const {
  ZdsTextStyles result;
  // The function runs once per table entry, in table order; this set is left unchanged.
  for (const auto& field : fields()) result.*field.member = function(this->*field.member);
  return result;
}

}  // namespace zelvane
