// For the tests of the account-recovery page: intake records at every step
// (read from one stored record text, cut back or moved on), and a scripted
// coordinator whose operations answer the next scripted record or failure,
// each after an optional virtual delay, and note what they were asked.
#pragma once

#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QCoroTask>

#include "app/api/recovery/current_recovery_receipt.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/recovery/current/current_recovery_intake_record.h"
#include "app/recovery/current_recovery_screen.h"

namespace zelvane::testing {

inline constexpr char kScreenStartId[] = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

// A stored record with every key: intake, context, target and a receipt in
// grace whose deadline is 2030-01-08T00:00:00Z.
inline const char* const kScreenFullRecord =
    R"({"version":1,)"
    R"("start_id":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",)"
    R"("verification_id":"b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",)"
    R"("request_id":"c3d4e5f6-a7b8-4c9d-8e1f-2a3b4c5d6e7f",)"
    R"("intake_id":"d4e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f80",)"
    R"("reissue_acknowledged":false,)"
    R"("context":{"user_id":"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f",)"
    R"("reserved_trigger_id":"1c2d3e4f-5061-4b72-9c83-d4e5f6071829",)"
    R"("current_authority_generation":2,"candidate_generation":3,)"
    R"("preparation_expires_at":"2030-01-01T00:00:00.000Z"},)"
    R"("target":{"target_device_id":"2d3e4f50-6172-4c83-ad94-e5f60718293a",)"
    R"("target_client_install_id":"3e4f5061-7283-4d94-beb5-f60718293a4b",)"
    R"("candidate_generation":3,)"
    R"("target_signing_public_key":"MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM",)"
    R"("target_sealing_public_jwk":{"crv":"P-256","kty":"EC",)"
    R"("x":"ERERERERERERERERERERERERERERERERERERERERERE",)"
    R"("y":"IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI"}},)"
    R"("candidate_owner_key_id":"f6a7b8c9-d0e1-4f2a-9b4c-5d6e7f8091a2",)"
    R"("receipt":{"intake_id":"d4e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f80",)"
    R"("trigger_id":"1c2d3e4f-5061-4b72-9c83-d4e5f6071829",)"
    R"("requested_at":"2030-01-01T00:00:00.000Z",)"
    R"("recovery_grace_deadline_at":"2030-01-08T00:00:00.000Z",)"
    R"("target":{"target_device_id":"2d3e4f50-6172-4c83-ad94-e5f60718293a",)"
    R"("target_client_install_id":"3e4f5061-7283-4d94-beb5-f60718293a4b",)"
    R"("candidate_generation":3,)"
    R"("target_signing_public_key":"MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM",)"
    R"("target_sealing_public_jwk":{"crv":"P-256","kty":"EC",)"
    R"("x":"ERERERERERERERERERERERERERERERERERERERERERE",)"
    R"("y":"IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI"},)"
    R"("target_device_generation":1,)"
    R"("target_signing_key_sha256":"3rDjjO0eQd5vkucOgMQY0tNWr6qpnib1k528fT70dyo",)"
    R"("target_sealing_key_sha256":"ugY8VyWJ3QiYuQ_hQAQP0JMQHAUNJOlEL8zKq2J7hGY"},)"
    R"("receipt_digest":"ZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmY",)"
    R"("state":"RECOVERY_GRACE"},)"
    R"("state":"RECOVERY_GRACE"})";

// How far an intake got.
enum class ScreenIntakeStep { started, pendingEmail, emailVerified, targetPrepared, requested };

// The record at `step` in `state`; a requested record's receipt reports the same state.
inline CurrentRecoveryIntakeRecord screenRecord(ScreenIntakeStep step, const std::string& state) {
  Json json = parseJsonObject(kScreenFullRecord, "screen test record");
  json["state"] = state;
  if (step == ScreenIntakeStep::requested) {
    json["receipt"]["state"] = state;
    return CurrentRecoveryIntakeRecord::fromJson(json);
  }
  json.erase("receipt");
  if (step == ScreenIntakeStep::targetPrepared) return CurrentRecoveryIntakeRecord::fromJson(json);
  json.erase("target");
  json.erase("candidate_owner_key_id");
  if (step == ScreenIntakeStep::emailVerified) return CurrentRecoveryIntakeRecord::fromJson(json);
  json.erase("context");
  if (step == ScreenIntakeStep::pendingEmail) return CurrentRecoveryIntakeRecord::fromJson(json);
  json.erase("intake_id");
  return CurrentRecoveryIntakeRecord::fromJson(json);
}

