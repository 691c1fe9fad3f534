// The package preview's controller over an in-memory view model: the page's
// lines for a beneficiary, read again after each change of the model (and
// no longer once the page is gone), and the page pushed on the navigator
// without waiting, by the opener the people screens call.
#include "app/beneficiaries/preview/beneficiary_preview_controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <memory>

#include "app/beneficiaries/preview/beneficiary_preview_model_fake.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/screen_kit/root_navigator.h"

namespace zelvane {
namespace {

using beneficiary_preview_test::FakeBeneficiaryPreviewModel;

// Decodes the literals as UTF-8, which the bullets and middle dots in the expected lines need.
QStringList lines(std::initializer_list<const char*> texts) {
  QStringList list;
  for (const char* text : texts) list.push_back(QString::fromUtf8(text));
  return list;
}

// Without an attachment name the asset adds nothing to the attachment list, though its title is
// still listed.
VaultAsset asset(std::string title, std::string beneficiaryName, std::optional<std::string> attachment = std::nullopt,
                 std::optional<std::int64_t> size = std::nullopt) {
  VaultAsset a;
  a.title = std::move(title);
  a.beneficiaryName = std::move(beneficiaryName);
  a.attachmentName = std::move(attachment);
  a.attachmentSizeBytes = size;
  return a;
}

// Built anew on each call with the same values, so a test can compare the controller's copy
// against a second one.
Beneficiary anna() {
  Beneficiary b;
  b.name = "Anna";
  b.beneficiaryId = "b0000000-0000-4000-8000-000000000001";
  b.email = "anna@example.com";
  // A message stored in this form is reported as protected; the plain "legacy" used further down
  // is reported as unavailable.
  b.personalMessageEncrypted = "z7.vaultpkg.v1." + std::string(64, '0');
  return b;
}

// Gives empty content for a named route. The preview does not depend on it, because its route is
// created with its own controller and view.
class NoRoutes final : public RouteFactory {
 public:
  RouteContent buildRoute(const RouteSettings&) override { return {}; }
};

TEST(BeneficiaryPackagePreviewController, ShowsWhatTheBeneficiaryWouldReceive) {
  auto model = std::make_shared<FakeBeneficiaryPreviewModel>();
  // "anna" in lower case still counts as Anna, while Bruno's deed must stay out of both lists.
  // Wallet comes first in the vault but Car comes first on the page, so the page does not simply
  // follow the vault's order.
  model->assets = {asset("Wallet", "Anna", "seed.txt", 1024), asset("Car", "anna"), asset("Deed", "Bruno", "deed.pdf")};
  BeneficiaryPackagePreviewController preview(model, anna(), QStringLiteral("en"));
  EXPECT_EQ(preview.title(), "Package preview");
  EXPECT_EQ(preview.heading(), "When the time comes, Anna will receive:");
  EXPECT_EQ(preview.assignedTitle(), "Assigned items (names only)");
  EXPECT_EQ(preview.assignedLines(), lines({"• Car", "• Wallet"}));
  EXPECT_EQ(preview.safeguardsTitle(), "Release safeguards");
  EXPECT_EQ(preview.conditionLines(),
            lines({"Heartbeat check-ins, reminders for you, a waiting period, a time lock and protected delivery."}));
  EXPECT_EQ(preview.deliveryTitle(), "Delivery email");
  EXPECT_EQ(preview.deliveryLines(),
            lines({"Subject: You have received an important message", "Recipient: an***@example.com",
                   "Body: Zelvane sends a protected link to verify identity and open only released contents. "
                   "Link: [protected]"}));
  EXPECT_EQ(preview.attachmentsTitle(), "Releasable attachments");
  // 1024 bytes read as 1.0 KB. Car has no attachment and leaves no line here.
  EXPECT_EQ(preview.attachmentLines(), lines({"• seed.txt · 1.0 KB"}));
  EXPECT_EQ(preview.messageTitle(), "Personal message (preview)");
  EXPECT_EQ(preview.messageText(), "Personal message protected. Available only during verified delivery.");
  EXPECT_EQ(preview.footnote(), "Real values (keys, passwords) are visible only after beneficiary identification.");
}

TEST(BeneficiaryPackagePreviewController, SaysWhatIsMissingWhenNothingIsAssignedOrSet) {
  auto model = std::make_shared<FakeBeneficiaryPreviewModel>();
  Beneficiary nobody;
  nobody.name = "Carla";
  // "fr-CA" has no texts of its own, so the page falls back to English.
  BeneficiaryPackagePreviewController preview(model, nobody, QStringLiteral("fr-CA"));
  EXPECT_EQ(preview.assignedLines(), lines({"No assigned assets."}));
  EXPECT_EQ(preview.attachmentLines(), lines({"No attachments in the package."}));
  // value(1) is the recipient line; unlike an index it gives an empty string if the list is too
  // short, so the check fails instead of crashing.
  EXPECT_EQ(preview.deliveryLines().value(1), "Recipient: not set");
  EXPECT_EQ(preview.messageText(), "No personal message.");

  // The first controller holds its own copy of the beneficiary, so this change affects just the
  // one created next.
  nobody.personalMessageEncrypted = "legacy";
  BeneficiaryPackagePreviewController unreadable(model, nobody, QStringLiteral("it"));
  EXPECT_EQ(unreadable.title(), "Anteprima del pacchetto");
  EXPECT_EQ(unreadable.deliveryLines().value(1), "Destinatario: non impostato");
  EXPECT_EQ(unreadable.messageText(),
            "Il contenuto del messaggio precedente non è disponibile. Inseriscilo di nuovo per salvarlo.");
}

TEST(BeneficiaryPackagePreviewController, ReadsTheAssetsAgainAfterEachChangeUntilItGoes) {
  auto model = std::make_shared<FakeBeneficiaryPreviewModel>();
  auto preview = std::make_unique<BeneficiaryPackagePreviewController>(model, anna(), QStringLiteral("en"));
  // Attached after construction, so the signal from the constructor's own refresh is not counted
  // and the first change makes the count 1.
  QSignalSpy changed(preview.get(), &BeneficiaryPackagePreviewController::changed);
  EXPECT_EQ(model->listenerCount(), 1u);
  EXPECT_EQ(preview->assignedLines(), lines({"No assigned assets."}));

  // The size is 3 times 1048576 bytes, shown as 3.0 MB. Replacing the assets does nothing by
  // itself; the page follows when the model announces the change.
  model->assets = {asset("House", "Anna", "deed.pdf", 3 * 1048576)};
  model->changed();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(preview->assignedLines(), lines({"• House"}));
  EXPECT_EQ(preview->attachmentLines(), lines({"• deed.pdf · 3.0 MB"}));
  // A change that alters nothing on the page is not announced.
  model->changed();
  EXPECT_EQ(changed.count(), 1);

  // Destroying the controller must remove its listener; the change sent afterwards would otherwise
  // still call into a callback left behind.
  preview.reset();
  EXPECT_EQ(model->listenerCount(), 0u);
  model->changed();
}

TEST(BeneficiaryPackagePreviewController, TheOpenerPushesThePageWithoutWaiting) {
  NoRoutes factory;
  SteppedFrameScheduler frames;
  // Held by a unique_ptr so that the test can destroy it while the opener still exists.
  auto navigator = std::make_unique<RootNavigator>(factory, frames);
  // A base page, so the preview is the second route and can be finished without emptying the
  // navigator.
  navigator->push({"/"});
  auto model = std::make_shared<FakeBeneficiaryPreviewModel>();
  // The opener's function captures this variable by reference, so changing it later affects the
  // next opening.
  QString language = QStringLiteral("de");
  const BeneficiaryPreviewOpener open =
      beneficiaryPackagePreviewOpener(navigator.get(), model, [&language] { return language; });

  open(anna());
  ASSERT_EQ(navigator->routes().size(), 2u);
  std::shared_ptr<NavigatorRoute> route = navigator->top();
  EXPECT_EQ(route->kind(), RouteKind::page);
  EXPECT_EQ(route->viewSource(), beneficiaryPackagePreviewView());
  EXPECT_EQ(route->viewSource().toString(),
            "qrc:/qt/qml/Zelvane/beneficiaries/preview/qml/BeneficiaryPackagePreviewPage.qml");
  auto* controller = qobject_cast<BeneficiaryPackagePreviewController*>(route->controller());
  // The cast gives null for a controller of another type, so the test stops before using it.
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->beneficiary(), anna());
  EXPECT_EQ(controller->title(), "Paketvorschau");
  // The opener returned while the page is still open, which shows that it does not wait for the
  // route's result.
  EXPECT_FALSE(route->isCompleted());
  // Gives up the test's own share; holding it would keep this route alive after the navigator is
  // destroyed and spoil the listener count at the end.
  route.reset();

  // The language of the moment.
  language = QStringLiteral("en");
  open(anna());
  ASSERT_EQ(navigator->routes().size(), 3u);
  EXPECT_EQ(qobject_cast<BeneficiaryPackagePreviewController*>(navigator->top()->controller())->title(),
            "Package preview");

  // The back button finishes the route: the page goes, its listener with it.
  navigator->top()->finish();
  EXPECT_EQ(navigator->routes().size(), 2u);
  // One preview is still open at this point, so this also covers a page that goes away with its
  // navigator instead of by the back button.
  navigator.reset();
  // The routes go after the event loop's turn, their controllers one turn later.
  for (int turn = 0; turn < 3; ++turn) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(model->listenerCount(), 0u);
  // The opener outlives the navigator; its weak pointer is now null and the call returns without
  // creating a controller.
  open(anna());
}

}  // namespace
}  // namespace zelvane
