/*
 * Turns a ramp, a hit-target class and a script into one shared theme object and hands its values
 * to QML as maps. resolve looks the key up in a process-wide cache; on a miss it picks a metric
 * set, re-fonts the ramp's text styles for the script and builds the object. The constructor walks
 * the two field tables once to fill the metrics and text maps, while colours, tones and shadows
 * are converted anew on each read. Views compare theme data by pointer, so instances have to come
 * from resolve.
 */
#include "app/design/zds_theme_data.h"

#include <map>
#include <tuple>

#include "app/design/zds_font_book.h"

namespace zelvane {

// The values are positional and follow the member order of the struct: 48 is minTarget, 48
// buttonHeight, 52 buttonHeightLarge, and so on down to 20 for cardPadding. Inserting or moving a
// member shifts the meaning of the values after it in all three sets.
const ZdsMetrics& ZdsMetrics::touchRamp() {
  static const ZdsMetrics set{48, 48, 52, 48, 12, 32, 40, 52, 60, 11, 36, 20, 20, 40, 48, 24, 20};
  return set;
}

const ZdsMetrics& ZdsMetrics::pointerTargets() {
  static const ZdsMetrics set{40, 36, 40, 40, 10, 28, 32, 44, 52, 8, 0, 18, 16, 36, 40, 20, 24};
  return set;
}

// Shares radius, leadingTile, buttonIcon, the horizontal button padding and the card values with
// pointerTargets, but enlarges what is pressed: minTarget goes from 40 to 48 and rowHeight from 44
// to 48.
const ZdsMetrics& ZdsMetrics::pointerRampTouchTargets() {
  static const ZdsMetrics set{48, 44, 48, 48, 10, 32, 40, 48, 56, 10, 0, 18, 16, 40, 48, 20, 24};
  return set;
}

// Each name becomes a key of the metrics map, so renaming one changes what QML has to ask for. A
// member left out here still works in C++ but is missing from that map.
const QList<ZdsMetrics::Field>& ZdsMetrics::fields() {
  using M = ZdsMetrics;
  static const QList<Field> list{{"minTarget", &M::minTarget},
                                 {"buttonHeight", &M::buttonHeight},
                                 {"buttonHeightLarge", &M::buttonHeightLarge},
                                 {"fieldHeight", &M::fieldHeight},
                                 {"radius", &M::radius},
                                 {"buttonHeightSmall", &M::buttonHeightSmall},
                                 {"segmentHeight", &M::segmentHeight},
                                 {"rowHeight", &M::rowHeight},
                                 {"rowHeightTwoLine", &M::rowHeightTwoLine},
                                 {"rowPaddingVertical", &M::rowPaddingVertical},
                                 {"leadingTile", &M::leadingTile},
                                 {"buttonIcon", &M::buttonIcon},
                                 {"buttonPaddingHorizontal", &M::buttonPaddingHorizontal},
                                 {"iconButtonSize", &M::iconButtonSize},
                                 {"navItemHeight", &M::navItemHeight},
                                 {"cardRadius", &M::cardRadius},
                                 {"cardPadding", &M::cardPadding}};
  return list;
}

ZdsTextStyleValue::ZdsTextStyleValue(const ZdsTextStyle& style, QObject* parent) : QObject(parent), style_(style) {}

QFont ZdsTextStyleValue::font() const {
  // Looked up on the first read and then kept, which stays correct because style_ does not change
  // after construction.
  if (!font_) font_ = ZdsFontBook::font(style_);
  return *font_;
}

namespace {

using CacheKey = std::tuple<ZdsRamp, ZdsTargets, ZdsScript>;

// Lives for the process and is never cleared: views compare theme data by
// identity, and the fonts inside must not outlive the application object.
std::map<CacheKey, const ZdsThemeData*>& themeCache() {
  // Just the pointer is static, so no destructor runs over the map or its entries at exit.
  static auto* cache = new std::map<CacheKey, const ZdsThemeData*>();
  return *cache;
}

}  // namespace

const ZdsThemeData* ZdsThemeData::resolve(ZdsRamp ramp, ZdsTargets targets, ZdsScript script) {
  auto* cache = &themeCache();
  const CacheKey key{ramp, targets, script};
  if (const auto found = cache->find(key); found != cache->end()) return found->second;

  const ZdsTextStyles& base = ZdsTypography::styles(ramp);
  // Latin takes a plain copy, since forScript returns a style unchanged for it.
  ZdsTextStyles text = script == ZdsScript::latin ? base : base.map([script](const ZdsTextStyle& style) {
    return ZdsTypography::forScript(style, script);
  });
  // The ramp is tested first, so targets matter on the pointer ramp alone. A touch ramp with
  // pointer targets gets touchRamp, yet has its own cache entry because targets is part of the
  // key.
  const ZdsMetrics& metrics = ramp == ZdsRamp::touch           ? ZdsMetrics::touchRamp()
                              : targets == ZdsTargets::pointer ? ZdsMetrics::pointerTargets()
                                                               : ZdsMetrics::pointerRampTouchTargets();
  const auto* data = new ZdsThemeData(ramp, targets, script, metrics, std::move(text));
  cache->emplace(key, data);
  return data;
}

int ZdsThemeData::cachedCount() { return static_cast<int>(themeCache().size()); }

// Members are initialised in declaration order, so text_ is filled before textTheme_ is derived
// from it; the parameter text is already moved from by then. metrics_ keeps an address, so the set
// passed in must outlive this object, as the function-local statics do.
ZdsThemeData::ZdsThemeData(ZdsRamp ramp, ZdsTargets targets, ZdsScript script, const ZdsMetrics& metrics,
                           ZdsTextStyles text)
    : colors_(&ZdsColors::shared()),
      ramp_(ramp),
      targets_(targets),
      script_(script),
      metrics_(&metrics),
      text_(std::move(text)),
      textTheme_(ZdsTypography::textTheme(text_)) {
  for (const auto& field : ZdsMetrics::fields()) metricsMap_.insert(field.name, metrics.*field.member);
  for (const auto& field : ZdsTextStyles::fields()) {
    // The map holds bare pointers; the parent owns the values. A QObject with a parent is also
    // left alone by the QML garbage collector when style hands it out.
    textMap_.insert(field.name,
                    QVariant::fromValue(new ZdsTextStyleValue(text_.*field.member, const_cast<ZdsThemeData*>(this))));
  }
}

QVariantMap ZdsThemeData::colorMap() const {
  const ZdsColors& c = *colors_;
  // fromRgba keeps the alpha byte. The QColor constructor that takes a QRgb ignores it and would
  // make translucent colours such as scrim opaque.
  const auto colour = [](QRgb value) { return QVariant::fromValue(QColor::fromRgba(value)); };
  return {{"ink", colour(ZdsColors::ink)},
          {"inkSecondary", colour(ZdsColors::inkSecondary)},
          {"inkTertiary", colour(ZdsColors::inkTertiary)},
          {"inkMuted", colour(ZdsColors::inkMuted)},
          {"dark", colour(ZdsColors::dark)},
          {"darkHover", colour(ZdsColors::darkHover)},
          {"hairline", colour(ZdsColors::hairline)},
          {"fill", colour(ZdsColors::fill)},
          {"canvas", colour(ZdsColors::canvas)},
          {"canvasDim", colour(ZdsColors::canvasDim)},
          {"handle", colour(ZdsColors::handle)},
          {"surface", colour(ZdsColors::surface)},
          {"gold", colour(ZdsColors::gold)},
          {"goldLight", colour(ZdsColors::goldLight)},
          {"goldPale", colour(ZdsColors::goldPale)},
          {"goldDeep", colour(ZdsColors::goldDeep)},
          {"goldWash", colour(ZdsColors::goldWash)},
          {"error", colour(ZdsColors::error)},
          {"heroTrack", colour(c.heroTrack())},
          {"heroGlow", colour(c.heroGlow())},
          {"heroGlowWarning", colour(c.heroGlowWarning())},
          {"heroGlowCritical", colour(c.heroGlowCritical())},
          {"heroChip", colour(c.heroChip())},
          {"scrim", colour(c.scrim())},
          {"selection", colour(c.selection())},
          {"hover", colour(c.hover())}};
}

QVariantMap ZdsThemeData::tone(int tone) const {
  // The range is checked before the cast, because views pass a plain int. An index below 0 or past
  // info gives an empty map.
  if (tone < 0 || tone > static_cast<int>(ZdsTone::info)) return {};
  const ZdsToneColors& colours = ZdsColors::tone(static_cast<ZdsTone>(tone));
  return {{"foreground", QColor::fromRgba(colours.foreground)},
          {"background", QColor::fromRgba(colours.background)},
          {"accent", QColor::fromRgba(colours.accent)},
          {"onDarkAccent", QColor::fromRgba(colours.onDarkAccent)}};
}

QVariantList ZdsThemeData::shadows(int elevation) const {
  QVariantList list;
  // An empty list can mean an index out of range or a valid elevation without shadows, such as 0.
  if (elevation < 0 || elevation > static_cast<int>(ZdsElevation::hero)) return list;
  for (const ZdsBoxShadow& shadow : ZdsShadows::of(static_cast<ZdsElevation>(elevation))) {
    list << QVariantMap{{"color", QColor::fromRgba(shadow.color)},
                        {"offsetX", shadow.offset.x()},
                        {"offsetY", shadow.offset.y()},
                        {"blur", shadow.blurRadius},
                        {"spread", shadow.spreadRadius}};
  }
  return list;
}

ZdsTextStyleValue* ZdsThemeData::style(const QString& name) const {
  // An unknown name yields an invalid QVariant, which converts to a null pointer.
  return textMap_.value(name).value<ZdsTextStyleValue*>();
}

}  // namespace zelvane
