/*
 * Issues short-lived six-digit codes over one HTTP route and checks them when a guarded write
 * arrives. A start is checked for owner, body, retention and lock in that order, then reuses the
 * user's open challenge for the same body or issues a new one. The later write brings the
 * challenge id and code to `refusal`, which compares its change with the one recorded at the start
 * and counts each mismatch. Five in a row lock further starts and discard the user's challenges.
 * Check-in codes are mirrored in the server's state, which also decides whether they still hold.
 */
#include "tools/local_services/local_services_owner_changes.h"

#include <QUuid>

#include <array>
#include <utility>

#include "app/core/iso8601.h"
#include "app/core/secure_random.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "/v1/users/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";

bool ownUser(const FakeAppServerRequest& request) {
  // The empty test must come before the index: captures[0] is the user id matched by kUser.
  return request.session && !request.captures.empty() && request.session->userId == request.captures[0];
}

std::string trimmedLower(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  std::string trimmed = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  for (char& c : trimmed) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return trimmed;
}

// "YYYY-MM-DDTHH:MM:SSZ": the instant in whole seconds.
std::string secondsInstant(std::int64_t seconds) {
  std::string text = formatIso8601Utc(UtcInstant::fromSeconds(seconds));
  const std::size_t fraction = text.find('.');
  // Cutting at the dot also removes the zone letter, so it is put back: a text ending "05.000Z"
  // ends "05Z".
  if (fraction != std::string::npos) text = text.substr(0, fraction) + "Z";
  return text;
}

// A missing key passes, but a key that is present must hold non-blank text; a JSON null is present
// and not a string, so it fails.
bool isOptionalText(const Json& body, const char* key) {
  return !body.contains(key) || (body.at(key).is_string() && !trimmedLower(body.at(key).get<std::string>()).empty());
}

std::optional<std::string> textOf(const Json& body, const char* key) {
  if (!body.contains(key) || !body.at(key).is_string()) return std::nullopt;
  return body.at(key).get<std::string>();
}

}  // namespace

LocalServicesOwnerChanges::LocalServicesOwnerChanges(FakeAppServer& server, const Clock& clock,
                                                     std::function<void(const std::string&)> line)
    : server_(server), clock_(clock), line_(std::move(line)) {
  // The handler captures `this`, so the object has to stay at its address once the route is
  // installed.
  server.route("POST", std::string(kUser) + "/owner-change-codes", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return start(request); });
}

// Retention is a set, not a count: marking an id twice is still undone by one endRetention, and
// ending an unknown id changes nothing.
void LocalServicesOwnerChanges::retainForRelease(const std::string& beneficiaryId) { retained_.insert(beneficiaryId); }

void LocalServicesOwnerChanges::endRetention(const std::string& beneficiaryId) { retained_.erase(beneficiaryId); }

bool LocalServicesOwnerChanges::retainedForRelease(const std::string& beneficiaryId) const {
  return retained_.contains(beneficiaryId);
}

LoopbackHttpResponse LocalServicesOwnerChanges::start(const FakeAppServerRequest& request) {
  if (!ownUser(request)) return FakeAppServer::error(403, "forbidden");
  const std::string& userId = request.captures[0];
  const std::optional<Json>& body = request.body;
  static const std::set<std::string> kActions = {"beneficiary_add", "beneficiary_email_change", "beneficiary_remove",
                                                 "checkin_interval_change"};
  // The order inside the condition matters: each `at` is reached only once `contains` has shown
  // the key, so a malformed body becomes a 422 instead of an exception.
  if (!body || !body->is_object() || !body->contains("action") || !body->at("action").is_string() ||
      !kActions.contains(body->at("action").get<std::string>()) || !isOptionalText(*body, "beneficiary_id") ||
      !isOptionalText(*body, "name") || !isOptionalText(*body, "email") ||
      (body->contains("new_code") && !body->at("new_code").is_boolean()) ||
      (body->contains("heartbeat_frequency_days") && !body->at("heartbeat_frequency_days").is_number_integer())) {
    return FakeAppServer::error(422, "invalid_request");
  }
  Change change;
  change.action = body->at("action").get<std::string>();
  change.beneficiaryId = textOf(*body, "beneficiary_id");
  change.email = textOf(*body, "email");
  const bool namesBeneficiary = change.action == "beneficiary_email_change" || change.action == "beneficiary_remove";
  if (namesBeneficiary && !change.beneficiaryId) return FakeAppServer::error(422, "beneficiary_id_required");
  if (change.action == "beneficiary_email_change" && !change.email) return FakeAppServer::error(422, "email_required");
  if (change.action == "checkin_interval_change" && !body->contains("heartbeat_frequency_days")) {
    return FakeAppServer::error(422, "heartbeat_frequency_days_required");
  }
  // The id can be dereferenced here because a change that names a beneficiary without giving one
  // was answered above.
  if (namesBeneficiary && retainedForRelease(*change.beneficiaryId)) {
    if (change.action == "beneficiary_remove") {
      return FakeAppServer::error(409, "this beneficiary is part of a release that has started and cannot be removed");
    }
    return FakeAppServer::error(
        409, "this beneficiary is part of a release that has started and its delivery email cannot be changed",
        std::string("beneficiary_retained_for_release"));
  }
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  const auto locked = lockedUntil_.find(userId);
  // The end instant itself is free: a lock set at second 1000 runs to 1900, so 1899 is refused and
  // 1900 passes.
  if (locked != lockedUntil_.end() && now < locked->second) {
    return FakeAppServer::error(429, "owner_change_code_locked;available_at=" + secondsInstant(locked->second));
  }

  Json key = *body;
  // "new_code" says how to answer, not what changes. Left in the key, a resend request would never
  // find the challenge it is meant to replace.
  key.erase("new_code");
  const std::string startKey = writeJson(key);
  const bool newCode = body->value("new_code", false);
  std::string challengeId;
  for (const auto& [id, challenge] : challenges_) {
    // At most one challenge can match, since a new one is issued only when none is open or after
    // the open one was dropped.
    if (challenge.userId == userId && challenge.startKey == startKey && open(id, challenge, now)) challengeId = id;
  }
  bool sent = false;
  // Without "new_code" an open challenge is always resumed. With it, a challenge issued at second
  // 1000 is resumed at 1059 and replaced at 1060.
  if (challengeId.empty() || (newCode && now >= challenges_.at(challengeId).issuedAt + kNewCodeDelaySeconds)) {
    if (!challengeId.empty()) drop(challengeId);
    challengeId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    Challenge challenge{userId, startKey, change, freshCode(), now, now + kCodeLifetimeSeconds};
    // The check-in interval change checks its code in the app server's own state.
    if (change.action == "checkin_interval_change") server_.state().ownerChangeCodes[challengeId] = challenge.code;
    // The code is handed out before the challenge is moved into the map, as the move may leave its
    // strings empty.
    line_("owner-change code for user " + userId + ": " + challenge.code);
    challenges_[challengeId] = std::move(challenge);
    sent = true;
  }
  // When resumed, both instants still count from the first issue: a challenge of second 1000 ends
  // at 1600 even if asked for again at 1300.
  const Challenge& challenge = challenges_.at(challengeId);
  Json answer = Json::object();
  answer["code_required"] = true;
  answer["challenge_id"] = challengeId;
  answer["delivery"] = sent ? "sent" : "resumed";
  answer["expires_at"] = secondsInstant(challenge.expiresAt);
  answer["new_code_available_at"] = secondsInstant(challenge.issuedAt + kNewCodeDelaySeconds);
  return FakeAppServer::json(200, answer);
}

