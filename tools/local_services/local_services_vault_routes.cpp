/*
 * Keeps every user's beneficiaries as JSON records in memory and answers the routes from that
 * state. Each user route first compares the session with the path's user; create, update and
 * remove then run their own checks, ask the owner-change object last, and only after that alter
 * the list, so a refused request leaves the records as they were. Lists come into being through
 * one accessor, which seeds them once from the hydration text. The current message's reference is
 * laid over copies when answering and is not written back to the stored records.
 */
#include "tools/local_services/local_services_vault_routes.h"

#include <QUuid>

#include <array>
#include <optional>
#include <string_view>

namespace zelvane {
namespace {

// The one group here is captures[0] in every route, which makes the beneficiary id captures[1];
// another group in this prefix would shift both. Only lower-case hex matches.
constexpr char kUser[] = "/v1/users/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";

// Handlers call this before they read captures[0], so the check for empty captures also covers
// their own access. A request without a session is answered like one for another user.
bool ownUser(const FakeAppServerRequest& request) {
  return request.session && !request.captures.empty() && request.session->userId == request.captures[0];
}

// Folds ASCII letters only and independently of the locale: the bytes of an accented UTF-8 letter
// stay unchanged, so "É" and "é" remain different.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A hundredth of a per cent is one unit: 2500 is 25 per cent and 10000 the whole. The integer test
// comes first, so 50.0 or "50" is refused rather than converted.
bool isBasisPoints(const Json& value) {
  return value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 10000;
}

// An absent member, a null and an empty string all pass; a number, array or object does not.
bool isOptionalText(const Json& body, const char* key) {
  return !body.contains(key) || body.at(key).is_null() || body.at(key).is_string();
}

// The body's allocations when every one is {"asset_ref": text, "allocation_bps": 0..10000}.
std::optional<Json> allocationsOf(const Json& body) {
  // A body without allocations counts as an empty list, so an update that leaves them out clears
  // the stored ones. None is kept for malformed input.
  if (!body.contains("allocations")) return Json::array();
  const Json& allocations = body.at("allocations");
  if (!allocations.is_array()) return std::nullopt;
  for (const Json& item : allocations) {
    if (!item.is_object() || !item.contains("asset_ref") || !item.at("asset_ref").is_string() ||
        item.at("asset_ref").get<std::string>().empty() || !item.contains("allocation_bps") ||
        !isBasisPoints(item.at("allocation_bps"))) {
      return std::nullopt;
    }
  }
  // The items are returned as sent, with letter case and repeated assets intact; overAllocated
  // does the folding and summing.
  return allocations;
}

}  // namespace

// The beneficiary handlers capture this object's address, so it must stay where it was built. The
// suggestion handler needs no state and captures nothing.
LocalServicesVaultRoutes::LocalServicesVaultRoutes(FakeAppServer& server, test::FakeRootHydrationRoutes& hydration,
                                                   LocalServicesOwnerChanges& ownerChanges)
    : hydration_(hydration), ownerChanges_(ownerChanges) {
  using Access = FakeAppServer::Access;
  const std::string user = kUser;
  server.route("GET", user + "/beneficiaries", Access::session, [this](const FakeAppServerRequest& request) {
    if (!ownUser(request)) return FakeAppServer::error(403, "forbidden");
    return FakeAppServer::json(200, Json(beneficiaries(request.captures[0])));
  });
  server.route("POST", user + "/beneficiaries", Access::session,
               [this](const FakeAppServerRequest& request) { return create(request); });
  server.route("PATCH", user + "/beneficiaries/([^/]+)", Access::session,
               [this](const FakeAppServerRequest& request) { return update(request); });
  server.route("DELETE", user + "/beneficiaries/([^/]+)", Access::session,
               [this](const FakeAppServerRequest& request) { return remove(request); });
  server.route("POST", user + "/asset-category-suggestion", Access::session, [](const FakeAppServerRequest& request) {
    if (!ownUser(request)) return FakeAppServer::error(403, "forbidden");
    if (!request.body || !request.body->is_object() || !request.body->contains("title") ||
        !request.body->at("title").is_string() || request.body->at("title").get<std::string>().empty()) {
      return FakeAppServer::error(422, "invalid_title");
    }
    Json answer = Json::object();
    answer["category"] = suggestedCategory(request.body->at("title").get<std::string>());
    // Confidence and source are constants: a title that hits no keyword gets the same values as
    // one that does.
    answer["confidence"] = 0.6;
    answer["source"] = "local-keywords";
    return FakeAppServer::json(200, answer);
  });
}

// The map entry is made before the hydration text is looked up, so a user is seeded at most once:
// a list emptied by removals stays empty, and a text set later has no effect. The returned
// reference survives the insertion of other users, since std::map does not move its nodes.
std::vector<Json>& LocalServicesVaultRoutes::listOf(const std::string& userId) {
  const auto it = beneficiaries_.find(userId);
  if (it != beneficiaries_.end()) return it->second;
  std::vector<Json>& list = beneficiaries_[userId];
  const auto literal = hydration_.beneficiaries.find(userId);
  if (literal != hydration_.beneficiaries.end()) {
    const Json seeded = Json::parse(literal->second);
    if (seeded.is_array()) {
      for (const Json& item : seeded) list.push_back(item);
    }
  }
  return list;
}

// Goes straight to the list, without the body checks or an owner-change code that the create route
// demands. A user's seeded records, if any, come before the new one, because listOf seeds on first
// use.
std::string LocalServicesVaultRoutes::addBeneficiary(const std::string& userId, const std::string& name) {
  Json record = Json::object();
  record["beneficiary_id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  record["name"] = name;
  record["relationship"] = nullptr;
  record["allocation_bps"] = 0;
  record["email"] = nullptr;
  record["phone"] = nullptr;
  record["allocations"] = Json::array();
  listOf(userId).push_back(record);
  return record["beneficiary_id"].get<std::string>();
}

std::vector<Json> LocalServicesVaultRoutes::beneficiaries(const std::string& userId) {
  // A copy, so that the message references written below stay out of the stored records.
  std::vector<Json> list = listOf(userId);
  if (packages_ == nullptr) return list;
  const std::vector<FakeEncryptedPackageRoutes::StoredPackage> packages = packages_->packages(userId);
  for (Json& beneficiary : list) nameCurrentMessage(beneficiary, packages);
  return list;
}

// Takes the record by value for the same reason as the list does: create and update pass a stored
// or just stored record, and only the answer may gain the reference.
Json LocalServicesVaultRoutes::answered(const std::string& userId, Json record) const {
  if (packages_ != nullptr) nameCurrentMessage(record, packages_->packages(userId));
  return record;
}

// Depends on the packages arriving newest first, since it stops at the first match. With a removal
// followed by an older message for the same beneficiary, the removal decides and the reference
// becomes "". When nothing matches, the record keeps whatever reference it already holds.
void LocalServicesVaultRoutes::nameCurrentMessage(
    Json& beneficiary, const std::vector<FakeEncryptedPackageRoutes::StoredPackage>& packages) {
  // Newest first: the first message package naming a beneficiary is its current one.
  const std::string id = beneficiary.value("beneficiary_id", std::string());
  for (const FakeEncryptedPackageRoutes::StoredPackage& package : packages) {
    // A package bound to an asset is not a personal message, and one without an object as content
    // identity cannot be tied to a beneficiary.
    if (package.isDeleted || package.assetRef || !package.contentIdentity || !package.contentIdentity->is_object())
      continue;
    const Json& identity = *package.contentIdentity;
    if (identity.value("kind", std::string()) != "beneficiary_message" ||
        identity.value("beneficiary_id", std::string()) != id) {
      continue;
    }
    beneficiary["personal_message_package_ref"] = package.removeMessage ? std::string() : package.packageRef;
    return;
  }
}

namespace {

// The refusal of a create or update body the app's server would not take.
std::optional<LoopbackHttpResponse> invalidBody(const std::optional<Json>& body) {
  // The order of the tests matters: presence and type are settled before each value is read. Once
  // this function returns none, create and update may dereference both the body and the result of
  // allocationsOf.
  if (!body || !body->is_object() || !body->contains("name") || !body->at("name").is_string() ||
      body->at("name").get<std::string>().empty() || !body->contains("allocation_bps") ||
      !isBasisPoints(body->at("allocation_bps")) || !isOptionalText(*body, "relationship") ||
      !isOptionalText(*body, "phone") || !isOptionalText(*body, "email") ||
      !isOptionalText(*body, "personal_message_package_ref")) {
    return FakeAppServer::error(422, "invalid_beneficiary");
  }
  if (!allocationsOf(*body)) return FakeAppServer::error(422, "invalid_allocations");
  return std::nullopt;
}

// Whether some asset would be given out above 100 per cent across the list
// once `target` (none for a new beneficiary) holds `allocations`.
bool overAllocated(const std::vector<Json>& list, const Json* target, const Json& allocations) {
  // Sums basis points per asset, with references folded to lower case so that two spellings count
  // as one asset. If one beneficiary holds 10000 of an asset and another asks for 100, the total
  // of 10100 is refused; exactly 10000 passes. Repeated items within one request add up too. The
  // records' overall shares play no part.
  std::map<std::string, std::int64_t> totals;
  for (const Json& item : allocations)
    totals[lower(item.value("asset_ref", std::string()))] += item.value("allocation_bps", 0);
  for (const Json& beneficiary : list) {
    // The target is recognised by address, so it must point into this very list and not at a copy.
    // Its old allocations are about to be replaced; counting them would turn saving an unchanged
    // 10000 into 20000.
    if (&beneficiary == target) continue;
    for (const Json& item : beneficiary.value("allocations", Json::array()))
      totals[lower(item.value("asset_ref", std::string()))] += item.value("allocation_bps", 0);
  }
  for (const auto& [asset, total] : totals) {
    if (total > 10000) return true;
  }
  return false;
}

std::string trimmedLower(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // Text of blanks only ends here, because substr would throw on a start of npos.
  if (first == std::string::npos) return std::string();
  return lower(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Absent and null both give none, while an empty string is returned as a value.
std::optional<std::string> emailOf(const Json& record) {
  if (!record.contains("email") || !record.at("email").is_string()) return std::nullopt;
  return record.at("email").get<std::string>();
}

// Writes the body's fields into the record: the e-mail and the message
// reference only when the body carries them.
void writeFields(Json& record, const Json& body, const Json& allocations) {
  // An absent relationship or phone is written as null and so clears the old value, whereas an
  // absent e-mail leaves the stored one alone.
  record["name"] = body.at("name");
  record["relationship"] = body.value("relationship", Json());
  record["allocation_bps"] = body.at("allocation_bps");
  if (body.contains("email")) record["email"] = body.at("email");
  record["phone"] = body.value("phone", Json());
  record["allocations"] = allocations;
  if (body.contains("personal_message_package_ref")) {
    record["personal_message_package_ref"] = body.at("personal_message_package_ref");
  }
}

}  // namespace

// The pointer leads into the vector, so it holds only until the list grows or shrinks. The id is
// compared exactly, including case.
Json* LocalServicesVaultRoutes::find(std::vector<Json>& list, const std::string& beneficiaryId) {
  for (Json& beneficiary : list) {
    if (beneficiary.value("beneficiary_id", std::string()) == beneficiaryId) return &beneficiary;
  }
  return nullptr;
}

LoopbackHttpResponse LocalServicesVaultRoutes::create(const FakeAppServerRequest& request) {
  if (!ownUser(request)) return FakeAppServer::error(403, "forbidden");
  const std::string& userId = request.captures[0];
  std::vector<Json>& list = listOf(userId);
  if (std::optional<LoopbackHttpResponse> refused = invalidBody(request.body)) return *refused;
  const Json& body = *request.body;
  const Json allocations = *allocationsOf(body);
  if (overAllocated(list, nullptr, allocations)) return FakeAppServer::error(409, "asset_over_allocated");
  // The change carries no beneficiary id, since the new one is created only after the refusals.
  LocalServicesOwnerChanges::Change change{"beneficiary_add", std::nullopt, emailOf(body)};
  if (std::optional<LoopbackHttpResponse> refused = ownerChanges_.refusal(userId, body, change)) return *refused;
  Json record = Json::object();
  record["beneficiary_id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  // The members in the order the list gives them.
  for (const char* member : {"name", "relationship", "allocation_bps", "email", "phone", "allocations"})
    record[member] = nullptr;
  writeFields(record, body, allocations);
  list.push_back(record);
  return FakeAppServer::json(201, answered(userId, record));
}

// The lookup precedes the body checks, so an unknown id answers 404 even when the body would be
// refused as well.
LoopbackHttpResponse LocalServicesVaultRoutes::update(const FakeAppServerRequest& request) {
  if (!ownUser(request)) return FakeAppServer::error(403, "forbidden");
  const std::string& userId = request.captures[0];
  std::vector<Json>& list = listOf(userId);
  const std::string& id = request.captures[1];
  Json* target = find(list, id);
  if (!target) return FakeAppServer::error(404, "beneficiary_not_found");
  if (std::optional<LoopbackHttpResponse> refused = invalidBody(request.body)) return *refused;
  const Json& body = *request.body;
  const Json allocations = *allocationsOf(body);
  // No asset above 100 per cent across the user's beneficiaries.
  if (overAllocated(list, target, allocations)) return FakeAppServer::error(409, "asset_over_allocated");
  const std::optional<std::string> email = emailOf(body);
  if (email && trimmedLower(*email) != trimmedLower(emailOf(*target).value_or(std::string()))) {
    // Retention is tested before the code, so a change that cannot happen at all does not ask the
    // owner for one.
    if (ownerChanges_.retainedForRelease(id)) {
      return FakeAppServer::error(
          409, "this beneficiary is part of a release that has started and its delivery email cannot be changed",
          std::string("beneficiary_retained_for_release"));
    }
    LocalServicesOwnerChanges::Change change{"beneficiary_email_change", id, email};
    if (std::optional<LoopbackHttpResponse> refused = ownerChanges_.refusal(userId, body, change)) return *refused;
  }
  // Writing in place keeps the beneficiary's position in the list.
  writeFields(*target, body, allocations);
  return FakeAppServer::json(200, answered(userId, *target));
}

LoopbackHttpResponse LocalServicesVaultRoutes::remove(const FakeAppServerRequest& request) {
  if (!ownUser(request)) return FakeAppServer::error(403, "forbidden");
  const std::string& userId = request.captures[0];
  std::vector<Json>& list = listOf(userId);
  const std::string& id = request.captures[1];
  if (!find(list, id)) return FakeAppServer::error(404, "beneficiary_not_found");
  if (ownerChanges_.retainedForRelease(id)) {
    return FakeAppServer::error(409, "this beneficiary is part of a release that has started and cannot be removed");
  }
  LocalServicesOwnerChanges::Change change{"beneficiary_remove", id, std::nullopt};
  // A DELETE may come without a body; an empty object stands in, so the owner-change check still
  // receives JSON.
  const Json body = request.body.value_or(Json::object());
  if (std::optional<LoopbackHttpResponse> refused = ownerChanges_.refusal(userId, body, change)) return *refused;
  std::erase_if(list,
                [&id](const Json& beneficiary) { return beneficiary.value("beneficiary_id", std::string()) == id; });
  LoopbackHttpResponse answer;
  answer.statusCode = 204;
  return answer;
}

// The groups are tried in order and the first hit wins: "Crypto account" is crypto although
// "account" belongs to identity.
std::string LocalServicesVaultRoutes::suggestedCategory(const std::string& title) {
  const std::string text = lower(title);
  const auto mentions = [&text](std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
      // Words match anywhere in the text, so "notebook" hits "note" and the stem "desider" covers
      // several endings. Keywords must be lower case, as the title has been folded.
      if (text.find(word) != std::string::npos) return true;
    }
    return false;
  };
  if (mentions({"bitcoin", "btc", "crypto", "wallet", "ethereum", "seed phrase", "ledger", "exchange", "coin"})) {
    return "crypto";
  }
  if (mentions({"password", "login", "account", "e-mail", "email", "pin", "2fa", "passwort", "mot de passe"})) {
    return "identity";
  }
  if (mentions({"wish", "letter", "message", "funeral", "note", "desider", "lettera", "souhait"})) return "note";
  return "document";
}

}  // namespace zelvane
