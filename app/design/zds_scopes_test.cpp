/*
 * These tests drive the motion, hero, living and density scopes through fakes that stand in for
 * the mouse, the desktop settings and the platform motion query. The first fixture builds items in
 * C++ and asks ZdsScopes directly; the second loads QML and reads properties bound to the attached
 * Zds object, so there the change notifications are tested along with the lookup. A test sets a
 * fake, builds a scope or view, then changes a fake, a parent or the interface language and reads
 * the value again. A motion scope keeps the query's answer it read at construction, so the order
 * of setting the fake and building the scope matters.
 */
#include "app/design/zds_scopes.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>
#include <utility>
#include <vector>

#include "app/core/clock_fake.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_mouse_tracker_fake.h"

namespace zelvane {
namespace {

class ScriptedMotionQuery final : public ZdsPlatformMotionQuery {
 public:
  // Returns whatever the test last stored in answer, so a test can change the reply without any
  // scope being told.
  bool prefersReducedMotion() override { return answer; }
  bool answer = false;
};

class ZdsScopesTest : public ::testing::Test {
 protected:
  // Scopes made by QML and items without a scope are given no environment by the test, so the
  // fakes have to be installed before such objects are made.
  void SetUp() override { ZdsEnvironment::install(environment_); }
  void TearDown() override { ZdsEnvironment::reset(); }