// A success consumes the challenge, so a caller that then rejects the write for another reason
// needs a new code for the next try. A body without a proof is refused without being counted.
std::optional<LoopbackHttpResponse> LocalServicesOwnerChanges::refusal(const std::string& userId, const Json& body,
                                                                       const Change& change) {
  if (!body.is_object() || !body.contains("owner_change_code")) {
    return FakeAppServer::error(403, "owner_change_code_required");
  }
  const Json& proof = body.at("owner_change_code");
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  const std::optional<std::string> challengeId =
      proof.is_object() ? textOf(proof, "challenge_id") : std::optional<std::string>();
  const std::optional<std::string> code = proof.is_object() ? textOf(proof, "code") : std::optional<std::string>();
  const auto found = challengeId ? challenges_.find(*challengeId) : challenges_.end();
  // The end test comes first because the rest dereferences `found`. Fields the start left out are
  // not compared, which lets an addition match although its start names no beneficiary id. Ids
  // compare exactly, e-mails without case or outer blanks.
  const bool matches =
      found != challenges_.end() && found->second.userId == userId && open(found->first, found->second, now) &&
      found->second.change.action == change.action &&
      (!found->second.change.beneficiaryId || found->second.change.beneficiaryId == change.beneficiaryId) &&
      (!found->second.change.email ||
       (change.email && trimmedLower(*found->second.change.email) == trimmedLower(*change.email)));
  if (!matches || !code || *code != found->second.code) {
    countWrongCode(userId, now);
    return FakeAppServer::error(403, "owner_change_code_invalid");
  }
  drop(found->first);
  // Clearing the count is what makes the limit one of consecutive failures.
  wrongCodes_.erase(userId);
  return std::nullopt;
}

// The end second already counts as closed. A check-in challenge also closes as soon as its code is
// gone from the server's state, even while challenges_ still lists it.
bool LocalServicesOwnerChanges::open(const std::string& challengeId, const Challenge& challenge,
                                     std::int64_t now) const {
  if (now >= challenge.expiresAt) return false;
  return challenge.change.action != "checkin_interval_change" || server_.state().ownerChangeCodes.contains(challengeId);
}

void LocalServicesOwnerChanges::drop(const std::string& challengeId) {
  challenges_.erase(challengeId);
  server_.state().ownerChangeCodes.erase(challengeId);
}

void LocalServicesOwnerChanges::countWrongCode(const std::string& userId, std::int64_t now) {
  // A user's first failure starts from the zero that the map inserts, and the fifth falls through
  // to the lock.
  if (++wrongCodes_[userId] < kWrongCodesBeforeLock) return;
  wrongCodes_.erase(userId);
  lockedUntil_[userId] = now + kLockSeconds;
  for (auto it = challenges_.begin(); it != challenges_.end();) {
    if (it->second.userId == userId) {
      // The server's copy goes first, while the iterator still points at the id; `erase` then
      // returns the next entry to continue from.
      server_.state().ownerChangeCodes.erase(it->first);
      it = challenges_.erase(it);
    } else {
      ++it;
    }
  }
}

// The remainder keeps the value at six digits or fewer, so the padding length cannot go below
// zero: 12345 becomes "012345" and 0 becomes "000000".
std::string LocalServicesOwnerChanges::freshCode() const {
  std::array<std::uint8_t, 4> bytes{};
  SystemSecureRandom().fill(bytes);
  const std::uint32_t value = (std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
                               std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3])) %
                              1000000;
  const std::string digits = std::to_string(value);
  return std::string(6 - digits.size(), '0') + digits;
}

}  // namespace zelvane
