#include "app/api/packages/zelvane_encrypted_package_endpoints.h"

#include <QString>

#include "app/api/client/zelvane_api_text.h"
#include "app/core/async/on_worker.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

constexpr char kSyncVersion[] = "1";
// From this envelope size on (a megabyte) the store request is encoded, and a
// listed page read, on a worker.
constexpr std::size_t kEncodeStoreRequestOnWorkerFromBytes = 1 << 20;

std::string packagesPath(const std::string& userId) {
  return "/v1/users/" + encodeZelvanePathSegment(userId, "userId") + "/encrypted-packages";
}

// Whether the item lies strictly before the cursor in the listing's order:
// an earlier creation time, or the same one with a package id that sorts
// first (UTF-16 code units, as the server compares them).
bool liesBefore(const EncryptedPackageReceipt& item, UtcInstant cursorTime, const std::string& cursorId) {
  if (item.createdAt != cursorTime) return item.createdAt < cursorTime;
  return QString::fromStdString(item.packageId) < QString::fromStdString(cursorId);
}

// The ciphertext a page's items carry, in bytes of base64 text.
std::size_t ciphertextTextBytes(const Json& answer) {
  std::size_t total = 0;
  auto items = answer.find("items");
  if (items == answer.end() || !items->is_array()) return 0;
  for (const Json& item : *items) {
    if (!item.is_object()) continue;
    auto envelope = item.find("envelope");
    const Json& holder = envelope != item.end() && envelope->is_object() ? *envelope : item;
    auto ciphertext = holder.find("ciphertext_b64");
    if (ciphertext != holder.end() && ciphertext->is_string()) {
      total += ciphertext->get_ref<const std::string&>().size();
    }
  }
  return total;
}

// The page of an answer; read on a worker when its items carry a megabyte or
// more of ciphertext (their copies and checks would hold the UI thread), and
// the answer is freed there too.
QCoro::Task<EncryptedPackagePage> pageOf(Json answer) {
  if (ciphertextTextBytes(answer) < kEncodeStoreRequestOnWorkerFromBytes) {
    co_return EncryptedPackagePage::fromJson(answer);
  }
  // Named before the co_await (g++ 12 destroys a lambda temporary in one twice).
  // The item's ciphertext text is moved out of the answer, not copied.
  auto read = [answer = std::move(answer)]() mutable {
    EncryptedPackagePage page = EncryptedPackagePage::fromJson(std::move(answer));
    Json().swap(answer);
    return page;
  };
  co_return co_await runOnWorker(std::move(read));
}

QCoro::AsyncGenerator<EncryptedPackagePage> walkListing(ZelvaneApiRequests requests, std::string sessionToken,
                                                        std::string userId) {
  const std::string path = packagesPath(userId);
  std::optional<EncryptedPackageCursor> cursor;
  UtcInstant cursorTime;
  std::int64_t firstRevision = 0;
  std::int64_t previousRevision = 0;
  bool first = true;
  while (true) {
    ZelvaneApiGetOptions options;
    options.maxResponseBytes = kEncryptedPackageMaxAnswerBytes;
    if (cursor) {
      options.queryParameters = {{"before_created_at", formatIso8601Utc(cursorTime)},
                                 {"before_id", cursor->id},
                                 {"revision", std::to_string(firstRevision)},
                                 {"sync_version", kSyncVersion}};
    } else {
      options.queryParameters = {{"sync_version", kSyncVersion}};
    }
    Json answer = co_await requests.getJson(path, sessionToken, options);
    EncryptedPackagePage page = co_await pageOf(std::move(answer));
    if (!first && page.revision != previousRevision) throw FormatException("Package acquisition revision changed.");
    for (const EncryptedPackageReceipt& item : page.items) {
      if (item.userId != userId) throw FormatException("Package acquisition owner mismatch.");
      if (cursor && !liesBefore(item, cursorTime, cursor->id)) {
        throw FormatException("Package acquisition did not advance.");
      }
    }
    if (first) firstRevision = page.revision;
    first = false;
    previousRevision = page.revision;
    const bool last = page.items.empty();
    std::optional<EncryptedPackageCursor> next = page.nextCursor;
    co_yield page;
    if (last) co_return;
    cursor = std::move(next);
    // The page reader made sure the text parses with a zone designator.
    cursorTime = *parseIso8601(cursor->createdAt);
  }
}

}  // namespace