  FakeClock clock_;
  // The mouse starts as connected, which gives pointer targets until a test calls
  // setPresent(false).
  FakeMouseTracker mouse_{true};
  FakeDesktopSettings desktop_;
  ScriptedMotionQuery query_;
  // The environment is given the addresses of the fakes, so a later change to a fake can reach
  // scopes that already exist.
  ZdsEnvironment environment_{&clock_, &mouse_, &desktop_, &query_};
};

TEST(ZdsMotionTest, TokensAndTheZeroDurationRule) {
  EXPECT_EQ(ZdsMotion::pop, (ZdsSpring{450, 0.28}));
  EXPECT_EQ(ZdsMotion::snap, (ZdsSpring{300, 0.12}));
  EXPECT_EQ(ZdsMotion::press, (ZdsSpring{200, 0.0}));
  // Without reduction a duration passes through unchanged, 240 to 240; with reduction it becomes
  // exactly 0 rather than a shorter time.
  EXPECT_EQ(ZdsMotion::of(false, 240), 240);
  EXPECT_EQ(ZdsMotion::of(true, 240), 0);
  // Linux has no client-area animation query: not reduced, no error.
  EXPECT_FALSE(ZdsSystemMotionQuery().prefersReducedMotion());
}

TEST_F(ZdsScopesTest, MotionScopeReducesForThePlatformQueryAndTheDesktop) {
  query_.answer = true;
  ZdsMotionScope reducedByQuery(environment_);
  EXPECT_TRUE(reducedByQuery.reduced());
  EXPECT_TRUE(reducedByQuery.disableAnimations());
  // The scope on the stack is the QObject parent as well as the visual parent, so it deletes this
  // item when the test ends.
  auto* inside = new QQuickItem(&reducedByQuery);
  EXPECT_TRUE(ZdsScopes::reducedOf(inside));
  // The 1 shows that even the shortest nonzero duration drops to 0.
  for (const int duration : {ZdsMotion::pop.durationMs, ZdsMotion::snap.durationMs, ZdsMotion::press.durationMs, 1}) {
    EXPECT_EQ(ZdsScopes::durationOf(inside, duration), 0);
  }

  query_.answer = false;
  // A second scope is needed because the first one still holds the answer true that it read when
  // it was built.
  ZdsMotionScope scope(environment_);
  auto* child = new QQuickItem(&scope);
  EXPECT_FALSE(ZdsScopes::reducedOf(child));
  EXPECT_EQ(ZdsScopes::durationOf(child, 450), 450);
  int changes = 0;
  QObject::connect(&scope, &ZdsMotionScope::motionChanged, [&changes] { ++changes; });
  desktop_.set(false, 1.0);  // the desktop turns animations off
  EXPECT_TRUE(scope.reduced());
  EXPECT_TRUE(ZdsScopes::reducedOf(child));
  // At least one signal is required, not exactly one, so a scope may announce the same change more
  // than once.
  EXPECT_GE(changes, 1);
  desktop_.set(true, 1.0);
  EXPECT_FALSE(scope.reduced());
}

TEST_F(ZdsScopesTest, MotionScopeReadsTheQueryAgainOnlyOnResumeOrASettingsChange) {
  ZdsMotionScope scope(environment_);
  query_.answer = true;
  // The scope read false at construction, and changing the query's answer sends no signal, so the
  // old value stands.
  EXPECT_FALSE(scope.reduced());  // no polling
  // What Qt announces when the application returns to the foreground.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(scope.reduced());
}

TEST_F(ZdsScopesTest, AMediaQueryThatDisablesAnimationsKeepsThemDisabledBelow) {
  desktop_.set(false, 1.0);
  ZdsMotionScope outer(environment_);
  EXPECT_TRUE(outer.disableAnimations());
  // Without a motion scope the platform's flag alone decides.
  QQuickItem bare;
  // The fake desktop has animations turned off, and an item with no motion scope above it still
  // sees that.
  EXPECT_TRUE(ZdsScopes::reducedOf(&bare));
  desktop_.set(true, 1.0);
  EXPECT_FALSE(ZdsScopes::reducedOf(&bare));

  query_.answer = true;
  // This scope reads true before the answer goes back to false, so it stays reduced while the
  // inner scope, built afterwards, reads false.
  ZdsMotionScope reducedOuter(environment_);
  query_.answer = false;
  auto* inner = new ZdsMotionScope(environment_, &reducedOuter);
  EXPECT_FALSE(inner->reduced());
  // The inner scope is not reduced itself, but animations are already disabled above it.
  EXPECT_TRUE(inner->disableAnimations());
  // The item gets true although its nearest scope has reduced() false, so reducedOf must take
  // account of what lies above that scope too.
  EXPECT_TRUE(ZdsScopes::reducedOf(new QQuickItem(inner)));
}

TEST_F(ZdsScopesTest, HeroAndLivingScopesMarkTheirSubtree) {
  QQuickItem root;
  auto* hero = new ZdsHeroScope(&root);
  auto* onHero = new QQuickItem(hero);
  auto* plain = new QQuickItem(&root);
  EXPECT_TRUE(ZdsScopes::heroOf(onHero));
  // A sibling of the scope shares the root but has no hero scope among its ancestors.
  EXPECT_FALSE(ZdsScopes::heroOf(plain));
  EXPECT_FALSE(ZdsScopes::heroOf(hero));  // a scope marks what is below it

  auto* living = new ZdsLivingScope(&root);
  // A value other than the default 20000 is set so that the restOf check below can tell the fixed
  // time from the scope's own.
  living->setRest(5000);
  auto* effect = new QQuickItem(living);
  EXPECT_EQ(ZdsScopes::livingScopeOf(effect), living);
  EXPECT_EQ(ZdsScopes::livingScopeOf(plain), nullptr);
  // The rest time is 20 s whether or not a scope encloses the effect.
  EXPECT_EQ(ZdsScopes::restOf(effect), 20000);
  EXPECT_EQ(ZdsScopes::restOf(plain), 20000);

  // Moving an item moves it between scopes.
  plain->setParentItem(hero);
  EXPECT_TRUE(ZdsScopes::heroOf(plain));
}

TEST_F(ZdsScopesTest, PopupsAndOtherViewObjectsFindTheItemTheyHangOn) {
  QQuickItem root;
  auto* hero = new ZdsHeroScope(&root);
  auto* anchor = new QQuickItem(hero);
  QObject popup;
  // The name is not a declared property of QObject, so this creates a dynamic one. The popup has
  // no QObject parent, which leaves this property as the only way up to the anchor.
  popup.setProperty("parent", QVariant::fromValue(anchor));
  EXPECT_EQ(ZdsScopes::ancestorOf(&popup), anchor);
  EXPECT_TRUE(ZdsScopes::heroOf(&popup));
}

class ZdsAttachedTest : public ZdsScopesTest {
 protected:
  // Compiles the snippet with the two common imports put in front and returns the root object,
  // owned by the caller. On a QML error it records a failure with the error text and returns null,
  // so callers assert on the result; ASSERT_TRUE cannot be used here because it returns without a
  // value.
  std::unique_ptr<QObject> load(const QByteArray& qml) {
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine_);
    // The text comes from memory, so the URL only serves as the base address and the name shown in
    // error messages.
    component.setData("import QtQuick\nimport Zelvane\n" + qml, QUrl::fromLocalFile("/zds/attached.qml"));
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString() << " status " << component.status();
    return object;
  }
  template <class T = QObject>
  T* find(QObject* root, const char* name) {
    // The search follows QObject children and not visual parents, so it still finds views whose
    // item has been moved elsewhere in the scene.
    return root->findChild<T*>(name);
  }

