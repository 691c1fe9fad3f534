// The local app server's beneficiaries as state and its category suggestion,
// driven by the app's own API client: the list starts empty (or from the
// hydration routes' literal text), an update changes what the next read
// answers, unknown ids and over-allocated assets are refused,
// and the suggestion follows the title's keywords.
#include "tools/local_services/local_services_vault_routes.h"

#include <gtest/gtest.h>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/api_test_harness.h"

namespace zelvane {
namespace {

// Reports 200 for any success, whatever 2xx code the server sent, and the exception's status for
// an API refusal. Other exceptions pass through and fail the test. The task is moved because QCoro
// tasks cannot be copied.
int statusOf(QCoro::Task<Beneficiary> task) {
  try {
    runToCompletion(std::move(task));
  } catch (const ZelvaneApiException& e) {
    return e.statusCode();
  }
  return 200;
}

// Follows one list through reads, an accepted update and two refused ones, checking after each
// stage what the next read gives.
TEST(LocalServicesVaultRoutesTest, BeneficiariesAreStateThatAnUpdateChanges) {
  ApiTestHarness h;
  test::FakeRootHydrationRoutes hydration(h.server);
  SystemClock clock;
  LocalServicesOwnerChanges ownerChanges(h.server, clock, [](const std::string&) {});
  LocalServicesVaultRoutes routes(h.server, hydration, ownerChanges);

  // No hydration text is set, so this first read creates the user's list empty; the two additions
  // below then land in it in order.
  EXPECT_TRUE(runToCompletion(h.client.listBeneficiaries(h.token, h.userId())).empty());
  const std::string anna = routes.addBeneficiary(h.userId(), "Anna");
  const std::string bruno = routes.addBeneficiary(h.userId(), "Bruno");
  std::vector<Beneficiary> list = runToCompletion(h.client.listBeneficiaries(h.token, h.userId()));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].beneficiaryId, anna);
  EXPECT_EQ(list[1].name, "Bruno");

  Beneficiary changed = list[0];
  changed.relationship = "sister";
  // The client speaks in per cent and the server in basis points: 50 is stored as 5000, and the
  // 100 below as 10000, the most one asset may reach.
  changed.allocationPercent = 50;
  changed.allocations = {BeneficiaryAssetAllocation{
      .assetName = "House", .percent = 100, .assetRef = std::string("z1.asset.0123456789abcdef0123456789abcdef")}};
  const Beneficiary answer = runToCompletion(h.client.updateBeneficiary(changed, anna, h.token, h.userId()));
  EXPECT_EQ(answer.relationship, "sister");
  EXPECT_EQ(answer.allocationPercent, 50);
  ASSERT_EQ(answer.allocations.size(), 1u);
  EXPECT_EQ(answer.allocations[0].assetRef, "z1.asset.0123456789abcdef0123456789abcdef");
  EXPECT_EQ(answer.allocations[0].percent, 100);

  list = runToCompletion(h.client.listBeneficiaries(h.token, h.userId()));
  ASSERT_EQ(list.size(), 2u);
  // Comparing the whole record shows that the update's answer and the stored state agree in all
  // the fields the client compares, not just in those checked above.
  EXPECT_EQ(list[0], answer);
  EXPECT_TRUE(list[1].allocations.empty());

  // The same asset at 1 per cent more for Bruno: over 100 per cent.
  Beneficiary other = list[1];
  // The upper-case reference is deliberate: the server folds case before summing, so this is
  // Anna's house again and 10000 + 100 exceeds 10000.
  other.allocations = {BeneficiaryAssetAllocation{
      .assetName = "House", .percent = 1, .assetRef = std::string("Z1.ASSET.0123456789ABCDEF0123456789ABCDEF")}};
  EXPECT_EQ(statusOf(h.client.updateBeneficiary(other, bruno, h.token, h.userId())), 409);
  // The same over-allocating body with an unknown id gives 404 and not 409, because the
  // beneficiary is looked up before the shares are summed.
  EXPECT_EQ(statusOf(h.client.updateBeneficiary(other, "d0000000-0000-4000-8000-000000000000", h.token, h.userId())),
            404);
  // The refused update must leave Bruno's record untouched.
  EXPECT_TRUE(runToCompletion(h.client.listBeneficiaries(h.token, h.userId()))[1].allocations.empty());
}

