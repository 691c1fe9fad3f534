// The vault routes of the local app server that the tests' fakes answer only
// with literal texts, kept as state here:
//   GET   /v1/users/{user}/beneficiaries          the user's beneficiaries, in
//         the order they were added ([] for none; a literal text the
//         hydration routes hold for the user seeds the list on first use)
//   POST  /v1/users/{user}/beneficiaries          adds a beneficiary with a
//         new id (201, the record as the list gives it); behind an
//         owner-change code of "beneficiary_add" for its e-mail
//   PATCH /v1/users/{user}/beneficiaries/{id}     replaces the beneficiary's
//         name, relationship, phone, e-mail (when sent), overall share and
//         allocations; 404 for an unknown id, 422 for a body the app's
//         server would refuse, 409 when an asset would be given out above
//         100 per cent across the user's beneficiaries. A changed e-mail is
//         refused (409) for a beneficiary retained for a release, and needs
//         an owner-change code of "beneficiary_email_change" for it
//   DELETE /v1/users/{user}/beneficiaries/{id}    removes it (204): 404 for
//         an unknown id, 409 while a release retains it, and behind an
//         owner-change code of "beneficiary_remove" for it
// The create and the update keep a "personal_message_package_ref" text when
// the body carries one; the app never sends it: once the message packages
// are known (setMessagePackages), the list, the create and the update answer
// for each beneficiary the reference of its newest beneficiary-message
// package ("" after its removal), as the app's server links a message to its
// beneficiary by the package's content identity. The codes and the retention: local_services_owner_changes.
//   POST  /v1/users/{user}/asset-category-suggestion  a category from
//         keywords of the title (crypto, identity, note, else document)
// Each route serves only the session's own user (403 otherwise).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_encrypted_package_routes.h"
#include "tests/support/app_server/fake_root_hydration_routes.h"
#include "tools/local_services/local_services_owner_changes.h"

namespace zelvane {

class LocalServicesVaultRoutes {
 public:
  // Installs the routes on `server` (after the hydration routes, whose GET of
  // the beneficiaries they take over); all three must outlive this object,
  // which must outlive every request.
  LocalServicesVaultRoutes(FakeAppServer& server, test::FakeRootHydrationRoutes& hydration,
                           LocalServicesOwnerChanges& ownerChanges);

  // Adds a beneficiary with 0 per cent overall and no allocations; answers
  // its new id.
  std::string addBeneficiary(const std::string& userId, const std::string& name);
  // The user's beneficiaries as the server answers them.
  std::vector<Json> beneficiaries(const std::string& userId);
  // Where the beneficiaries' message packages are kept (must outlive this
  // object); none: the stored references are answered.
  void setMessagePackages(const FakeEncryptedPackageRoutes* packages) { packages_ = packages; }

  // The category the keywords of `title` give.
  static std::string suggestedCategory(const std::string& title);

 private:
  std::vector<Json>& listOf(const std::string& userId);
  static Json* find(std::vector<Json>& list, const std::string& beneficiaryId);
  // The record as the server answers it: with its current message's reference.
  Json answered(const std::string& userId, Json record) const;
  static void nameCurrentMessage(Json& beneficiary,
                                 const std::vector<FakeEncryptedPackageRoutes::StoredPackage>& packages);
  LoopbackHttpResponse create(const FakeAppServerRequest& request);
  LoopbackHttpResponse update(const FakeAppServerRequest& request);
  LoopbackHttpResponse remove(const FakeAppServerRequest& request);

  test::FakeRootHydrationRoutes& hydration_;
  LocalServicesOwnerChanges& ownerChanges_;
  const FakeEncryptedPackageRoutes* packages_ = nullptr;
  std::map<std::string, std::vector<Json>> beneficiaries_;  // user id -> records, in order
};

}  // namespace zelvane
