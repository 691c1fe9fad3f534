/*
 * Runs the scope inside a real QML engine and reads results back from a small view whose
 * properties are bound to it. The fixture installs the scope first and creates the view second;
 * tests then change the locale and expect the new values at once, with no turn of the event loop
 * in between. Other tests cover the engine's language, the absence of needless signals, and the
 * lookup from objects inside and outside the scope's context.
 */
#include "app/l10n/zelvane_localization_scope.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>

#include <memory>

#include <gtest/gtest.h>

namespace zelvane {
namespace {

// In choose, the parameter tag hides the view's own tag property, so the argument is what gets
// written to the scope.
constexpr const char* kBindingView = R"(
import QtQuick
Item {
    property string cancelText: zelvaneLocalizationScope.localizations.texts.cancel
    property string countText: zelvaneLocalizationScope.localizations.itemsInVault(2)
    property string euroText: zelvaneLocalizationScope.localizations.formatEuro(1234)
    property string tag: zelvaneLocalizationScope.localeTag
    property bool rightToLeft: zelvaneLocalizationScope.layoutDirection === Qt.RightToLeft
    function choose(tag) { zelvaneLocalizationScope.localeTag = tag }
}
)";

// Members are destroyed in reverse order: the view goes first, then the scope its bindings read,
// then the engine that runs them.
class ZelvaneLocalizationScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must precede create(), because the view's bindings look up the scope's name as they are
    // first evaluated.
    installZelvaneLocalizationScope(*engine_.rootContext(), scope_);
    QQmlComponent component(&engine_);
    component.setData(kBindingView, QUrl());
    view_.reset(component.create());
    // A failure here keeps the test body from running, which would otherwise read from a null
    // view.
    ASSERT_NE(view_, nullptr) << component.errorString().toStdString();
  }

  QString read(const char* property) const { return view_->property(property).toString(); }

  QQmlEngine engine_;
  ZelvaneLocalizationScope scope_;
  std::unique_ptr<QObject> view_;
};

TEST_F(ZelvaneLocalizationScopeTest, BoundTextsFollowTheLocale) {
  EXPECT_EQ(read("tag"), u"it");
  EXPECT_EQ(read("cancelText"), u"Annulla");
  EXPECT_EQ(read("countText"), u"2 asset nella cassaforte");
  EXPECT_EQ(read("euroText"), u"€ 1.234");
  EXPECT_FALSE(view_->property("rightToLeft").toBool());

  scope_.setLocaleTag(QStringLiteral("en-GB"));
  EXPECT_EQ(read("tag"), u"en");
  EXPECT_EQ(read("cancelText"), u"Cancel");
  EXPECT_EQ(read("countText"), u"2 assets in the digital vault");
  EXPECT_EQ(read("euroText"), u"€1,234");

  scope_.setLocale(ZelvaneLocale("ar", "EG"));
  EXPECT_EQ(read("tag"), u"ar");
  EXPECT_EQ(read("cancelText"), u"إلغاء");
  EXPECT_TRUE(view_->property("rightToLeft").toBool());

  // A choice made in a view goes through the registry too.
  QMetaObject::invokeMethod(view_.get(), "choose", Q_ARG(QVariant, QStringLiteral("zh_hans")));
  // zh_hans normalises to zh-Hans, which the registry resolves to zh-CN.
  EXPECT_EQ(read("tag"), u"zh-CN");
  EXPECT_EQ(read("cancelText"), u"取消");
  EXPECT_FALSE(view_->property("rightToLeft").toBool());

  // A tag that names no offered language gives Italian.
  QMetaObject::invokeMethod(view_.get(), "choose", Q_ARG(QVariant, QStringLiteral("pt-PT")));
  EXPECT_EQ(read("tag"), u"it");
  EXPECT_EQ(read("cancelText"), u"Annulla");
}

