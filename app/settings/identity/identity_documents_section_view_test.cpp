// The identity documents group rendered offscreen over its controller, with
// the services scripted on virtual time (screenshots in the build folder):
// verified, an update in review, not started, the password dialog, and the
// verified group in Arabic, mirrored.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <chrono>
#include <memory>
#include <string>

#include "app/design/controls/zds_controls_style.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/settings/identity/identity_documents_section.h"
#include "app/settings/identity/identity_documents_section_rig_fake.h"
#include "tests/support/quick_render.h"
#include "tests/support/zds_fake_environment.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using testing::IdentityDocumentsRig;
using testing::saveScreenshot;

// Matches the color of the Rectangle in the QML below. The two must change together, because the
// check on the empty strip under the group compares pixels with this value.
const QColor kPage("#FFF4F1EA");

using FakeEnvironment = testing::ZdsFakeEnvironment;

// Builds the scripted rig, then the controller, then the offscreen scene. setUp runs in between,
// so a test can change the rig's profile before makeSection() reads anything from it.
struct SectionView {
  explicit SectionView(const char* language, std::function<void(IdentityDocumentsRig&)> setUp = {},
                       QSize size = QSize(560, 860))
      : rig(language) {
    // The default setUp is an empty std::function, and calling one throws std::bad_function_call.
    if (setUp) setUp(rig);
    section = rig.makeSection();
    view = testing::QmlTextView::fitted(
        R"(import QtQuick
import Zelvane
Rectangle {
    property QtObject identity
    color: "#FFF4F1EA"
    IdentityDocumentsSection { x: 24; y: 24; width: parent.width - 48; controller: identity }
})",
        QVariantMap{{"identity", QVariant::fromValue<QObject*>(section.get())}}, size, QString::fromLatin1(language));
    // A QML load error is recorded as a failure with its text, but the constructor carries on.
    // ASSERT macros contain a return and can't be used in a constructor.
    EXPECT_TRUE(view->error.isEmpty()) << view->error.toStdString();
  }

  QQuickItem* item(const char* name) { return view->windowItem(name); }
  bool shown(const char* name) { return view->shown(name); }
  QRectF box(const char* name) { return view->box(name); }
  void click(const char* name) { view->click(name); }
  // Moves the rig's virtual time first, then spends 40 ms of real time in the Qt event loop so
  // that the scene can follow the new controller state.
  void run(std::chrono::seconds duration) {
    rig.runFor(duration);
    QTest::qWait(40);
  }
  QImage grab(const char* file) { return view->grab(file, 200); }

  FakeEnvironment environment;
  IdentityDocumentsRig rig;
  std::unique_ptr<IdentityDocumentsSection> section;
  // Declared after section because members are destroyed in reverse order: the scene holds a raw
  // pointer to the controller and has to go first.
  std::unique_ptr<testing::QmlTextView> view;
};

TEST(IdentityDocumentsSectionViewTest, VerifiedIdentityShowsItsRowsAndTheUpdateButton) {
  SectionView view("en");
  for (const char* row : {"identity-row-routing", "identity-row-field:legal_name", "identity-row-field:document_type",
                          "identity-row-field:residence_country", "identity-row-checks", "identity-row-expiry"}) {
    EXPECT_TRUE(view.shown(row)) << row;
  }
  EXPECT_FALSE(view.shown("identity-row-pending"));
  // ASSERT rather than EXPECT, since the next lines dereference the item.
  ASSERT_TRUE(view.shown("profile-update-verified-identity-button"));
  EXPECT_TRUE(view.item("profile-update-verified-identity-button")->isEnabled());
  EXPECT_EQ(view.item("profile-update-verified-identity-button")->property("label").toString(),
            "Update your verified information");
  const QImage image = view.grab("identity_documents_verified.png");
  const QRect name = view.box("identity-row-field:legal_name").toAlignedRect();
  EXPECT_TRUE(testing::drawsOver(image, name, QColor("#FFFFFFFF")));
  // The rows are above the button, nothing is drawn far below the group.
  EXPECT_LT(name.bottom(), view.box("profile-update-verified-identity-button").top());
  // The strip is 20 pixels high and ends 10 above the bottom edge: in an image 860 high it covers
  // y 830 to 849.
  EXPECT_FALSE(testing::drawsOver(image, QRect(0, image.height() - 30, image.width(), 20), kPage));
}

