// The encrypted-package endpoints of the server API client: store, delete,
// walk the listing page by page, and read the whole listing as a snapshot.
// Nothing here retries; a failed request fails the call (the offline sync
// decides what to retry).
//
// ZelvaneApiClient inherits this group and supplies its request operations;
// each method copies them before it suspends, so the client may be a
// temporary.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroAsyncGenerator>
#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/packages/encrypted_package_base.h"
#include "app/api/packages/encrypted_package_envelope.h"
#include "app/api/packages/encrypted_package_mode.h"
#include "app/api/packages/encrypted_package_owner_key_escrow.h"
#include "app/api/packages/encrypted_package_page.h"
#include "app/api/packages/encrypted_package_receipt.h"
#include "app/api/packages/heartbeat_reencrypted_package.h"
#include "app/records/beneficiary_message_identity.h"

namespace zelvane {

// The largest answer of a package store or of a listing page: a receipt
// carries the package's whole envelope, and the package of an asset with a
// 25 MiB document (its base64 inside the encrypted document, the ciphertext
// in base64 again on the wire) comes to about 47 MB, above the transport's
// default of 16 MiB.
inline constexpr std::size_t kEncryptedPackageMaxAnswerBytes = 64 * 1024 * 1024;

// What one upload sends besides the token and the user. An aggregate: inside
// a coroutine, name it before the co_await that passes it (see CONTRIBUTING.md).
struct EncryptedPackageStoreRequest {
  std::optional<std::string> assetRef{};
  std::optional<EncryptedPackageBase> base{};
  // The body's text when the caller holds it already written: the outbox's
  // frozen request identity, which is the body byte for byte for a store of
  // an asset (no content identity, no removal). Sent as it is for such a
  // store instead of built and written again; ignored for a message's.
  std::shared_ptr<const std::string> bodyText{};
  std::optional<BeneficiaryMessageIdentity> contentIdentity{};
  EncryptedPackageEnvelope envelope;
  // The package ref of the message version this change replaces; sent as
  // "message_base" whenever a content identity is given (null when none).
  std::optional<std::string> expectedMessageRef{};
  std::string operationId{};
  std::optional<EncryptedPackageOwnerKeyEscrow> ownerKeyEscrow{};
  std::string packageRef{};
  bool removeMessage = false;
  bool withdrawSealedVersions = false;

  // The request body, keys in this order: "operation_id", "base"?,
  // "package_ref", "asset_ref"?, "package_mode" ("DIRECT_BENEFICIARY"),
  // "envelope", "owner_key_escrow"?, "content_identity"?, "message_base"?,
  // "remove_message"? (true only), "withdraw_sealed_versions"? (true only).
  // Checks the envelope and the escrow (their toJson failures).
  Json toJson() const;
};

class ZelvaneEncryptedPackageEndpoints {
 public:
  // POST /v1/users/{user}/encrypted-packages; 201; the answer read as a receipt.
  // The body is built (envelope and escrow checked) before anything is sent,
  // or, with a body text, was built so when that text was written.
  QCoro::Task<EncryptedPackageReceipt> storeEncryptedPackage(EncryptedPackageStoreRequest request,
                                                             std::string sessionToken, std::string userId) const;

  // DELETE /v1/users/{user}/encrypted-packages/{assetRef} with the JSON body
  // {"operation_id":…, "base":…} ("base" only when given); 204. The path
  // segment is the asset ref, percent-encoded.
  QCoro::Task<void> deleteEncryptedPackage(std::string assetRef, std::optional<EncryptedPackageBase> base,
                                           std::string operationId, std::string sessionToken, std::string userId) const;

  // The listing, one GET /v1/users/{user}/encrypted-packages per page, each
  // sent only when the consumer asks for the next page (stop iterating, or
  // drop the generator, to stop the requests). The first query is
  // sync_version=1; later ones before_created_at, before_id, revision (of the
  // first page), sync_version. The empty terminal page is delivered too, then
  // the stream ends. FormatException "Package acquisition revision changed.",
  // "Package acquisition owner mismatch." or "Package acquisition did not
  // advance." (raised from the iterator) when the server breaks the walk.
  //
  //   QCoro::AsyncGenerator<EncryptedPackagePage> pages = client.listEncryptedPackages(token, user);
  //   for (auto it = co_await pages.begin(); it != pages.end(); co_await ++it) { ... *it ... }
  QCoro::AsyncGenerator<EncryptedPackagePage> listEncryptedPackages(std::string sessionToken, std::string userId) const;

  // Every receipt of the listing, newest first. FormatException "Package
  // acquisition is incomplete." when the listing ended without its terminal
  // page; any failure of a page ends the listing and passes unchanged.
  QCoro::Task<std::vector<EncryptedPackageReceipt>> readEncryptedPackageSnapshot(std::string sessionToken,
                                                                                 std::string userId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneEncryptedPackageEndpoints() = default;
};

}  // namespace zelvane
