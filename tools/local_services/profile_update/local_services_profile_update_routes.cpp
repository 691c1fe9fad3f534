/*
 * Keeps profile updates in memory as finished JSON text. The handler records an intent per user
 * and key, overwrites the user's entry in the shared kycProfiles map with a text that has a
 * pending candidate, and leaves a one-shot timer to overwrite it again with the next generation.
 * Handler and timer work on the same intents and generation counters, so CURRENT advances only
 * once the Qt event loop has run the timer.
 */
#include "tools/local_services/profile_update/local_services_profile_update_routes.h"

#include <QTimer>

#include <cstdio>

namespace zelvane {

namespace {

// The single group captures the user id, read by start() as captures[0]; only lower-case hex
// digits match.
constexpr char kStartPattern[] = "/v1/users/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})/kyc/start";
constexpr char kCompletedIntent[] = "idempotency_key belongs to a completed identity intent";

// The remainder keeps values from 0 up at two digits: 7 gives "07", 103 gives "03".
std::string twoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}

}  // namespace

LocalServicesProfileUpdateRoutes::LocalServicesProfileUpdateRoutes(FakeAppServer& server,
                                                                   test::FakeRootHydrationRoutes& profiles,
                                                                   Report report,
                                                                   std::chrono::milliseconds reconcileDelay)
    : profiles_(profiles), report_(std::move(report)), reconcileDelay_(reconcileDelay) {
  server.route("POST", kStartPattern, FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return start(request); });
}

// The two digits complete the last group to twelve, so generation 2 ends in 000000000002.
std::string LocalServicesProfileUpdateRoutes::versionIdOf(int generation) {
  return "7e0a1c2d-3b4f-4a5e-8d6c-0000000000" + twoDigits(generation);
}

// The user id is pasted in unescaped, so it must hold no quote or backslash. The generation shifts
// the hour: 1 is reconciled at 09:00 and 2 at 10:00, which makes a later version compare as newer.
// The legal name also differs after generation 1.
std::string LocalServicesProfileUpdateRoutes::profileText(const std::string& userId, int generation, bool pending) {
  const std::string hour = twoDigits(8 + generation);
  const std::string name = generation == 1 ? "Anna Rossi" : "Anna Rossi Bianchi";
  std::string text =
      R"({"user_id":")" + userId +
      R"(","status":"verified","provider":"stripe_identity","provider_subject":"vs_subject",)"
      R"("source":"webhook","assurance_level":"high","verification_country":"IT",)"
      R"("document_type":"passport","verification_check_document":true,)"
      R"("verification_check_id_number":true,"verification_check_selfie":true,)"
      R"("verified_at":"2026-01-10T08:00:00Z","expires_at":null,"updated_at":"2026-01-10T)" +
      hour +
      R"(:30:00Z","routing_country":"IT",)"
      R"("current_identity":{"state":"CURRENT","archive_sync_state":"SYNCED","version_id":")" +
      versionIdOf(generation) + R"(","generation":)" + std::to_string(generation) +
      R"(,"archive_reconciled_at":"2026-01-10T)" + hour +
      R"(:00:00Z","verified_at":"2026-01-10T08:00:00Z","document_expires_at":"2030-01-01T00:00:00Z",)"
      R"("fields":[{"name":"legal_name","value":")" +
      name +
      R"(","provenance":"verified"},{"name":"document_type","value":"passport","provenance":"verified"},)"
      R"({"name":"residence_country","value":"IT","provenance":"declared"}]},"pending_identity":)";
  // The text so far stops right after "pending_identity":, so both branches must supply the value
  // and close the profile object.
  if (pending) {
    text += R"({"purpose":"PROFILE_UPDATE","intent_state":"PROVIDER_PENDING","version_state":null,)"
            R"("archive_sync_state":null,"generation":)" +
            std::to_string(generation + 1) + R"(,"updated_at":"2026-01-10T)" + hour + R"(:15:00Z"}})";
  } else {
    text += "null}";
  }
  return text;
}

LoopbackHttpResponse LocalServicesProfileUpdateRoutes::start(const FakeAppServerRequest& request) {
  // The purpose is judged before the key, so a start for another purpose is declined here, not
  // answered with the 400 below.
  if (!request.body || !request.body->is_object() || !request.body->contains("purpose") ||
      (*request.body)["purpose"] != "PROFILE_UPDATE") {
    return FakeAppServer::decline();
  }
  const std::string& userId = request.captures[0];
  if (!request.body->contains("idempotency_key") || !(*request.body)["idempotency_key"].is_string()) {
    return FakeAppServer::error(400, "invalid_request");
  }
  // The user id in front lets two users send the same key without sharing an intent.
  const std::string key = userId + "/" + (*request.body)["idempotency_key"].get<std::string>();
  auto known = intents_.find(key);
  if (known != intents_.end() && known->second.completed) return FakeAppServer::error(409, kCompletedIntent);
  // A repeat while pending returns the first session id and starts no second timer, so CURRENT
  // advances once per key.
  if (known != intents_.end())
    return FakeAppServer::json(
        201, Json{{"session_id", known->second.sessionId}, {"provider", "stripe_identity"}, {"status", "processing"}});
  const std::string sessionId = "vs_update_" + std::to_string(++sessions_);
  intents_.emplace(key, Intent{sessionId, false});
  // The first start enters generation 1; later starts find the number the timers have reached.
  int& generation = generations_.try_emplace(userId, 1).first->second;
  profiles_.kycProfiles[userId] = profileText(userId, generation, true);
  // Whole seconds only: a delay of 300 ms is reported as 0 s.
  report_("profile update started for user " + userId + ": CURRENT advances in " +
          std::to_string(reconcileDelay_.count() / 1000) + " s");
  // The request is gone when this fires, so the user id and key are copied. With this object as
  // context, its destruction cancels the timer.
  QTimer::singleShot(reconcileDelay_, this, [this, userId, key] {
    int& current = generations_[userId];
    ++current;
    profiles_.kycProfiles[userId] = profileText(userId, current, false);
    // Set in the same callback as the new profile, so no request sees the advanced version while
    // the key still counts as pending.
    intents_[key].completed = true;
    report_("profile update reconciled for user " + userId + ": CURRENT version " + std::to_string(current));
  });
  return FakeAppServer::json(
      201, Json{{"session_id", sessionId}, {"provider", "stripe_identity"}, {"status", "processing"}});
}

}  // namespace zelvane
