#include "app/design/zds_desktop_settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

namespace zelvane {
namespace {

// A desktop portal's settings interface on the session bus, under a name of
// the test's own, answering Read the way the portal does (the value wrapped
// in a second variant).
class FakePortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  QMap<QString, QVariant> values;  // "namespace key" → value
  int reads = 0;

  void change(const QString& key, const QVariant& value) {
    values.insert(ZdsPortalDesktopSettings::interfaceNamespace + " " + key, value);
    emit SettingChanged(ZdsPortalDesktopSettings::interfaceNamespace, key, QDBusVariant(value));
  }

 public slots:
  QDBusVariant Read(const QString& nameSpace, const QString& key) {
    ++reads;
    const auto found = values.find(nameSpace + " " + key);
    if (found == values.end()) {
      sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such setting"));
      return {};
    }
    return QDBusVariant(QVariant::fromValue(QDBusVariant(*found)));
  }

 signals:
  void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);
};

class ZdsPortalDesktopSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = QDBusConnection::sessionBus();
    if (!bus_.isConnected()) GTEST_SKIP() << "no D-Bus session bus";
    // The portal is a peer of its own on the bus, as the real one is: a
    // connection does not hear its own signals.
    // Each test has a name of its own: a released name reaches the bus late.
    static int instance = 0;
    ++instance;
    portalName_ = QStringLiteral("zds-fake-portal-%1").arg(instance);
    portalBus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, portalName_);
    ASSERT_TRUE(portalBus_.isConnected());
    service_ = QStringLiteral("org.zelvane.test.Portal%1.N%2").arg(QCoreApplication::applicationPid()).arg(instance);
    ASSERT_TRUE(portalBus_.registerService(service_));
    ASSERT_TRUE(portalBus_.registerObject(ZdsPortalDesktopSettings::portalPath, &portal_,
                                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
  }
  void TearDown() override {
    if (!bus_.isConnected()) return;
    portalBus_.unregisterObject(ZdsPortalDesktopSettings::portalPath);
    portalBus_.unregisterService(service_);
    QDBusConnection::disconnectFromBus(portalName_);
  }
  void set(const QString& key, const QVariant& value) {
    portal_.values.insert(ZdsPortalDesktopSettings::interfaceNamespace + " " + key, value);
  }

  QDBusConnection bus_{QString()};
  QDBusConnection portalBus_{QString()};
  QString portalName_;
  QString service_;
  FakePortal portal_;
};

TEST_F(ZdsPortalDesktopSettingsTest, ReadsAnimationsAndTextScaleFromThePortal) {
  set(ZdsPortalDesktopSettings::animationsKey, false);
  set(ZdsPortalDesktopSettings::textScaleKey, 1.25);
  ZdsPortalDesktopSettings settings(bus_, service_);
  // Until the portal answers, the defaults hold.
  EXPECT_TRUE(settings.animationsEnabled());
  EXPECT_EQ(settings.textScaleFactor(), 1.0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !settings.animationsEnabled() && settings.textScaleFactor() == 1.25; }));
  EXPECT_EQ(portal_.reads, 2);
}

TEST_F(ZdsPortalDesktopSettingsTest, FollowsTheChangeSignal) {
  ZdsPortalDesktopSettings settings(bus_, service_);
  ASSERT_TRUE(QTest::qWaitFor([&] { return portal_.reads == 2; }));
  QTest::qWait(20);
  EXPECT_TRUE(settings.animationsEnabled());  // no such setting: the default
  QSignalSpy changed(&settings, &ZdsDesktopSettings::changed);
  portal_.change(ZdsPortalDesktopSettings::animationsKey, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !settings.animationsEnabled(); }));
  portal_.change(ZdsPortalDesktopSettings::textScaleKey, 1.5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return settings.textScaleFactor() == 1.5; }));
  // Values of the wrong type or out of range leave the setting as it was.
  portal_.change(ZdsPortalDesktopSettings::textScaleKey, QStringLiteral("large"));
  portal_.change(ZdsPortalDesktopSettings::textScaleKey, -2.0);
  portal_.change(ZdsPortalDesktopSettings::animationsKey, 0);
  portal_.change(ZdsPortalDesktopSettings::textScaleKey, 1.1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return settings.textScaleFactor() == 1.1; }));
  EXPECT_FALSE(settings.animationsEnabled());
  EXPECT_EQ(changed.count(), 3);
}

TEST_F(ZdsPortalDesktopSettingsTest, WithoutAPortalTheDefaultsHold) {
  ZdsPortalDesktopSettings settings(bus_, service_ + QStringLiteral(".Absent"));
  QTest::qWait(100);
  EXPECT_TRUE(settings.animationsEnabled());
  EXPECT_EQ(settings.textScaleFactor(), 1.0);
  ZdsPortalDesktopSettings disconnected(QDBusConnection(QStringLiteral("zds-none")));
  EXPECT_TRUE(disconnected.animationsEnabled());
}

TEST(ZdsPortalValueTest, UnwrapsNestedVariantsAndChecksTheScale) {
  const QVariant nested = QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1.5))));
  EXPECT_EQ(ZdsPortalDesktopSettings::unwrap(nested), QVariant(1.5));
  EXPECT_EQ(ZdsPortalDesktopSettings::textScaleFrom(nested), 1.5);
  EXPECT_EQ(ZdsPortalDesktopSettings::textScaleFrom(QVariant(0.0)), std::nullopt);
  EXPECT_EQ(ZdsPortalDesktopSettings::textScaleFrom(QVariant(qInf())), std::nullopt);
  EXPECT_EQ(ZdsPortalDesktopSettings::textScaleFrom(QVariant(2)), std::nullopt);  // an integer is no scale
  EXPECT_EQ(ZdsPortalDesktopSettings::textScaleFrom(QVariant("1.2")), std::nullopt);
}

}  // namespace
}  // namespace zelvane

#include "zds_desktop_settings_test.moc"
