// The claim page rendered offscreen over its controller (screenshots in the
// build folder): loading, unavailable for a claim link and for a handoff
// link, after the replacement request, and each again in Arabic, mirrored.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/core/async/scheduler_fake.h"
#include "app/core/clock_fake.h"
#include "app/design/controls/zds_controls_style.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/platform/http_client_fake.h"
#include "app/recovery/public_claim/zelvane_public_claim_screen.h"
#include "tests/support/quick_render.h"
#include "tests/support/zds_fake_environment.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using testing::saveScreenshot;

constexpr char kId[] = "3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b";
const QColor kPage("#FFF4F1EA");

using FakeEnvironment = testing::ZdsFakeEnvironment;

// The resend answer, one second of virtual time after the request.
class SlowHttpClient final : public HttpClient {
 public:
  explicit SlowHttpClient(VirtualScheduler& scheduler) : scheduler_(scheduler) {}
  QCoro::Task<HttpResponse> send(HttpRequest) override {
    // Counted at the start of the call, so a test can see a request that has not been answered
    // yet.
    ++sent;
    co_await scheduler_.sleepFor(1s);
    HttpResponse response;
    response.statusCode = 202;
    const std::string body = R"({"accepted":true})";
    response.body = Bytes(body.begin(), body.end());
    co_return response;
  }
  int sent = 0;

 private:
  VirtualScheduler& scheduler_;
};

// Declared ahead because ClaimView::markLight() uses it and the definition follows the struct.
double difference(const QImage& a, const QImage& b, const QRect& area);

// The real page in a QML view over a controller on virtual time. The members are destroyed from
// the last to the first: the view goes before the controller its bindings read, and the controller
// before the HTTP client and the scheduler.
struct ClaimView {
  // A handoff link waits two seconds of virtual time for the store.
  ClaimView(std::string route, const char* language = "en", QSize size = QSize(480, 760)) {
    ZelvanePublicClaimScreenInputs inputs;
    inputs.routeName = std::move(route);
    inputs.locale = ZelvaneLocale(QString::fromLatin1(language));
    inputs.apiConfig = ZelvaneApiConfig::fromSetting("https://api.zelvane.example");
    inputs.httpClient = http;
    // The lambda is itself a coroutine and outlives this constructor, so it holds a pointer to the
    // member and no reference to anything local. On a claim link it is never called.
    VirtualScheduler* clock = &scheduler;
    inputs.receiveHandoff = [clock]() -> QCoro::Task<std::optional<PublicClaimBrowserSession>> {
      co_await clock->sleepFor(2s);
      co_return std::nullopt;
    };
    controller = std::make_unique<ZelvanePublicClaimScreen>(std::move(inputs));

    // The page is anchored inside a rectangle of the same colour as kPage, so where the page
    // paints nothing itself, a screenshot shows a known background.
    view = testing::QmlTextView::fitted(
        R"(import QtQuick
import Zelvane
Rectangle {
    property QtObject screen
    color: "#FFF4F1EA"
    ZelvanePublicClaimScreen { anchors.fill: parent; controller: screen }
})",
        QVariantMap{{"screen", QVariant::fromValue<QObject*>(controller.get())}}, size, QString::fromLatin1(language));
    EXPECT_TRUE(view->error.isEmpty()) << view->error.toStdString();
  }

  // Two clocks are involved: the scheduler ends the controller's waits in virtual time, then 40 ms
  // of real time let the event loop bring the scene up to date.
  void run() {
    scheduler.runUntilIdle();
    QTest::qWait(40);
  }
  QQuickItem* item(const char* name) { return view->item(name); }
  bool shown(const char* name) { return testing::shownUpToTheRoot(item(name)); }
  // A missing item gives an empty rectangle, which makes the geometry checks fail instead of
  // crashing. text() has no such check: its item must exist.
  QRectF box(const char* name) {
    QQuickItem* of = item(name);
    return of ? testing::sceneBox(of) : QRectF();
  }
  QString text(const char* name) { return item(name)->property("text").toString(); }
  void click(const char* name) { view->click(name); }
  QImage grab(const char* file) { return testing::grabScreenshot(view->view, QString::fromLatin1(file)); }
  QQuickItem* particles() {
    QQuickItem* card = item("public-claim-card");
    return card ? card->property("particles").value<QQuickItem*>() : nullptr;
  }
  // What the particle mark draws in the card's left or right half.
  double markLight(bool leftHalf) {
    QTest::qWait(60);
    const QImage with = view->view.grabWindow();
    particles()->setVisible(false);
    // The picture must be taken after the scene has drawn the change of visibility, hence the
    // wait.
    QTest::qWait(60);
    const QImage without = view->view.grabWindow();
    particles()->setVisible(true);
    const QRect card = box("public-claim-card").toAlignedRect();
    // Integer division: on a card 401 pixels wide each half gets 200, and the last column on the
    // right is in neither.
    const int half = card.width() / 2;
    return difference(with, without,
                      QRect(leftHalf ? card.left() : card.left() + half, card.top(), half, card.height()));
  }

  FakeEnvironment environment;
  VirtualScheduler scheduler;
  std::shared_ptr<SlowHttpClient> http = std::make_shared<SlowHttpClient>(scheduler);
  std::unique_ptr<ZelvanePublicClaimScreen> controller;
  std::unique_ptr<testing::QmlTextView> view;
};

