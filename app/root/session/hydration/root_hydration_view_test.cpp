/*
 * Exercises the device entry, the demonstration item and the completion of onboarding with times
 * fixed around 2026-01-15 08:00 UTC, so the expected texts depend neither on the day nor on the
 * machine's time zone. The model-based tests bring a ZelvaneAppState into a state through its own
 * update calls, run the function under test and read the result back from the model. Where a table
 * of cases changes a model, each row builds a fresh one, so no row inherits what another left. The
 * fixture's model instead lives through a whole test, because the fallback's result depends on
 * what its earlier calls added.
 */
#include "app/root/session/hydration/root_hydration_view.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <QDateTime>

#include "app/core/clock_fake.h"
#include "app/root/zelvane_app_state.h"

namespace zelvane {
namespace {

// 2026-01-15T08:00:00Z
constexpr std::int64_t kNowSeconds = 1'768'464'000;

// Fills only what the entry is built from. An empty `lastHeartbeat` stands for a device that never
// checked in, and `active` false is what the entry must show as revoked.
ZelvaneDevice device(std::string id, std::optional<UtcInstant> lastHeartbeat, bool active = true) {
  ZelvaneDevice d;
  d.deviceId = std::move(id);
  d.userId = "user-1";
  d.label = "Laptop of Ada";
  d.active = active;
  d.lastHeartbeatAt = lastHeartbeat;
  return d;
}

TEST(RootHydrationView, ADeviceEntryShowsItsLastSyncInLocalTimeAndTheCurrentDeviceAsPrimary) {
  const UtcInstant at = UtcInstant::fromSeconds(kNowSeconds);
  const QTimeZone utc = QTimeZone::utc();
  const QTimeZone rome(3600);  // a fixed +01:00 zone
  struct Case {
    std::string name;
    ZelvaneDevice device;
    QTimeZone zone;
    std::string activity;
    AuthorizedDeviceRole role;
    AuthorizedDeviceStatus status;
    bool current;
  };
  // The fraction has three digits unless microseconds are left over: 45 ms gives .045, while
  // 45,007 µs is 45 ms and 7 µs and gives .045007. Going back 8 * 3600 + 1 = 28,801 seconds from
  // 08:00:00 lands on 23:59:59 of the day before, which shows that the date is formatted from the
  // shifted time as well.
  const std::vector<Case> cases = {
      {"current, whole second", device("dev-1", at), utc, "Last sync 2026-01-15 08:00:00.000",
       AuthorizedDeviceRole::primary, AuthorizedDeviceStatus::active, true},
      {"milliseconds, one hour east", device("dev-2", at + std::chrono::milliseconds(45)), rome,
       "Last sync 2026-01-15 09:00:00.045", AuthorizedDeviceRole::secondary, AuthorizedDeviceStatus::active, false},
      {"microseconds", device("dev-2", at + std::chrono::microseconds(45'007)), utc,
       "Last sync 2026-01-15 08:00:00.045007", AuthorizedDeviceRole::secondary, AuthorizedDeviceStatus::active, false},
      {"across midnight", device("dev-3", UtcInstant::fromSeconds(kNowSeconds - 8 * 3600 - 1)), utc,
       "Last sync 2026-01-14 23:59:59.000", AuthorizedDeviceRole::secondary, AuthorizedDeviceStatus::active, false},
      {"never synced, revoked", device("dev-4", std::nullopt, false), utc, "Never synced",
       AuthorizedDeviceRole::secondary, AuthorizedDeviceStatus::revoked, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "dev-1" is the current device for every row, so only the first row may come out as primary
    // and current.
    const AuthorizedDevice entry = authorizedDeviceFromApi(c.device, "dev-1", c.zone);
    EXPECT_EQ(entry.id, c.device.deviceId);
    EXPECT_EQ(entry.name, "Laptop of Ada");
    EXPECT_EQ(entry.platformLabel, "Zelvane client");
    EXPECT_EQ(entry.activityLabel, c.activity);
    EXPECT_EQ(entry.role, c.role);
    EXPECT_EQ(entry.status, c.status);
    EXPECT_EQ(entry.isCurrent, c.current);
  }
}

class ReviewDemoTest : public ::testing::Test {
 protected:
  // The model is built from the clock, and members are initialised in declaration order, so the
  // clock has to stay above it.
  FakeClock clock_{UtcInstant::fromSeconds(kNowSeconds)};
  ZelvaneAppState model_{clock_};

  // Counts in days of 86,400 seconds, widened to 64 bits before the multiplication. With 08:00 on
  // 15 January as now, -1 gives 14 January and 29 gives 13 February, both at 08:00 UTC.
  QDateTime daysFromNow(int days) const {
    return QDateTime::fromSecsSinceEpoch(kNowSeconds + std::int64_t(days) * 86400, Qt::UTC);
  }
  // Meets all three conditions of the fallback at once: the marked source, confirmed materials and
  // a completed heartbeat. The default source carries blanks at both ends on purpose, so the tests
  // that expect an item also prove that the source is matched without them.
  void makeReady(const char* source = "  review_demo_access_v2 ") {
    ZelvaneKycProfileState kyc;
    kyc.userId = "user-1";
    kyc.status = ZelvaneKycOperationalStatus::verified;
    kyc.source = std::string(source);
    model_.updateKycProfile(kyc);
    model_.confirmVaultReleaseMaterials();
    model_.hydrateHeartbeat(30, daysFromNow(-1), daysFromNow(29), 1);
  }
  void setBeneficiaries(const std::vector<std::string>& names) {
    std::vector<Beneficiary> list;
    for (const auto& name : names) {
      Beneficiary b;
      b.name = name;
      list.push_back(b);
    }
    model_.replaceBeneficiaries(list);
  }
};

TEST_F(ReviewDemoTest, TheDemoItemHasItsFixedFields) {
  const VaultAsset item = reviewDemoVaultItem("Non assegnato");
  EXPECT_EQ(item.title, "Review demo vault item");
  EXPECT_EQ(item.category, VaultAssetCategory::document);
  EXPECT_EQ(item.catalogCategory, VaultCatalogCategory::documents);
  EXPECT_EQ(item.status, VaultAssetStatus::ready);
  EXPECT_EQ(item.estimatedValueEur, 1000);
  EXPECT_EQ(item.attachmentDigest, "review-demo-access-v2");
  EXPECT_FALSE(item.isDeleted);
  EXPECT_EQ(item.availability, VaultAssetAvailability::available);
  EXPECT_EQ(item.beneficiaryName, "Non assegnato");
  // Passes only when all five optional fields are empty: the item has a digest, yet no server
  // identity, queued operation or attachment details.
  EXPECT_FALSE(item.assetRef || item.serverPackageId || item.pendingOperationId || item.attachmentName ||
               item.attachmentSizeBytes);
}

TEST_F(ReviewDemoTest, AReviewAccountWithNothingGetsOneUnassignedItemRelabelledOnceABeneficiaryExists) {
  makeReady();
  // A name made of blanks counts as no beneficiary, so the item must start out unassigned although
  // the list is not empty.
  setBeneficiaries({"   "});
  addReviewDemoAssetFallbackIfReady(model_);
  ASSERT_EQ(model_.vaultAssets().size(), 1u);
  EXPECT_EQ(model_.vaultAssets()[0], reviewDemoVaultItem("Non assegnato"));
  // Again with still no named beneficiary: nothing changes.
  addReviewDemoAssetFallbackIfReady(model_);
  ASSERT_EQ(model_.vaultAssets().size(), 1u);
  EXPECT_EQ(model_.vaultAssets()[0].beneficiaryName, "Non assegnato");

  // The blank entry is skipped and the next name is trimmed, so "Bea Rossi" wins over "Carlo" by
  // its place in the list.
  setBeneficiaries({" ", "  Bea Rossi  ", "Carlo"});
  addReviewDemoAssetFallbackIfReady(model_);
  ASSERT_EQ(model_.vaultAssets().size(), 1u);
  EXPECT_EQ(model_.vaultAssets()[0], reviewDemoVaultItem("Bea Rossi"));
  // Once named, a later beneficiary does not relabel it.
  setBeneficiaries({"Carlo"});
  addReviewDemoAssetFallbackIfReady(model_);
  EXPECT_EQ(model_.vaultAssets()[0].beneficiaryName, "Bea Rossi");
}

TEST_F(ReviewDemoTest, AnyMissingConditionAddsNothing) {
  struct Case {
    std::string name;
    const char* source;
    bool confirmMaterials;
    bool heartbeat;
  };
  const std::vector<Case> cases = {
      {"another source", "provider", true, true},
      {"materials not confirmed", "review_demo_access_v2", false, true},
      {"no check-in", "review_demo_access_v2", true, false},
  };
  // Each row fails exactly one condition and meets the other two, so an item that appears points
  // to the one check that did not hold.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock{UtcInstant::fromSeconds(kNowSeconds)};
    ZelvaneAppState model{clock};
    ZelvaneKycProfileState kyc;
    kyc.userId = "user-1";
    kyc.status = ZelvaneKycOperationalStatus::complete;
    kyc.source = std::string(c.source);
    model.updateKycProfile(kyc);
    if (c.confirmMaterials) model.confirmVaultReleaseMaterials();
    if (c.heartbeat) {
      model.hydrateHeartbeat(30, daysFromNow(-1), daysFromNow(29), 1);
    } else {
      model.hydrateHeartbeat(30, std::nullopt, std::nullopt, 1);
    }
    addReviewDemoAssetFallbackIfReady(model);
    EXPECT_TRUE(model.vaultAssets().empty());
  }
}

TEST_F(ReviewDemoTest, AVaultWithOtherAssetsGetsNoDemoItem) {
  makeReady();
  VaultAsset own;
  own.title = "Deed";
  // Carries the unassigned label itself, so the test also shows that this label alone does not get
  // an asset relabelled: it has to be the demonstration item.
  own.beneficiaryName = "Non assegnato";
  model_.mergeVaultAssets({own});
  setBeneficiaries({"Bea"});
  addReviewDemoAssetFallbackIfReady(model_);
  ASSERT_EQ(model_.vaultAssets().size(), 1u);
  EXPECT_EQ(model_.vaultAssets()[0].title, "Deed");
  EXPECT_EQ(model_.vaultAssets()[0].beneficiaryName, "Non assegnato");
}

TEST(RootHydrationView, OnboardingCompletesOnlyOnceIdentityVerificationIsDone) {
  struct Case {
    ZelvaneKycOperationalStatus status;
    bool completes;
  };
  const std::vector<Case> cases = {
      {ZelvaneKycOperationalStatus::verified, true},  {ZelvaneKycOperationalStatus::complete, true},
      {ZelvaneKycOperationalStatus::pending, false},  {ZelvaneKycOperationalStatus::inReview, false},
      {ZelvaneKycOperationalStatus::rejected, false},
  };
  for (const auto& c : cases) {
    // Names the failing row by the number of its status, as these rows have no name of their own.
    SCOPED_TRACE(static_cast<int>(c.status));
    FakeClock clock{UtcInstant::fromSeconds(kNowSeconds)};
    ZelvaneAppState model{clock};
    ZelvaneKycProfileState kyc;
    kyc.userId = "user-1";
    kyc.status = c.status;
    model.updateKycProfile(kyc);
    completeOnboardingIfReady(model);
    EXPECT_EQ(model.onboardingComplete(), c.completes);
  }
}

}  // namespace
}  // namespace zelvane