// The app never sends a message reference: the list, and the answer of an
// update, give each beneficiary the reference of its newest message package,
// "" once that is a removal.
TEST(LocalServicesVaultRoutesTest, TheListAndAnUpdateNameEachBeneficiarysCurrentMessagePackage) {
  ApiTestHarness h;
  test::FakeRootHydrationRoutes hydration(h.server);
  SystemClock clock;
  LocalServicesOwnerChanges ownerChanges(h.server, clock, [](const std::string&) {});
  LocalServicesVaultRoutes routes(h.server, hydration, ownerChanges);
  FakeEncryptedPackageRoutes packages(h.server, &clock);
  // Without this call the routes would answer only references stored in the records, and these
  // records have none.
  routes.setMessagePackages(&packages);
  const std::string anna = routes.addBeneficiary(h.userId(), "Anna");
  const std::string bruno = routes.addBeneficiary(h.userId(), "Bruno");
  // Seeds a package and then alters it through the returned reference. The asset reference has to
  // be cleared and the kind and beneficiary id set, since the routes pass over a package that
  // lacks any of these. The key doubles as the message id.
  const auto message = [&](const std::string& key, const std::string& ref, const std::string& beneficiary,
                           bool removal) {
    FakeEncryptedPackageRoutes::StoredPackage& stored =
        packages.seedPackage(h.userId(), key, ref, FakeEncryptedPackageRoutes::envelopeJson("z7.kpack.v1.k1"));
    stored.assetRef.reset();
    stored.contentIdentity = Json{{"version", 1},           {"kind", "beneficiary_message"},
                                  {"owner_id", h.userId()}, {"beneficiary_id", beneficiary},
                                  {"message_id", key},      {"revision", 1}};
    stored.removeMessage = removal;
  };
  const std::string first = "z7.vaultpkg.v1." + std::string(64, 'a');
  message("11111111-1111-4111-8111-111111111111", first, anna, false);
  std::vector<Beneficiary> list = runToCompletion(h.client.listBeneficiaries(h.token, h.userId()));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].personalMessageEncrypted, first);
  // Bruno has no package, so nothing is laid over his record and the client reads an empty
  // reference.
  EXPECT_EQ(list[1].personalMessageEncrypted, "");
  // An update (an asset allocated to her) answers her message too.
  Beneficiary allocated = list[0];
  allocated.allocations = {
      BeneficiaryAssetAllocation{.assetName = "House", .percent = 50, .assetRef = std::string("z1.asset.house")}};
  // The reference can only come from the package here, as no record ever stored one; this covers
  // the single-record path beside the list's.
  EXPECT_EQ(runToCompletion(h.client.updateBeneficiary(allocated, anna, h.token, h.userId())).personalMessageEncrypted,
            first);

  // The removal carries the same package reference as the message before it, so the empty result
  // below is due to its flag alone. Being newer, it is met first, and the older message is not
  // reached.
  message("22222222-2222-4222-8222-222222222222", first, anna, true);
  message("33333333-3333-4333-8333-333333333333", "z7.vaultpkg.v1." + std::string(64, 'b'), bruno, false);
  list = runToCompletion(h.client.listBeneficiaries(h.token, h.userId()));
  EXPECT_EQ(list[0].personalMessageEncrypted, "");
  // Bruno's own package is found although a removal for Anna lies in the same user's packages: the
  // match goes by beneficiary id.
  EXPECT_EQ(list[1].personalMessageEncrypted, "z7.vaultpkg.v1." + std::string(64, 'b'));
}

TEST(LocalServicesVaultRoutesTest, AHydrationTextSeedsTheList) {
  ApiTestHarness h;
  test::FakeRootHydrationRoutes hydration(h.server);
  // The text must be in place before the user's first read, since the list is seeded only then.
  hydration.beneficiaries[h.userId()] =
      R"([{"beneficiary_id":"b0000000-0000-4000-8000-000000000001","name":"Anna","relationship":null,)"
      R"("allocation_bps":2500,"email":null,"phone":null,"allocations":[]}])";
  SystemClock clock;
  LocalServicesOwnerChanges ownerChanges(h.server, clock, [](const std::string&) {});
  LocalServicesVaultRoutes routes(h.server, hydration, ownerChanges);
  const std::vector<Beneficiary> list = runToCompletion(h.client.listBeneficiaries(h.token, h.userId()));
  ASSERT_EQ(list.size(), 1u);
  // 2500 basis points in the text reach the client as 25 per cent.
  EXPECT_EQ(list[0].allocationPercent, 25);

  Beneficiary changed = list[0];
  // Only the name differs. The e-mail is unchanged, so the update needs no owner-change code.
  changed.name = "Anna Rossi";
  runToCompletion(h.client.updateBeneficiary(changed, "b0000000-0000-4000-8000-000000000001", h.token, h.userId()));
  // Read from the routes directly and not through the client, so the raw members show: the seeded
  // record was changed in place, and 25 per cent went back to exactly 2500.
  EXPECT_EQ(routes.beneficiaries(h.userId())[0].at("name"), "Anna Rossi");
  EXPECT_EQ(routes.beneficiaries(h.userId())[0].at("allocation_bps"), 2500);
}

TEST(LocalServicesVaultRoutesTest, SuggestsACategoryFromTheTitlesKeywords) {
  ApiTestHarness h;
  test::FakeRootHydrationRoutes hydration(h.server);
  SystemClock clock;
  LocalServicesOwnerChanges ownerChanges(h.server, clock, [](const std::string&) {});
  LocalServicesVaultRoutes routes(h.server, hydration, ownerChanges);
  // One title for each keyword group, plus one that hits none and falls through to document. The
  // capitals in "Bitcoin" and "Letter" also exercise the folding to lower case.
  const std::vector<std::pair<std::string, VaultAssetCategory>> rows = {
      {"My Bitcoin wallet", VaultAssetCategory::crypto},
      {"Bank login password", VaultAssetCategory::identity},
      {"Letter for my children", VaultAssetCategory::note},
      {"House deed", VaultAssetCategory::document},
  };
  for (const auto& [title, category] : rows) {
    SCOPED_TRACE(title);
    // The language given here does not steer the result: the route reads only the title, and the
    // keywords of all languages are tried together.
    EXPECT_EQ(runToCompletion(h.client.suggestAssetCategory("en", h.token, title, h.userId())).category, category);
    EXPECT_EQ(h.lastRequest().method, "POST");
  }
}

}  // namespace
}  // namespace zelvane
