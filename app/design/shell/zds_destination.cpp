/*
 * Holds the setters of a navigation destination and of the account summary, which store a value
 * and emit changed() only if it differs from the old one. An object's setters share that one
 * signal, so a listener cannot tell which property moved.
 */
#include "app/design/shell/zds_destination.h"

namespace zelvane {

namespace {

template <class T>
bool assign(T& field, const T& value) {
  if (field == value) return false;
  // Written before the caller emits, so slots read the new value.
  field = value;
  return true;
}

}  // namespace

void ZdsDestination::setLabel(const QString& label) {
  if (assign(label_, label)) emit changed();
}
void ZdsDestination::setGlyph(const QString& glyph) {
  if (assign(glyph_, glyph)) emit changed();
}
void ZdsDestination::setSecondary(bool secondary) {
  if (assign(secondary_, secondary)) emit changed();
}
void ZdsDestination::setParentIndex(int index) {
  // Any negative index becomes -1 before the comparison: -5 over a stored -1 emits nothing.
  if (assign(parentIndex_, index < 0 ? -1 : index)) emit changed();
}
void ZdsDestination::setSemanticsIdentifier(const QString& identifier) {
  if (assign(semanticsIdentifier_, identifier)) emit changed();
}
void ZdsDestination::setSemanticLabel(const QString& label) {
  if (assign(semanticLabel_, label)) emit changed();
}

void ZdsAccountSummary::setDisplayName(const QString& name) {
  if (assign(displayName_, name)) emit changed();
}
void ZdsAccountSummary::setStatusBadge(QQmlComponent* badge) {
  // Compares addresses only, and takes no ownership.
  if (assign(statusBadge_, badge)) emit changed();
}
void ZdsAccountSummary::setSemanticLabel(const QString& label) {
  if (assign(semanticLabel_, label)) emit changed();
}

}  // namespace zelvane
