// A flood of captions through the real caption path, on virtual time: the
// voice line hands them to the controller, the floating button shows each
// notified view in the panel model. The panel holds only the newest window of
// captions, is notified at most once per frame however many arrive, shows the
// last caption once its frame has passed, and an update costs as much at the
// end of the flood as near its start.
#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "app/assistant/account_assistant_controller_rig_fake.h"
#include "app/assistant/account_captions.h"
#include "app/assistant/panel/zelvane_account_assistant_fab.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr Duration kFrame = 16ms;

struct CaptionFloodRig : FakeAccountAssistantControllerRig {
  ZelvaneAccountAssistantFab fab{gateway,
                                 [this](const QString& tag, QObject* parent) {
                                   return std::make_unique<AccountAssistantController>(
                                       cleanup, gateway, tag.toStdString(), services(), parent);
                                 },
                                 QStringLiteral("en")};
  int notifications = 0;

  CaptionFloodRig() {
    QObject::connect(&fab.panel(), &AccountAssistantPanelModel::changed, [this] { ++notifications; });
  }

  // What the panel shows of the assistant's speech.
  std::string shown() const {
    return fab.panel().layout().value(QStringLiteral("assistantCaption")).toString().toStdString();
  }
};

// Caption n of the flood: its number and a colon, padded to 4,000 bytes.
AccountCaptionEvent floodCaption(std::size_t n) {
  std::string delta = std::to_string(n) + ":";
  delta.resize(4000, 'a');
  const auto at = static_cast<std::int64_t>(n) * 10;
  return AccountCaptionEvent{"c" + std::to_string(n), std::string(kAccountOutputTranscriptDelta), std::move(delta), at,
                             at + 10};
}

TEST(AccountAssistantPanelCaptionsTest, AFloodOfCaptionsKeepsAWindowAndUpdatesThePanelOncePerFrame) {
  constexpr std::size_t kFlood = 20000;
  constexpr std::size_t kPerMillisecond = 20;
  CaptionFloodRig rig;
  rig.fab.openPanel();
  rig.fab.startVoice();
  rig.scheduler.advanceBy(0s);
  ASSERT_EQ(rig.fab.controller()->state(), "voice");
  FakeAccountVoiceLine& line = rig.voices.last();

  // What one update costs: a caption and the frame that shows it.
  std::size_t next = 0;
  const auto cheapestUpdate = [&] {
    auto cheapest = std::chrono::steady_clock::duration::max();
    for (int sample = 0; sample < 5; ++sample) {
      const int before = rig.notifications;
      const auto started = std::chrono::steady_clock::now();
      line.caption(floodCaption(next++));
      rig.scheduler.advanceBy(kFrame);
      cheapest = std::min(cheapest, std::chrono::steady_clock::now() - started);
      EXPECT_GT(rig.notifications, before);
    }
    return cheapest;
  };
  // The captions shown: each one's number is followed by the only colon.
  const auto shownWithinTheBounds = [&] {
    const std::string text = rig.shown();
    const auto count = static_cast<std::size_t>(std::count(text.begin(), text.end(), ':'));
    EXPECT_LE(count, kAccountCaptionsMaxCount);
    EXPECT_LE(text.size(), kAccountCaptionsMaxBytes);
    return count <= kAccountCaptionsMaxCount && text.size() <= kAccountCaptionsMaxBytes;
  };

  const Duration start = rig.scheduler.elapsed();
  const int notifiedBefore = rig.notifications;
  std::chrono::steady_clock::duration early{};
  while (next < kFlood) {
    line.caption(floodCaption(next++));
    if (next == 100) early = cheapestUpdate();
    if (next % kPerMillisecond == 0 && next < kFlood) {
      rig.scheduler.advanceBy(1ms);
      ASSERT_TRUE(shownWithinTheBounds()) << "after " << next << " captions";
    }
  }
  // No frame has passed since the last caption; once one has, it is shown.
  const std::string last = floodCaption(next - 1).delta;
  rig.scheduler.advanceBy(kFrame);
  const std::string shown = rig.shown();
  ASSERT_GE(shown.size(), last.size());
  EXPECT_EQ(shown.substr(shown.size() - last.size()), last);
  ASSERT_TRUE(shownWithinTheBounds());
  // The window is as full as the byte bound allows (which counts the ids as
  // well): within two captions of it.
  EXPECT_GT(shown.size() + 2 * last.size(), kAccountCaptionsMaxBytes);

  // At most one notification per frame, besides the one-second countdown ticks;
  // and the captions kept being shown while they came.
  const Duration elapsed = rig.scheduler.elapsed() - start;
  const int frames = static_cast<int>(elapsed / kFrame) + 1;
  const int ticks = static_cast<int>(elapsed / 1s) + 1;
  const int notified = rig.notifications - notifiedBefore;
  EXPECT_LE(notified, frames + ticks);
  EXPECT_GE(notified, frames / 2);

  // An update at the end of the flood costs about what one after 100 captions did.
  const auto late = cheapestUpdate();
  EXPECT_LT(late, early * 4 + std::chrono::steady_clock::duration(25ms))
      << "early " << std::chrono::duration_cast<std::chrono::microseconds>(early).count() << " us, late "
      << std::chrono::duration_cast<std::chrono::microseconds>(late).count() << " us";
}

}  // namespace
}  // namespace zelvane