// The share of pixels in `area` that are dark (the living card's face).
double darkShare(const QImage& image, const QRect& area) {
  int dark = 0;
  int all = 0;
  for (int y = area.top(); y <= area.bottom(); y += 2) {
    for (int x = area.left(); x <= area.right(); x += 2) {
      ++all;
      if (image.pixelColor(x, y).lightness() < 60) ++dark;
    }
  }
  return all == 0 ? 0 : static_cast<double>(dark) / all;
}

// Adds up the absolute differences of red, green and blue over each pixel of the area: (10, 20,
// 30) against (12, 20, 25) adds 2 + 0 + 5 = 7. The sum is not divided by the area, so two results
// compare only when their areas have the same size. Both images must cover the whole area.
double difference(const QImage& a, const QImage& b, const QRect& area) {
  double sum = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor p = a.pixelColor(x, y);
      const QColor q = b.pixelColor(x, y);
      sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
    }
  }
  return sum;
}

// Gives each language its own screenshot file, so the Arabic pass does not overwrite the English
// one.
const char* arabicOr(const char* name, bool arabic, const char* arabicName) { return arabic ? arabicName : name; }

TEST(ZelvanePublicClaimViewTest, AHandoffLinkLoadsThenShowsTheUnusableSession) {
  for (const bool arabic : {false, true}) {
    SCOPED_TRACE(arabic ? "ar" : "en");
    ClaimView view(std::string("/claim-handoff/") + kId, arabic ? "ar" : "en");
    ASSERT_NE(view.item("zelvane-global-topbar"), nullptr);
    EXPECT_EQ(view.controller->stateName(), QStringLiteral("loading"));
    // The literal texts are compared in English only; the Arabic pass checks the states, the
    // drawing and what is shown.
    if (!arabic) {
      EXPECT_EQ(view.text("public-claim-title"), QStringLiteral("Checking session"));
      EXPECT_EQ(view.text("public-claim-body"), QStringLiteral("Checking the authorized link."));
    }
    // The values come from the card and its particles in the scene, not from the controller, so a
    // lost binding would be noticed.
    EXPECT_DOUBLE_EQ(view.item("public-claim-card")->property("intensity").toDouble(), 0.6);
    EXPECT_DOUBLE_EQ(view.particles()->opacity(), 1.0);
    EXPECT_EQ(view.item("public-claim-card")->property("shape").toInt(), 2);  // seal
    EXPECT_FALSE(view.shown("public-claim-notice"));
    EXPECT_FALSE(view.shown("public-claim-request-replacement"));
    const QImage loading = view.grab(arabicOr("public_claim_loading.png", arabic, "public_claim_loading_ar.png"));
    const QRect card = view.box("public-claim-card").toAlignedRect();
    EXPECT_GT(card.width(), 300);
    // Over half of the card must be dark, while a strip 80 pixels high, starting 20 below the
    // card, must have almost no dark pixel. Together they show that the card is drawn and that the
    // darkness ends with it. The strip is free because neither button nor notice is shown yet.
    EXPECT_GT(darkShare(loading, card), 0.5);
    EXPECT_LT(darkShare(loading, QRect(0, card.bottom() + 20, loading.width(), 80)), 0.01);

    // Moves past the two seconds of the handoff, after which the same items are read again in
    // their second state.
    view.run();
    EXPECT_EQ(view.controller->stateName(), QStringLiteral("unavailable"));
    if (!arabic) {
      EXPECT_EQ(view.text("public-claim-title"), QStringLiteral("Link unavailable"));
      EXPECT_EQ(view.text("public-claim-body"), QStringLiteral("The session cannot be used safely."));
    }
    EXPECT_DOUBLE_EQ(view.item("public-claim-card")->property("intensity").toDouble(), 0.4);
    EXPECT_DOUBLE_EQ(view.particles()->opacity(), 0.4);
    EXPECT_FALSE(view.shown("public-claim-request-replacement"));
    EXPECT_FALSE(view.shown("public-claim-notice"));
    view.grab(arabicOr("public_claim_unavailable_handoff.png", arabic, "public_claim_unavailable_handoff_ar.png"));
  }
}

