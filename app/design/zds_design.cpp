/*
 * Gives QML the theme data by integer index and the list of text style names.
 */
#include "app/design/zds_design.h"

namespace zelvane {

ZdsThemeData* ZdsDesign::theme(int ramp, int targets, int script) const {
  if (ramp < 0 || ramp > 1 || targets < 0 || targets > 1 || script < 0 || script > 3) return nullptr;
  // The const is dropped only for the invokable's return type; the object is shared, so callers
  // must not modify it.
  return const_cast<ZdsThemeData*>(ZdsThemeData::resolve(static_cast<ZdsRamp>(ramp), static_cast<ZdsTargets>(targets),
                                                         static_cast<ZdsScript>(script)));
}

QStringList ZdsDesign::styleNames() const {
  QStringList names;
  for (const auto& field : ZdsTextStyles::fields()) names << QString::fromLatin1(field.name);
  return names;
}

}  // namespace zelvane