  // The engine has to outlive the objects it made. Each root is a local of its test body and is
  // destroyed before this member.
  QQmlEngine engine_;
};

TEST_F(ZdsAttachedTest, QmlViewsReadTheirScopesThroughTheAttachedObject) {
  query_.answer = true;
  auto root = load(R"(
    ZdsDensityScope {
      width: 400; height: 400
      ZdsMotionScope {
        ZdsHeroScope {
          Item {
            objectName: "probe"
            property var theme: Zds.theme
            property bool reduced: Zds.reduced
            property bool hero: Zds.hero
            property int press: Zds.duration(200)
            property real minTarget: Zds.theme.metrics.minTarget
            property int rest: Zds.livingRest
          }
        }
      }
      Item { objectName: "plain"; property bool hero: Zds.hero; property bool reduced: Zds.reduced }
    })");
  ASSERT_TRUE(root);
  QObject* probe = find(root.get(), "probe");
  ASSERT_TRUE(probe);
  // No window: the width is not a number, so the pointer ramp; a mouse is
  // connected, so pointer targets.
  EXPECT_EQ(probe->property("theme").value<ZdsThemeData*>(),
            ZdsThemeData::resolve(ZdsRamp::pointer, ZdsTargets::pointer, ZdsScript::latin));
  EXPECT_EQ(probe->property("minTarget").toDouble(), 40);
  // True because of the query alone, which counts here since the probe sits inside a motion scope.
  EXPECT_TRUE(probe->property("reduced").toBool());
  EXPECT_EQ(probe->property("press").toInt(), 0);
  EXPECT_TRUE(probe->property("hero").toBool());
  EXPECT_EQ(probe->property("rest").toInt(), 20000);
  QObject* plain = find(root.get(), "plain");
  EXPECT_FALSE(plain->property("hero").toBool());
  // The query still answers true, but this item is outside the motion scope, where only the
  // desktop's setting counts.
  EXPECT_FALSE(plain->property("reduced").toBool());
}

TEST_F(ZdsAttachedTest, TheThemeFollowsTheInterfaceLanguageAndTheDensity) {
  auto root = load(R"(
    Item {
      ZdsDensityScope {
        objectName: "scope"
        Item { objectName: "probe"; property var theme: Zds.theme; property int targets: Zds.targets }
      }
    })");
  ASSERT_TRUE(root);
  QObject* probe = find(root.get(), "probe");
  EXPECT_EQ(probe->property("theme").value<ZdsThemeData*>()->script(), ZdsScript::latin);
  engine_.setUiLanguage("ar_EG");
  // The pointers are compared, so resolve has to return the same object each time for the same
  // ramp, targets and script.
  EXPECT_EQ(probe->property("theme").value<ZdsThemeData*>(),
            ZdsThemeData::resolve(ZdsRamp::pointer, ZdsTargets::pointer, ZdsScript::arabic));
  engine_.setUiLanguage("ja");
  EXPECT_EQ(probe->property("theme").value<ZdsThemeData*>()->script(), ZdsScript::cjk);
  // Only the targets change. The ramp stays pointer because there is still no window to give a
  // width, and the script stays cjk.
  mouse_.setPresent(false);
  EXPECT_EQ(probe->property("targets").toInt(), static_cast<int>(ZdsTargets::touch));
  EXPECT_EQ(probe->property("theme").value<ZdsThemeData*>(),
            ZdsThemeData::resolve(ZdsRamp::pointer, ZdsTargets::touch, ZdsScript::cjk));
}

// The writing direction follows the interface language, also when it
// changes under a view already made (a language chosen in the menu); Hebrew
// and Arabic share the script's direction but not the script.
TEST_F(ZdsAttachedTest, TheWritingDirectionFollowsTheInterfaceLanguage) {
  auto root = load(R"(
    Item {
      Item { objectName: "probe"; property bool rightToLeft: Zds.rightToLeft }
    })");
  ASSERT_TRUE(root);
  QObject* probe = find(root.get(), "probe");
  EXPECT_FALSE(probe->property("rightToLeft").toBool());
  // Neighbouring rows expect opposite directions, so a view that misses one language change fails
  // at that very step.
  for (const auto& [language, rightToLeft] : std::vector<std::pair<QString, bool>>{
           {"ar", true}, {"en", false}, {"he", true}, {"ja", false}, {"ar_EG", true}, {"", false}}) {
    SCOPED_TRACE(language.toStdString());
    engine_.setUiLanguage(language);
    EXPECT_EQ(probe->property("rightToLeft").toBool(), rightToLeft);
  }
}

TEST_F(ZdsAttachedTest, ReparentingAViewChangesWhatItReads) {
  auto root = load(R"(
    Item {
      ZdsHeroScope { objectName: "hero" }
      Item { objectName: "probe"; property bool hero: Zds.hero }
    })");
  ASSERT_TRUE(root);
  auto* probe = find<QQuickItem>(root.get(), "probe");
  EXPECT_FALSE(probe->property("hero").toBool());
  // Only the visual parent changes; the QObject parent stays the root item. The probe therefore
  // turns true only if the lookup prefers the parent item and the attached object notices the
  // move.
  probe->setParentItem(find<QQuickItem>(root.get(), "hero"));
  EXPECT_TRUE(probe->property("hero").toBool());
}

TEST_F(ZdsAttachedTest, ViewsInsideOpenPopupsReadTheScopesThePopupIsDeclaredIn) {
  query_.answer = true;
  mouse_.setPresent(false);
  auto root = load(R"(
    import QtQuick.Controls.Basic
    Window {
      width: 600; height: 400
      ZdsMotionScope {
        objectName: "motion"
        anchors.fill: parent
        ZdsDensityScope {
          anchors.fill: parent
          ZdsHeroScope {
            anchors.fill: parent
            Dialog {
              objectName: "dialog"
              contentItem: Item { objectName: "inDialog"; property bool reduced: Zds.reduced
                                  property int targets: Zds.targets; property bool hero: Zds.hero }
            }
            Drawer {
              objectName: "drawer"
              Item { objectName: "inDrawer"; property bool reduced: Zds.reduced
                     property int targets: Zds.targets; property bool hero: Zds.hero }
            }
            Menu {
              objectName: "menu"
              MenuItem { objectName: "inMenu"; property bool reduced: Zds.reduced
                         property int targets: Zds.targets; property bool hero: Zds.hero }
            }
          }
        }
      }
      Item { objectName: "outside"; property bool reduced: Zds.reduced; property bool hero: Zds.hero }
    })");
  ASSERT_TRUE(root);
  for (const char* popup : {"dialog", "drawer", "menu"}) {
    // Opening by name through the meta-object avoids needing the C++ type of the controls' popups.
    ASSERT_TRUE(QMetaObject::invokeMethod(find(root.get(), popup), "open")) << popup;
  }
  for (const char* name : {"inDialog", "inDrawer", "inMenu"}) {
    SCOPED_TRACE(name);
    auto* view = find<QQuickItem>(root.get(), name);
    ASSERT_TRUE(view);
    // Open, the popup's own item hangs on the window's overlay, outside the
    // scopes.
    EXPECT_FALSE(find<QQuickItem>(root.get(), "motion")->isAncestorOf(view));
    EXPECT_TRUE(view->property("reduced").toBool());
    EXPECT_EQ(view->property("targets").toInt(), static_cast<int>(ZdsTargets::touch));
    EXPECT_TRUE(view->property("hero").toBool());
  }
  QObject* outside = find(root.get(), "outside");
  // The same window with the query still true, but without a motion scope above the item, gives
  // false.
  EXPECT_FALSE(outside->property("reduced").toBool());
  EXPECT_FALSE(outside->property("hero").toBool());
}

TEST_F(ZdsAttachedTest, TextScaleComesFromTheDesktopAndIsClampedForDisplayText) {
  desktop_.set(true, 2.0);
  auto root = load(R"(Item { property real scale: Zds.textScale; property real display: Zds.displayTextScale })");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->property("scale").toDouble(), 2.0);
  // Display text stops growing at 1.35, so a desktop scale of 2.0 is cut while the plain scale
  // above keeps 2.0.
  EXPECT_EQ(root->property("display").toDouble(), 1.35);
  desktop_.set(true, 1.2);
  // Below the limit the scale passes unchanged, and the binding follows a setting changed after
  // loading.
  EXPECT_EQ(root->property("display").toDouble(), 1.2);
}

}  // namespace
}  // namespace zelvane