// What a progress answer may add to a receipt.
struct ScreenProgressExtras {
  std::optional<std::string> kycOutcome;  // wire value
  std::optional<std::string> maturesAt;   // with a restart view
  std::optional<std::string> checkInDueAt;
};

// A requested record in `state` whose receipt came from a progress answer with `extras`.
inline CurrentRecoveryIntakeRecord screenProgressRecord(const std::string& state, const ScreenProgressExtras& extras) {
  const CurrentRecoveryIntakeRecord stored = screenRecord(ScreenIntakeStep::requested, state);
  Json receipt = parseJsonObject(kScreenFullRecord, "screen test record")["receipt"];
  receipt["state"] = state;
  if (extras.kycOutcome) receipt["level2_kyc_outcome"] = *extras.kycOutcome;
  if (extras.maturesAt) {
    Json restart{{"matures_at", *extras.maturesAt},
                 {"challenge",
                  {{"nonce_id", "7b8c9d0e-1f2a-4b3c-8d4e-5f60718293a4"},
                   {"nonce", "d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3c"},
                   {"issued_at", 1893456000},
                   {"expires_at", 1893456300}}}};
    restart["check_in_due_at"] = extras.checkInDueAt ? Json(*extras.checkInDueAt) : Json();
    receipt["level2_restart"] = restart;
  }
  CurrentRecoveryIntakeChange change;
  change.receipt = CurrentRecoveryReceipt::fromJson(receipt, true, true);
  return stored.copyWith(change);
}

// The page's coordinator, scripted. Every operation takes the next answer
// (none left: no record), after `delay` of virtual time when it is set.
class ScriptedCurrentRecovery {
 public:
  using Answer = std::variant<std::optional<CurrentRecoveryIntakeRecord>, std::exception_ptr>;

  explicit ScriptedCurrentRecovery(VirtualScheduler* scheduler = nullptr) : scheduler_(scheduler) {}

  void answer(std::optional<CurrentRecoveryIntakeRecord> record) { answers.emplace_back(std::move(record)); }
  template <typename Failure>
  void fail(Failure failure) {
    answers.emplace_back(std::make_exception_ptr(std::move(failure)));
  }

  CurrentRecoveryScreenActions actions() {
    CurrentRecoveryScreenActions a;
    a.start = [this](std::string email) { return record("start " + email); };
    a.verifyEmail = [this](std::string proof) { return record("verifyEmail " + proof); };
    a.confirmPrepared = [this] { return record("confirmPrepared"); };
    a.withdraw = [this] { return record("withdraw"); };
    a.refreshPage = [this] { return next("refreshPage"); };
    a.reopen = [this] { return next("reopen"); };
    a.restartAfterTerminal = [this](std::string startId) { return next("restartAfterTerminal " + startId); };
    a.restartAfterEarlyKyc = [this](CurrentRecoveryIntakeRecord shown) {
      restartShown = shown;
      return next("restartAfterEarlyKyc " + shown.state());
    };
    return a;
  }

  std::deque<Answer> answers;
  Duration delay = Duration::zero();
  // Each call: the operation's name and its argument.
  std::vector<std::string> calls;
  std::optional<CurrentRecoveryIntakeRecord> restartShown;

 private:
  QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> next(std::string call) {
    calls.push_back(std::move(call));
    Answer scripted = answers.empty() ? Answer(std::nullopt) : answers.front();
    if (!answers.empty()) answers.pop_front();
    if (scheduler_ && delay > Duration::zero()) co_await scheduler_->sleepFor(delay);
    if (auto* failure = std::get_if<std::exception_ptr>(&scripted)) std::rethrow_exception(*failure);
    co_return std::get<std::optional<CurrentRecoveryIntakeRecord>>(scripted);
  }
  QCoro::Task<CurrentRecoveryIntakeRecord> record(std::string call) {
    QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> step = next(std::move(call));
    std::optional<CurrentRecoveryIntakeRecord> scripted = co_await std::move(step);
    if (!scripted) throw StateError("No scripted record.");
    co_return *scripted;
  }

  VirtualScheduler* scheduler_;
};

}  // namespace zelvane::testing