// The design system reads each item's writing direction and script from the
// engine's interface language: it follows the scope from the install on.
TEST_F(ZelvaneLocalizationScopeTest, TheEnginesInterfaceLanguageFollowsTheScope) {
  EXPECT_EQ(engine_.uiLanguage(), u"it");
  scope_.setLocale(ZelvaneLocale("ar", "EG"));
  EXPECT_EQ(engine_.uiLanguage(), u"ar");
  // The tag alone must be enough for a reader of uiLanguage to derive the direction.
  EXPECT_EQ(QLocale(engine_.uiLanguage()).textDirection(), Qt::RightToLeft);
  scope_.setLocaleTag(QStringLiteral("en-GB"));
  EXPECT_EQ(engine_.uiLanguage(), u"en");
  EXPECT_EQ(QLocale(engine_.uiLanguage()).textDirection(), Qt::LeftToRight);
}

TEST_F(ZelvaneLocalizationScopeTest, AnEqualLocaleRebuildsNothing) {
  QSignalSpy changes(&scope_, &ZelvaneLocalizationScope::localizationsChanged);
  // Compared by address below, and only before the first real change, after which this object is
  // scheduled for deletion.
  const ZelvaneQmlLocalizations* italian = scope_.qmlLocalizations();
  scope_.setLocaleTag(QStringLiteral("IT"));
  scope_.setLocalizations(ZelvaneLocalizations(ZelvaneLocale("it")));
  scope_.setLocale(ZelvaneLocale("sv"));  // not offered: Italian again
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(scope_.qmlLocalizations(), italian);

  scope_.setLocaleTag(QStringLiteral("en"));
  EXPECT_EQ(changes.count(), 1);
  // en-US resolves to en, which is already active, so the count stays at 1.
  scope_.setLocaleTag(QStringLiteral("en-US"));
  EXPECT_EQ(changes.count(), 1);
  scope_.setLocaleTag(QStringLiteral("it"));
  EXPECT_EQ(changes.count(), 2);

  EXPECT_FALSE(ZelvaneLocalizationScope::updateShouldNotify(ZelvaneLocalizations(ZelvaneLocale("it")),
                                                            ZelvaneLocalizations(ZelvaneLocale("it"))));
  EXPECT_TRUE(ZelvaneLocalizationScope::updateShouldNotify(ZelvaneLocalizations(ZelvaneLocale("it")),
                                                           ZelvaneLocalizations(ZelvaneLocale("en"))));
  // Locales are compared as given, without resolving them: zh and zh-CN count as a change,
  // although the tag zh resolves to zh-CN.
  EXPECT_TRUE(ZelvaneLocalizationScope::updateShouldNotify(ZelvaneLocalizations(ZelvaneLocale("zh")),
                                                           ZelvaneLocalizations(ZelvaneLocale("zh", "CN"))));
}

TEST_F(ZelvaneLocalizationScopeTest, ViewsFindTheScopeAboveThemOrItalian) {
  scope_.setLocaleTag(QStringLiteral("ko"));
  EXPECT_EQ(ZelvaneLocalizationScope::of(view_.get()).locale(), ZelvaneLocale("ko"));
  EXPECT_EQ(ZelvaneLocalizationScope::of(view_.get()).cancel(), u"취소");

  // Italian is reached in three ways: from an object with no QML context, from a null object, and
  // from a view whose engine has no scope installed.
  QObject outsideTheTree;
  EXPECT_EQ(ZelvaneLocalizationScope::of(&outsideTheTree).locale(), ZelvaneLocale("it"));
  EXPECT_EQ(ZelvaneLocalizationScope::of(nullptr).cancel(), u"Annulla");

  QQmlEngine otherEngine;
  QQmlComponent component(&otherEngine);
  component.setData("import QtQuick\nItem {}", QUrl());
  const std::unique_ptr<QObject> plain(component.create());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(ZelvaneLocalizationScope::of(plain.get()).locale(), ZelvaneLocale("it"));
}

TEST_F(ZelvaneLocalizationScopeTest, TextsMapHoldsEveryKey) {
  const QVariantMap texts = scope_.qmlLocalizations()->texts();
  // An exact count, so adding or removing a message key has to change this number.
  EXPECT_EQ(texts.size(), 298);
  EXPECT_EQ(texts.value(QStringLiteral("appTitle")).toString(), u"Zelvane AI");
  // An unknown key comes back as its own text.
  EXPECT_EQ(scope_.qmlLocalizations()->text(QStringLiteral("nowhere")), u"nowhere");
}

}  // namespace
}  // namespace zelvane
