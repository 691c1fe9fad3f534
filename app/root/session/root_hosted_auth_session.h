// The remembered hosted-auth session of the root: in memory and in the
// platform secure store under one unscoped key, so that a restart can
// bootstrap the device-bound session again and the pairing, step-up and
// sign-out flows find a fresh access token.
//
// Every read and write of the stored record runs under one FIFO lock, in
// call order; a counter raised at every write or deletion and the identity
// of the remembered session let a step that waited notice that somebody else
// changed the record. The stored record holds the tokens and lives only in
// the secure store: nothing here writes a token to a preference, a log or a
// text form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/lifecycle/windows_pairing_admission_controller.h"
#include "app/core/async/named_locks.h"
#include "app/core/async/shared_task.h"
#include "app/core/json.h"
#include "app/root/session/root_context.h"

namespace zelvane {

inline constexpr std::string_view kZelvaneSupabaseSessionKey = "zelvane.supabase.session";
inline constexpr std::string_view kSupabaseSessionIdentityUnavailable = "Supabase session identity is unavailable.";
inline constexpr std::string_view kCurrentSupabaseSessionUnavailable = "Current Supabase session is unavailable.";

// The stored record's objects, keys in their stored order, absent optional
// keys left out; "expires_at" in whole seconds since the epoch.
Json supabaseSessionToJson(const ZelvaneSupabaseAuthSession& session);
Json supabaseMfaFactorToJson(const ZelvaneSupabaseMfaFactor& factor);
// The hosted-auth session id carried by the access token's payload (read, not
// verified: the service and the server check the signature). FormatException
// "Supabase session identity is unavailable." for any other shape, the UUID
// check's own message for a session id that is not a canonical lowercase UUID.
std::string requireSupabaseAuthSessionId(const ZelvaneSupabaseAuthSession& session);
// The same identity, or none when the session's token does not carry one.
std::optional<std::string> supabaseAuthSessionIdOf(const ZelvaneSupabaseAuthSession& session);
// True for none or a blank text; else whether the text is an object whose
// "user" object has the "id" `userId`.
bool supabaseSessionSnapshotBelongsToUserOrIsEmpty(const std::optional<std::string>& rawSession,
                                                   const std::string& userId);

struct SupabaseSessionSnapshot {
  std::int64_t mutationGeneration = 0;
  std::optional<std::string> rawSession;
};

class RootHostedAuthSession {
 public:
  using Session = std::shared_ptr<const ZelvaneSupabaseAuthSession>;
  // A session that replaces a Windows pairing in progress cancels it; the
  // pairing owns the answer. Default: none in progress.
  using PairingReplacement = std::function<void(const ZelvaneSupabaseAuthSession&)>;

  explicit RootHostedAuthSession(RootContext& context);
  ~RootHostedAuthSession();
  RootHostedAuthSession(const RootHostedAuthSession&) = delete;
  RootHostedAuthSession& operator=(const RootHostedAuthSession&) = delete;

  // The optional multi-factor step-up a pairing asks of a session; until it
  // is given, no step-up is asked and the session is answered as it is.
  using OptionalMfaStepUp = std::function<QCoro::Task<ZelvaneSupabaseAuthSession>(ZelvaneSupabaseAuthSession)>;
  void setOptionalMfaStepUp(OptionalMfaStepUp stepUp) { resolvePairingOptionalMfaStepUp_ = std::move(stepUp); }

  void setPairingReplacement(PairingReplacement replacement) {
    cancelWindowsPairingForAuthReplacement_ = std::move(replacement);
  }

  const Session& supabaseAuthSession() const { return supabaseAuthSession_; }
  // Forgets the remembered session in memory (sign-out, purge); the stored
  // record is cleared on its own.
  void forgetSupabaseAuthSession() { supabaseAuthSession_.reset(); }
  std::int64_t supabaseSessionMutationGeneration() const { return supabaseSessionMutationGeneration_; }

  QCoro::Task<SupabaseSessionSnapshot> persistSupabaseAuthSession(ZelvaneSupabaseAuthSession session);
  QCoro::Task<void> rememberSupabaseAuthSessionForAuthentication(ZelvaneSupabaseAuthSession session,
                                                                 std::int64_t generation);
  QCoro::Task<SupabaseSessionSnapshot> readSupabaseAuthSessionSnapshot();
  QCoro::Task<std::optional<std::int64_t>> clearSupabaseAuthSessionForUserIfUnchanged(
      Session expectedSession, std::int64_t expectedMutationGeneration, std::optional<std::string> expectedRawSession,
      std::string userId);
  QCoro::Task<void> clearSupabaseAuthSessionIfUnchanged(std::optional<std::string> expectedRawSession);
  QCoro::Task<void> clearSupabaseAuthSession();
  QCoro::Task<void> restoreSupabaseAuthSession(std::optional<WindowsPairingIntent> freshPairingIntent = std::nullopt,
                                               bool retainOnTransientFailure = false);
  QCoro::Task<std::optional<std::string>> publishRestoredSupabaseAuthSessionIfUnchanged(
      std::optional<std::string> rawSession, bool refreshed, std::int64_t generation,
      ZelvaneSupabaseAuthSession session);

  // Starts the restore of the stored session (the bootstrap does, once) and
  // keeps it for the flows that wait for it.
  void startSupabaseAuthSessionRestore();
  const std::optional<SharedTask<void>>& supabaseAuthSessionRestore() const { return supabaseAuthSessionRestore_; }

  // A hosted-auth access token for a pairing of `userId` that is none of
  // `rejectedAccessTokens`: the remembered session refreshed when it can be,
  // then stepped up when needed. An attempt replaced meanwhile fails with
  // ZelvaneAuthenticationAttemptInvalidatedException; other failures answer
  // none or keep the session held before.
  QCoro::Task<std::optional<std::string>> resolvePairingSupabaseAccessTokenFallback(
      std::int64_t authenticationGeneration, std::vector<std::string> rejectedAccessTokens, std::string userId);

  // The remembered session's access token while it has no expiry or more
  // than 60 s left; else none.
  std::optional<std::string> currentPairingSupabaseAccessToken() const;
  // The remembered session's trimmed access token, else the stored record's.
  QCoro::Task<std::optional<std::string>> resolveSupabaseAccessTokenForLifecycleAction();
  // Runs `step` with that token; StateError "Current Supabase session is
  // unavailable." without one.
  QCoro::Task<void> signOutCurrentSupabaseSessionLocal(std::function<QCoro::Task<void>(std::string)> step);

 private:
  template <typename Step>
  auto withSupabaseSessionMutationLock(Step step) {
    return locks_.runExclusive("supabase-session", std::move(step));
  }
  QCoro::Task<void> restoreStored(std::optional<std::string> text, std::int64_t generation,
                                  std::optional<WindowsPairingIntent> freshPairingIntent);
  void beginPreAuthScope();

  RootContext& context_;
  Session supabaseAuthSession_;
  std::int64_t supabaseSessionMutationGeneration_ = 0;
  NamedLocks locks_;
  PairingReplacement cancelWindowsPairingForAuthReplacement_;
  OptionalMfaStepUp resolvePairingOptionalMfaStepUp_;
  std::optional<SharedTask<void>> supabaseAuthSessionRestore_;
};

}  // namespace zelvane