TEST(IdentityDocumentsSectionViewTest, AnUpdateInReviewShowsThePendingRowAndTurnsTheButtonOff) {
  SectionView view("en", [](IdentityDocumentsRig& rig) {
    OwnerIdentityPendingCandidateState pending;
    pending.purpose = "PROFILE_UPDATE";
    pending.intentState = "VERIFIED";
    pending.versionState = "IN_REVIEW";
    rig.profile.ownerIdentity.pending = pending;
  });
  EXPECT_TRUE(view.shown("identity-row-pending"));
  EXPECT_EQ(view.item("identity-pill-pending")->property("label").toString(), "Reconciling");
  // The button stays in the scene but is disabled, unlike the case without an identity, where it
  // isn't shown at all.
  EXPECT_FALSE(view.item("profile-update-verified-identity-button")->isEnabled());
  view.grab("identity_documents_in_review.png");
}

TEST(IdentityDocumentsSectionViewTest, WithoutAnIdentityOneRowAndNoButton) {
  SectionView view("en", [](IdentityDocumentsRig& rig) { rig.profile = ZelvaneKycProfileState::pending(); });
  EXPECT_TRUE(view.shown("identity-row-no-identity"));
  EXPECT_EQ(view.item("identity-row-no-identity")->property("title").toString(), "Identity not verified");
  EXPECT_FALSE(view.shown("profile-update-verified-identity-button"));
  view.grab("identity_documents_not_started.png");
}

TEST(IdentityDocumentsSectionViewTest, ThePasswordDialogOpensAndCancelEndsTheUpdate) {
  SectionView view("en");
  view.click("profile-update-verified-identity-button");
  view.run(5s);
  ASSERT_EQ(view.section->promptKind(), "password");
  ASSERT_TRUE(view.shown("profile-update-password-field"));
  EXPECT_EQ(view.item("profile-update-password-field")->property("echoMode").toInt(), 2);  // TextInput.Password
  EXPECT_TRUE(view.shown("profile-update-password-continue"));
  EXPECT_TRUE(view.shown("profile-update-progress"));
  view.grab("identity_documents_password_dialog.png");
  view.click("profile-update-cancel");
  view.run(5s);
  EXPECT_EQ(view.section->promptKind(), "none");
  EXPECT_FALSE(view.section->busy());
  // Cancelling is silent: neither a started nor a failed message may appear, even after five more
  // virtual seconds.
  EXPECT_TRUE(view.rig.snacks.empty());
}

TEST(IdentityDocumentsSectionViewTest, TheArabicGroupIsMirrored) {
  // Returns the pill's center as a fraction of the row's width, 0 at the left edge and 1 at the
  // right. With a row from 24 that is 512 wide, a center at 485 gives 461 / 512, about 0.9.
  const auto glyphSide = [](const char* language, const char* file) {
    SectionView view(language);
    const QImage image = view.grab(file);
    const QRectF row = view.box("identity-row-field:legal_name");
    const QRectF pill = view.box("identity-pill-field:legal_name");
    EXPECT_TRUE(testing::drawsOver(image, row.toAlignedRect(), QColor("#FFFFFFFF")));
    return (pill.center().x() - row.left()) / row.width();
  };
  // The pill sits at the end of the row: right in English, left in Arabic.
  EXPECT_GT(glyphSide("en", "identity_documents_verified_en.png"), 0.6);
  // The gap between 0.4 and 0.6 makes a centered pill fail in both languages.
  EXPECT_LT(glyphSide("ar", "identity_documents_verified_ar.png"), 0.4);
}

}  // namespace
}  // namespace zelvane
