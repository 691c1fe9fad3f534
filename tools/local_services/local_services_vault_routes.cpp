#include "tools/local_services/local_services_vault_routes.h"

#include <QUuid>

#include <array>
#include <optional>
#include <string_view>

namespace zelvane {
namespace {

constexpr char kUser[] = "/v1/users/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";

bool ownUser(const FakeAppServerRequest& request) {
  return request.session && !request.captures.empty() && request.session->userId == request.captures[0];
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool isBasisPoints(const Json& value) {
  return value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 10000;
}

bool isOptionalText(const Json& body, const char* key) {
  return !body.contains(key) || body.at(key).is_null() || body.at(key).is_string();
}

// The body's allocations when every one is {"asset_ref": text, "allocation_bps": 0..10000}.
std::optional<Json> allocationsOf(const Json& body) {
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
  return allocations;
}

}  // namespace

LocalServicesVaultRoutes::LocalServicesVaultRoutes(FakeAppServer& server, test::FakeRootHydrationRoutes& hydration)
    : hydration_(hydration) {
  using Access = FakeAppServer::Access;
  const std::string user = kUser;
  server.route("GET", user + "/beneficiaries", Access::session, [this](const FakeAppServerRequest& request) {
    if (!ownUser(request)) return FakeAppServer::error(403, "forbidden");
    Json list = Json::array();
    for (const Json& beneficiary : listOf(request.captures[0])) list.push_back(beneficiary);
    return FakeAppServer::json(200, list);
  });
  server.route("PATCH", user + "/beneficiaries/([^/]+)", Access::session,
               [this](const FakeAppServerRequest& request) { return update(request); });
  server.route("POST", user + "/asset-category-suggestion", Access::session, [](const FakeAppServerRequest& request) {
    if (!ownUser(request)) return FakeAppServer::error(403, "forbidden");
    if (!request.body || !request.body->is_object() || !request.body->contains("title") ||
        !request.body->at("title").is_string() || request.body->at("title").get<std::string>().empty()) {
      return FakeAppServer::error(422, "invalid_title");
    }
    Json answer = Json::object();
    answer["category"] = suggestedCategory(request.body->at("title").get<std::string>());
    answer["confidence"] = 0.6;
    answer["source"] = "local-keywords";
    return FakeAppServer::json(200, answer);
  });
}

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

std::vector<Json> LocalServicesVaultRoutes::beneficiaries(const std::string& userId) { return listOf(userId); }

LoopbackHttpResponse LocalServicesVaultRoutes::update(const FakeAppServerRequest& request) {
  if (!ownUser(request)) return FakeAppServer::error(403, "forbidden");
  std::vector<Json>& list = listOf(request.captures[0]);
  const std::string& id = request.captures[1];
  Json* target = nullptr;
  for (Json& beneficiary : list) {
    if (beneficiary.value("beneficiary_id", std::string()) == id) target = &beneficiary;
  }
  if (!target) return FakeAppServer::error(404, "beneficiary_not_found");
  const std::optional<Json>& body = request.body;
  if (!body || !body->is_object() || !body->contains("name") || !body->at("name").is_string() ||
      body->at("name").get<std::string>().empty() || !body->contains("allocation_bps") ||
      !isBasisPoints(body->at("allocation_bps")) || !isOptionalText(*body, "relationship") ||
      !isOptionalText(*body, "phone") || !isOptionalText(*body, "email")) {
    return FakeAppServer::error(422, "invalid_beneficiary");
  }
  const std::optional<Json> allocations = allocationsOf(*body);
  if (!allocations) return FakeAppServer::error(422, "invalid_allocations");
  // No asset above 100 per cent across the user's beneficiaries.
  std::map<std::string, std::int64_t> totals;
  for (const Json& beneficiary : list) {
    const Json& held = &beneficiary == target ? *allocations : beneficiary.value("allocations", Json::array());
    for (const Json& item : held)
      totals[lower(item.value("asset_ref", std::string()))] += item.value("allocation_bps", 0);
  }
  for (const auto& [asset, total] : totals) {
    if (total > 10000) return FakeAppServer::error(409, "asset_over_allocated");
  }
  (*target)["name"] = body->at("name");
  (*target)["relationship"] = body->value("relationship", Json());
  (*target)["phone"] = body->value("phone", Json());
  if (body->contains("email")) (*target)["email"] = body->at("email");
  (*target)["allocation_bps"] = body->at("allocation_bps");
  (*target)["allocations"] = *allocations;
  return FakeAppServer::json(200, *target);
}

std::string LocalServicesVaultRoutes::suggestedCategory(const std::string& title) {
  const std::string text = lower(title);
  const auto mentions = [&text](std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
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