Json EncryptedPackageStoreRequest::toJson() const {
  Json body = Json::object();
  body["operation_id"] = operationId;
  if (base) body["base"] = base->toJson();
  body["package_ref"] = packageRef;
  if (assetRef) body["asset_ref"] = *assetRef;
  body["package_mode"] = encryptedPackageModeApiValue(EncryptedPackageMode::directBeneficiary);
  body["envelope"] = envelope.toJson();
  if (ownerKeyEscrow) body["owner_key_escrow"] = ownerKeyEscrow->toJson();
  if (contentIdentity) {
    body["content_identity"] = contentIdentity->toJson();
    Json messageBase = Json::object();
    messageBase["package_ref"] = expectedMessageRef ? Json(*expectedMessageRef) : Json(nullptr);
    body["message_base"] = messageBase;
  }
  if (removeMessage) body["remove_message"] = true;
  if (withdrawSealedVersions) body["withdraw_sealed_versions"] = true;
  return body;
}

QCoro::Task<EncryptedPackageReceipt> ZelvaneEncryptedPackageEndpoints::storeEncryptedPackage(
    EncryptedPackageStoreRequest request, std::string sessionToken, std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = packagesPath(userId);
  const bool large = request.envelope.ciphertextB64().size() >= kEncodeStoreRequestOnWorkerFromBytes;
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 201;
  options.maxResponseBytes = kEncryptedPackageMaxAnswerBytes;
  Json answer;
  if (request.bodyText && !request.contentIdentity && !request.removeMessage) {
    // The text already written is the body: sent as it is, with no tree of
    // tens of megabytes built and written again.
    std::shared_ptr<const std::string> text = std::move(request.bodyText);
    answer = co_await requests.postJsonText(path, std::move(text), sessionToken, options);
  } else {
    Json body;
    if (!large) {
      body = request.toJson();
    } else {
      // A package's envelope runs to tens of megabytes: its checks and its copy
      // into the body would hold the UI thread. Named before the co_await
      // (g++ 12 destroys a lambda temporary in one twice).
      auto encode = [request = std::move(request)] { return request.toJson(); };
      body = co_await runOnWorker(std::move(encode));
    }
    answer = co_await requests.postJson(path, std::move(body), sessionToken, options);
  }
  if (!large) co_return EncryptedPackageReceipt::fromJson(answer);
  // The receipt echoes the envelope: read on a worker as well, its
  // ciphertext's text moved out of the answer rather than copied, and the
  // answer freed there.
  auto read = [answer = std::move(answer)]() mutable {
    EncryptedPackageReceipt receipt = EncryptedPackageReceipt::fromJson(std::move(answer));
    Json().swap(answer);
    return receipt;
  };
  co_return co_await runOnWorker(std::move(read));
}

QCoro::Task<void> ZelvaneEncryptedPackageEndpoints::deleteEncryptedPackage(std::string assetRef,
                                                                           std::optional<EncryptedPackageBase> base,
                                                                           std::string operationId,
                                                                           std::string sessionToken,
                                                                           std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = packagesPath(userId) + "/" + encodeZelvanePathSegment(assetRef, "assetRef");
  Json body = Json::object();
  body["operation_id"] = operationId;
  if (base) body["base"] = base->toJson();
  std::optional<Json> payload(std::move(body));
  co_await requests.deleteJson(path, sessionToken, 204, payload);
}

QCoro::AsyncGenerator<EncryptedPackagePage> ZelvaneEncryptedPackageEndpoints::listEncryptedPackages(
    std::string sessionToken, std::string userId) const {
  // Not a coroutine itself: the requests are copied now, while the client is
  // certainly alive, and the lazy walk owns its copies.
  return walkListing(apiRequests(), std::move(sessionToken), std::move(userId));
}

QCoro::Task<std::vector<EncryptedPackageReceipt>> ZelvaneEncryptedPackageEndpoints::readEncryptedPackageSnapshot(
    std::string sessionToken, std::string userId) const {
  // A failure thrown by the walk leaves this frame and destroys the
  // generator, which ends the listing.
  QCoro::AsyncGenerator<EncryptedPackagePage> pages = listEncryptedPackages(sessionToken, userId);
  std::vector<EncryptedPackageReceipt> items;
  std::optional<std::int64_t> revision;
  bool sawPage = false;
  bool sawTerminal = false;
  for (auto it = co_await pages.begin(); it != pages.end(); co_await ++it) {
    const EncryptedPackagePage& page = *it;
    if (revision && page.revision != *revision) throw FormatException("Package acquisition revision changed.");
    revision = page.revision;
    sawPage = true;
    items.insert(items.end(), page.items.begin(), page.items.end());
    if (page.isTerminal()) sawTerminal = true;
  }
  if (!sawPage || !sawTerminal) throw FormatException("Package acquisition is incomplete.");
  co_return items;
}

}  // namespace zelvane