TEST(ZelvanePublicClaimViewTest, AClaimLinkSendsOneRequestThenShowsTheNeutralNotice) {
  for (const bool arabic : {false, true}) {
    SCOPED_TRACE(arabic ? "ar" : "en");
    ClaimView view(std::string("/claim/") + kId, arabic ? "ar" : "en");
    ASSERT_TRUE(view.shown("public-claim-request-replacement"));
    EXPECT_FALSE(view.shown("public-claim-notice"));
    QQuickItem* button = view.item("public-claim-request-replacement");
    EXPECT_EQ(button->property("leading").toString(), QStringLiteral("mail"));
    EXPECT_EQ(button->property("label").toString(), view.controller->replacementLabel());
    if (!arabic) {
      EXPECT_EQ(button->property("label").toString(), QStringLiteral("Send a new link"));
      EXPECT_EQ(view.text("public-claim-body"),
                QStringLiteral("This window no longer has its local authorization. You can request a new link only "
                               "to the designated mailbox."));
    }
    // Scene coordinates grow downwards, so a larger top than the card's bottom means that the
    // button stands below the card.
    EXPECT_GT(view.box("public-claim-request-replacement").top(), view.box("public-claim-card").bottom());
    view.grab(arabicOr("public_claim_unavailable_claim.png", arabic, "public_claim_unavailable_claim_ar.png"));

    view.click("public-claim-request-replacement");
    // The press starts the request within the click itself, so it is counted before any virtual
    // time has passed.
    EXPECT_EQ(view.http->sent, 1);
    EXPECT_FALSE(button->isEnabled());  // while the request runs
    // This click falls on the disabled button while the first request still sleeps. The count
    // after run() shows that it led to no second one.
    view.click("public-claim-request-replacement");
    view.run();
    EXPECT_EQ(view.http->sent, 1);
    EXPECT_FALSE(view.shown("public-claim-request-replacement"));
    ASSERT_TRUE(view.shown("public-claim-notice"));
    QQuickItem* notice = view.item("public-claim-notice");
    EXPECT_EQ(notice->property("tone").toInt(), 5);  // info
    // Compared with the controller's own text, which makes the check hold in both languages.
    EXPECT_EQ(view.text("public-claim-notice-text"), view.controller->notice());
    if (!arabic) {
      EXPECT_EQ(view.text("public-claim-notice-text"),
                QStringLiteral("If the delivery can be recovered, a new link will be sent to the designated mailbox."));
    }
    EXPECT_GT(view.box("public-claim-notice").top(), view.box("public-claim-card").bottom());
    const QImage after =
        view.grab(arabicOr("public_claim_after_resend.png", arabic, "public_claim_after_resend_ar.png"));
    // The notice is tinted, not the page colour.
    const QRect noticeBox = view.box("public-claim-notice").toAlignedRect();
    // Samples 4 pixels inside the edge where the reading direction begins, at half the notice's
    // height: the right edge in Arabic, the left one in English.
    const int inset = arabic ? noticeBox.right() - 4 : noticeBox.left() + 4;
    EXPECT_FALSE(testing::nearColour(after.pixelColor(inset, noticeBox.center().y()), kPage, 3));
  }
}

TEST(ZelvanePublicClaimViewTest, InArabicThePageIsMirrored) {
  ClaimView arabic(std::string("/claim/") + kId, "ar");
  EXPECT_TRUE(arabic.controller->rightToLeft());
  EXPECT_EQ(arabic.text("public-claim-title"), QStringLiteral("الرابط غير متاح"));
  // The top bar: the logo at the right, the language menu at the left.
  EXPECT_GT(arabic.box("zelvane-logo-tile").left(), arabic.box("zelvane-topbar-locale-button").left());
  // The effective alignment takes mirroring into account, whereas the plain horizontalAlignment
  // property would report what the QML sets.
  EXPECT_EQ(arabic.item("public-claim-title")->property("effectiveHorizontalAlignment").toInt(),
            static_cast<int>(Qt::AlignRight));
  // The particle mark stands at the card's end, its left side here.
  EXPECT_GT(arabic.markLight(true), 10 * arabic.markLight(false));

  // The same checks the other way round in English, so that a layout fixed to one side cannot pass
  // both.
  ClaimView english(std::string("/claim/") + kId, "en");
  EXPECT_LT(english.box("zelvane-logo-tile").left(), english.box("zelvane-topbar-locale-button").left());
  EXPECT_EQ(english.item("public-claim-title")->property("effectiveHorizontalAlignment").toInt(),
            static_cast<int>(Qt::AlignLeft));
  EXPECT_GT(english.markLight(false), 10 * english.markLight(true));
}

TEST(ZelvanePublicClaimViewTest, TextsArePlainText) {
  ClaimView view(std::string("/claim/") + kId);
  // The notice appears only after a request, and its text is one of the three items checked below.
  view.click("public-claim-request-replacement");
  view.run();
  for (const char* name : {"public-claim-title", "public-claim-body", "public-claim-notice-text"}) {
    ASSERT_NE(view.item(name), nullptr) << name;
    // With plain text, markup inside a string is shown as its characters and not interpreted,
    // whichever language the copy comes from.
    EXPECT_EQ(view.item(name)->property("textFormat").toInt(), 0) << name;  // Text.PlainText
  }
}

}  // namespace
}  // namespace zelvane
