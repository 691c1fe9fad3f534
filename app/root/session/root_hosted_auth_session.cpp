/*
 * Keeps the hosted sign-in session in memory and in the secure store, renews it when it is close
 * to expiry and hands out its access token. Access to the stored record runs as a step under one
 * mutation lock, and a step that changes the record raises a shared counter, so a later step can
 * tell whether its snapshot still holds. The steps check the alive token after their waits before
 * they touch members. Work that belongs to a sign-in attempt also checks the authentication
 * generation, so a late result is dropped and not published.
 */
#include "app/root/session/root_hosted_auth_session.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "app/api/client/zelvane_api_text.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/platform/secure_store.h"
#include "app/root/session/authentication_attempts.h"

namespace zelvane {

namespace {

constexpr auto kRefreshLead = std::chrono::seconds(60);

// None and text that trims to nothing count alike, so a blank record is handled as no stored
// session.
bool isBlank(const std::optional<std::string>& text) { return !text || trimZelvaneText(*text).empty(); }

// The comparison is strict: with expiry at second 1000, second 939 still passes, while at 940 the
// session is due for a refresh. A session without an expiry is never due.
bool hasMoreThanRefreshLeadLeft(const ZelvaneSupabaseAuthSession& session, UtcInstant now) {
  return !session.expiresAt() || *session.expiresAt() > now + kRefreshLead;
}

// "Both none" counts as the same; otherwise the very same object.
bool sameSession(const RootHostedAuthSession::Session& a, const RootHostedAuthSession::Session& b) {
  return a.get() == b.get();
}

// Throws FormatException because that is the type supabaseAuthSessionIdOf turns into none.
[[noreturn]] void identityUnavailable() { throw FormatException(std::string(kSupabaseSessionIdentityUnavailable)); }

}  // namespace

Json supabaseMfaFactorToJson(const ZelvaneSupabaseMfaFactor& factor) {
  Json object = Json::object();
  object["id"] = factor.id;
  object["factor_type"] = factor.factorType;
  object["status"] = factor.status;
  if (factor.friendlyName) object["friendly_name"] = *factor.friendlyName;
  return object;
}

// The key names are a contract with the readers below: the ownership check looks up "user" and its
// "id", the lifecycle action looks up "access_token". Optional values are left out when absent,
// not written as null, and the expiry is stored as an absolute time in seconds.
Json supabaseSessionToJson(const ZelvaneSupabaseAuthSession& session) {
  Json user = Json::object();
  user["id"] = session.user().id;
  user["email"] = session.user().email;
  if (!session.user().factors.empty()) {
    Json factors = Json::array();
    for (const auto& factor : session.user().factors) factors.push_back(supabaseMfaFactorToJson(factor));
    user["factors"] = std::move(factors);
  }
  Json object = Json::object();
  object["access_token"] = session.accessToken();
  object["token_type"] = session.tokenType();
  if (session.refreshToken()) object["refresh_token"] = *session.refreshToken();
  if (session.expiresAt()) object["expires_at"] = session.expiresAt()->secondsSinceEpoch();
  object["user"] = std::move(user);
  return object;
}

// Takes the id from the claims in the middle part of the access token. A token that does not have
// three parts, does not decode to a JSON object or names another user ends in an exception, not in
// an empty id.
std::string requireSupabaseAuthSessionId(const ZelvaneSupabaseAuthSession& session) {
  const std::string& token = session.accessToken();
  std::vector<std::string_view> parts;
  // Cuts at each dot and keeps empty parts: "a.b.c" is cut at 1 and 3 and gives three parts, "a.b"
  // gives two and is refused. The views point into the session's own token.
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = token.find('.', start);
    if (dot == std::string::npos) {
      parts.emplace_back(std::string_view(token).substr(start));
      break;
    }
    parts.emplace_back(std::string_view(token).substr(start, dot - start));
    start = dot + 1;
  }
  if (parts.size() != 3) identityUnavailable();
  // A copy, because padding is appended: 6 characters gain two "=" to make 8, while 8 stay as they
  // are.
  std::string payload(parts[1]);
  while (payload.size() % 4 != 0) payload.push_back('=');
  // The base64url alphabet only: the standard one's "+" and "/" are refused.
  if (payload.find_first_of("+/") != std::string::npos) identityUnavailable();
  const auto bytes = base64DecodeLenient(payload);
  if (!bytes) identityUnavailable();
  const auto claims = tryParseJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!claims || !claims->is_object()) identityUnavailable();
  const auto sub = claims->find("sub");
  // The token and the user record must name the same user, or the session id would be credited to
  // the wrong account.
  if (sub == claims->end() || !sub->is_string() || sub->get<std::string>() != session.user().id) identityUnavailable();
  const auto sessionId = claims->find("session_id");
  if (sessionId == claims->end() || !sessionId->is_string()) identityUnavailable();
  return requireCanonicalZelvaneUuid(sessionId->get<std::string>(), "Supabase session_id");
}

// Only a FormatException becomes none; other exceptions pass through to the caller.
std::optional<std::string> supabaseAuthSessionIdOf(const ZelvaneSupabaseAuthSession& session) {
  try {
    return requireSupabaseAuthSessionId(session);
  } catch (const FormatException&) {
    return std::nullopt;
  }
}

// A blank record holds nobody's session, so it counts as a match. A record that cannot be parsed
// or has no text id does not match, which keeps the conditional clear from removing something it
// cannot attribute.
bool supabaseSessionSnapshotBelongsToUserOrIsEmpty(const std::optional<std::string>& rawSession,
                                                   const std::string& userId) {
  if (isBlank(rawSession)) return true;
  const auto decoded = tryParseJson(*rawSession);
  if (!decoded || !decoded->is_object()) return false;
  const auto user = decoded->find("user");
  if (user == decoded->end() || !user->is_object()) return false;
  const auto id = user->find("id");
  return id != user->end() && id->is_string() && id->get<std::string>() == userId;
}

RootHostedAuthSession::RootHostedAuthSession(RootContext& context) : context_(context) {}

RootHostedAuthSession::~RootHostedAuthSession() = default;

void RootHostedAuthSession::beginPreAuthScope() {
  if (context_.services.sessionLifecycle) context_.services.sessionLifecycle->beginPreAuthScope();
}

QCoro::Task<SupabaseSessionSnapshot> RootHostedAuthSession::persistSupabaseAuthSession(
    ZelvaneSupabaseAuthSession session) {
  auto text = std::make_shared<std::string>(writeJson(supabaseSessionToJson(session)));
  auto alive = context_.alive;
  std::shared_ptr<SecureStore> store = context_.services.secureStore;
  // A coroutine lambda reads its captures from the lambda object, so the step is a named local
  // that stays in this frame until the wait below ends.
  auto step = [this, alive, store, text]() -> QCoro::Task<SupabaseSessionSnapshot> {
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    co_await store->write(std::string(kZelvaneSupabaseSessionKey), *text);
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    // Raised while the lock is still held, so the returned pair of counter and text describes
    // exactly this write, and the caller can later undo this one and no other.
    ++supabaseSessionMutationGeneration_;
    SupabaseSessionSnapshot written{supabaseSessionMutationGeneration_, *text};
    co_return written;
  };
  SupabaseSessionSnapshot written = co_await withSupabaseSessionMutationLock(step);
  co_return written;
}

// Stores the session first and puts it in memory only after the write succeeded and the attempt is
// still current. An attempt that has ended leaves through an exception, so callers never continue
// with an unpublished session.
QCoro::Task<void> RootHostedAuthSession::rememberSupabaseAuthSessionForAuthentication(
    ZelvaneSupabaseAuthSession session, std::int64_t generation) {
  auto alive = context_.alive;
  requireCurrentAuthenticationAttempt(context_, generation);
  if (cancelWindowsPairingForAuthReplacement_) cancelWindowsPairingForAuthReplacement_(session);
  // The callback may itself end the attempt, so the check is repeated before anything is written.
  requireCurrentAuthenticationAttempt(context_, generation);
  // Held from before the wait: the undo compares it with the session in memory to notice a
  // replacement made in between.
  const Session previous = supabaseAuthSession_;
  const SupabaseSessionSnapshot written = co_await persistSupabaseAuthSession(session);
  if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  // If the write raised the counter from 4 to 5, the undo goes ahead only while it is still 5; at
  // 6 another change came after it and that record is kept.
  if (!isCurrentAuthenticationAttempt(context_, generation)) {
    // Undo the write, unless somebody changed the record meanwhile.
    co_await clearSupabaseAuthSessionForUserIfUnchanged(previous, written.mutationGeneration, written.rawSession,
                                                        session.user().id);
    throwAuthenticationAttemptInvalidated();
  }
  supabaseAuthSession_ = std::make_shared<const ZelvaneSupabaseAuthSession>(std::move(session));
  beginPreAuthScope();
  context_.rebuildView();
}

// The counter is read under the same lock as the text, so no locked write can fall between the two
// values.
QCoro::Task<SupabaseSessionSnapshot> RootHostedAuthSession::readSupabaseAuthSessionSnapshot() {
  auto alive = context_.alive;
  std::shared_ptr<SecureStore> store = context_.services.secureStore;
  auto step = [this, alive, store]() -> QCoro::Task<SupabaseSessionSnapshot> {
    std::optional<std::string> text = co_await store->read(std::string(kZelvaneSupabaseSessionKey));
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    SupabaseSessionSnapshot snapshot{supabaseSessionMutationGeneration_, std::move(text)};
    co_return snapshot;
  };
  SupabaseSessionSnapshot snapshot = co_await withSupabaseSessionMutationLock(step);
  co_return snapshot;
}

// Returns the counter as it stands after the clean-up, or none when something no longer matches
// the caller's expectation and nothing was cleared on its behalf.
QCoro::Task<std::optional<std::int64_t>> RootHostedAuthSession::clearSupabaseAuthSessionForUserIfUnchanged(
    Session expectedSession, std::int64_t expectedMutationGeneration, std::optional<std::string> expectedRawSession,
    std::string userId) {
  auto alive = context_.alive;
  std::shared_ptr<SecureStore> store = context_.services.secureStore;
  auto step = [this, alive, store, expectedSession, expectedMutationGeneration, expectedRawSession,
               userId]() -> QCoro::Task<std::optional<std::int64_t>> {
    if (!alive->isAlive()) co_return std::nullopt;
    // These checks need no store access, so a stale request ends before the read.
    if (supabaseSessionMutationGeneration_ != expectedMutationGeneration ||
        !sameSession(supabaseAuthSession_, expectedSession)) {
      co_return std::nullopt;
    }
    if (supabaseAuthSession_ && supabaseAuthSession_->user().id != userId) co_return std::nullopt;
    std::optional<std::string> stored = co_await store->read(std::string(kZelvaneSupabaseSessionKey));
    if (!alive->isAlive()) co_return std::nullopt;
    // The counter sees only changes made through this object, so the stored text itself is
    // compared as well.
    if (stored != expectedRawSession || !supabaseSessionSnapshotBelongsToUserOrIsEmpty(stored, userId)) {
      co_return std::nullopt;
    }
    // A blank record needs no removal and leaves the counter as it is, yet the method still goes
    // on and reports success.
    if (!isBlank(stored)) {
      co_await store->remove(std::string(kZelvaneSupabaseSessionKey));
      if (!alive->isAlive()) co_return std::nullopt;
      ++supabaseSessionMutationGeneration_;
    }
    // Compared again after the waits, because rememberSupabaseAuthSessionForAuthentication sets
    // the session in memory outside the lock.
    if (sameSession(supabaseAuthSession_, expectedSession) && supabaseAuthSession_ &&
        supabaseAuthSession_->user().id == userId) {
      supabaseAuthSession_.reset();
    }
    std::optional<std::int64_t> counter = supabaseSessionMutationGeneration_;
    co_return counter;
  };
  std::optional<std::int64_t> counter = co_await withSupabaseSessionMutationLock(step);
  co_return counter;
}

// Goes by the stored text alone and leaves the session in memory untouched. A record rewritten
// since the caller read it differs from the expected text and stays.
QCoro::Task<void> RootHostedAuthSession::clearSupabaseAuthSessionIfUnchanged(
    std::optional<std::string> expectedRawSession) {
  auto alive = context_.alive;
  std::shared_ptr<SecureStore> store = context_.services.secureStore;
  auto step = [this, alive, store, expectedRawSession]() -> QCoro::Task<void> {
    if (!alive->isAlive()) co_return;
    std::optional<std::string> stored = co_await store->read(std::string(kZelvaneSupabaseSessionKey));
    if (!alive->isAlive() || stored != expectedRawSession) co_return;
    co_await store->remove(std::string(kZelvaneSupabaseSessionKey));
    if (!alive->isAlive()) co_return;
    ++supabaseSessionMutationGeneration_;
  };
  co_await withSupabaseSessionMutationLock(step);
}

// Removes the record whatever it holds. The session in memory is not reset here.
QCoro::Task<void> RootHostedAuthSession::clearSupabaseAuthSession() {
  auto alive = context_.alive;
  std::shared_ptr<SecureStore> store = context_.services.secureStore;
  auto step = [this, alive, store]() -> QCoro::Task<void> {
    if (!alive->isAlive()) co_return;
    co_await store->remove(std::string(kZelvaneSupabaseSessionKey));
    if (!alive->isAlive()) co_return;
    ++supabaseSessionMutationGeneration_;
  };
  co_await withSupabaseSessionMutationLock(step);
}

QCoro::Task<void> RootHostedAuthSession::restoreSupabaseAuthSession(
    std::optional<WindowsPairingIntent> freshPairingIntent, bool retainOnTransientFailure) {
  auto alive = context_.alive;
  const std::int64_t generation = context_.authenticationGeneration;
  // Outside the try block, so a failed read reaches the caller and cannot lead to the record being
  // cleared.
  const SupabaseSessionSnapshot snapshot = co_await readSupabaseAuthSessionSnapshot();
  if (!alive->isAlive()) co_return;
  if (isBlank(snapshot.rawSession)) co_return;
  const std::optional<std::string> text = snapshot.rawSession;
  // The handlers only note the outcome, because co_await is not allowed inside a catch block; the
  // clean-up follows after them.
  std::exception_ptr failure;
  bool forget = false;
  try {
    co_await restoreStored(text, generation, std::move(freshPairingIntent));
  } catch (const ZelvaneSupabaseAuthException& error) {
    const int status = error.statusCode();
    // With retention on, a 503 is rethrown and the record kept for another try, while a 401 drops
    // it. With retention off, every failure drops it.
    if (retainOnTransientFailure && status != 400 && status != 401 && status != 403) {
      failure = std::current_exception();
    } else {
      forget = true;
    }
  } catch (...) {
    if (retainOnTransientFailure) {
      failure = std::current_exception();
    } else {
      forget = true;
    }
  }
  if (failure) std::rethrow_exception(failure);
  if (forget && alive->isAlive()) co_await clearSupabaseAuthSessionIfUnchanged(text);
}

// Expects text that is not none; the caller has already turned blank records away. A plain return
// ends the restore quietly, whereas an exception leaves it to the caller's retention rule whether
// the record survives.
QCoro::Task<void> RootHostedAuthSession::restoreStored(std::optional<std::string> text, std::int64_t generation,
                                                       std::optional<WindowsPairingIntent> freshPairingIntent) {
  auto alive = context_.alive;
  const auto decoded = tryParseJson(*text);
  if (!decoded || !decoded->is_object()) {
    co_await clearSupabaseAuthSessionIfUnchanged(text);
    co_return;
  }
  const UtcInstant now = context_.services.clock->now();
  auto parsed = ZelvaneSupabaseAuthSession::maybeFromJson(*decoded, now);
  if (!parsed) throw FormatException(std::string(kSupabaseNoAccessTokenMessage));
  ZelvaneSupabaseAuthSession session = std::move(*parsed);
  // Dereferences the intent, so each use tests first that there is one.
  const auto matchesIntent = [&freshPairingIntent](const ZelvaneSupabaseAuthSession& candidate) {
    return candidate.user().id == freshPairingIntent->userId &&
           requireSupabaseAuthSessionId(candidate) == freshPairingIntent->hostedAuthSessionId;
  };
  // A session of another user or another hosted sign-in is not restored for this intent, but its
  // record stays.
  if (freshPairingIntent && !matchesIntent(session)) co_return;
  bool refreshed = false;
  if (!hasMoreThanRefreshLeadLeft(session, now)) {
    // Without a refresh token a session this close to expiry cannot be renewed, so its record is
    // dropped.
    if (!session.refreshToken() || session.refreshToken()->empty()) {
      co_await clearSupabaseAuthSessionIfUnchanged(text);
      co_return;
    }
    std::shared_ptr<ZelvaneSupabaseAuthClient> client = context_.services.supabaseAuth;
    ZelvaneSupabaseAuthSession renewed = co_await client->refreshSession(*session.refreshToken());
    // The alive token is tested first: once it has ended, the context behind the reference may be
    // gone.
    if (!alive->isAlive() || !context_.isCurrentGeneration(generation)) co_return;
    session = std::move(renewed);
    refreshed = true;
  }
  if (!context_.isCurrentGeneration(generation)) co_return;
  // Checked again because the refresh may have replaced the session that was compared above.
  if (freshPairingIntent && !matchesIntent(session)) co_return;
  const std::optional<std::string> published =
      co_await publishRestoredSupabaseAuthSessionIfUnchanged(text, refreshed, generation, std::move(session));
  if (!alive->isAlive() || !published) co_return;
  context_.rebuildView();
}

// Returns the text that now stands for the published session, or none when the record or the
// attempt changed and the session in memory was left alone.
QCoro::Task<std::optional<std::string>> RootHostedAuthSession::publishRestoredSupabaseAuthSessionIfUnchanged(
    std::optional<std::string> rawSession, bool refreshed, std::int64_t generation,
    ZelvaneSupabaseAuthSession session) {
  auto alive = context_.alive;
  std::shared_ptr<SecureStore> store = context_.services.secureStore;
  // A session that was not refreshed keeps its original text, so nothing has to be written for it.
  auto newText = std::make_shared<std::string>(refreshed ? writeJson(supabaseSessionToJson(session))
                                                         : rawSession.value_or(std::string()));
  auto candidate = std::make_shared<const ZelvaneSupabaseAuthSession>(std::move(session));
  auto step = [this, alive, store, rawSession, refreshed, generation, newText,
               candidate]() -> QCoro::Task<std::optional<std::string>> {
    if (!alive->isAlive() || !context_.isCurrentGeneration(generation)) co_return std::nullopt;
    std::optional<std::string> stored = co_await store->read(std::string(kZelvaneSupabaseSessionKey));
    // A record that differs from the one the restore began with is newer, and it wins over the
    // restored session.
    if (!alive->isAlive() || !context_.isCurrentGeneration(generation) || stored != rawSession) {
      co_return std::nullopt;
    }
    if (refreshed) {
      co_await store->write(std::string(kZelvaneSupabaseSessionKey), *newText);
      if (!alive->isAlive()) co_return std::nullopt;
      // Raised before the generation is looked at, since the record has changed whether or not the
      // session gets published.
      ++supabaseSessionMutationGeneration_;
    }
    if (!context_.isCurrentGeneration(generation)) co_return std::nullopt;
    if (cancelWindowsPairingForAuthReplacement_) cancelWindowsPairingForAuthReplacement_(*candidate);
    // The callback just called may have ended the attempt, so publishing needs one more check.
    if (!context_.isCurrentGeneration(generation)) co_return std::nullopt;
    supabaseAuthSession_ = candidate;
    beginPreAuthScope();
    std::optional<std::string> published = *newText;
    co_return published;
  };
  std::optional<std::string> published = co_await withSupabaseSessionMutationLock(step);
  co_return published;
}

// Keeps the task instead of waiting for it, so that resolvePairingSupabaseAccessTokenFallback can
// wait for the restore later.
void RootHostedAuthSession::startSupabaseAuthSessionRestore() {
  supabaseAuthSessionRestore_.emplace(restoreSupabaseAuthSession());
}

// Waits for a pending restore, then tries a refresh, then the optional step-up, and returns a
// token only if it belongs to the user and was not rejected before. An invalidated attempt is
// rethrown by the waits guarded here, while an ordinary failure ends in none or in the session
// held before.
QCoro::Task<std::optional<std::string>> RootHostedAuthSession::resolvePairingSupabaseAccessTokenFallback(
    std::int64_t authenticationGeneration, std::vector<std::string> rejectedAccessTokens, std::string userId) {
  auto alive = context_.alive;
  const std::int64_t g = authenticationGeneration;
  // Both forms of the token are looked up: if "abc" was rejected, "abc " fails through its trimmed
  // form, and if "abc " was rejected, it fails through its raw form.
  const auto usable = [&rejectedAccessTokens, &userId](const ZelvaneSupabaseAuthSession& candidate) {
    const std::string token = trimZelvaneText(candidate.accessToken());
    return candidate.user().id == userId && !token.empty() &&
           std::find(rejectedAccessTokens.begin(), rejectedAccessTokens.end(), token) == rejectedAccessTokens.end() &&
           std::find(rejectedAccessTokens.begin(), rejectedAccessTokens.end(), candidate.accessToken()) ==
               rejectedAccessTokens.end();
  };
  requireCurrentAuthenticationAttempt(context_, g);
  // Only needed while no session is in memory; a failed restore leaves nothing to offer, so the
  // answer is none.
  if (!supabaseAuthSession_ && supabaseAuthSessionRestore_) {
    bool restoreFailed = false;
    try {
      co_await awaitCurrentAuthenticationAttempt(&context_, alive, supabaseAuthSessionRestore_->get(), g);
    } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
      throw;
    } catch (...) {
      restoreFailed = true;
    }
    if (restoreFailed) co_return std::nullopt;
  }
  // A shared copy, so the session stays valid through the waits even if the member is replaced.
  Session s = supabaseAuthSession_;
  if (s && s->user().id == userId && s->refreshToken() && !s->refreshToken()->empty()) {
    std::shared_ptr<ZelvaneSupabaseAuthClient> client = context_.services.supabaseAuth;
    std::optional<ZelvaneSupabaseAuthSession> renewed;
    try {
      renewed.emplace(
          co_await awaitCurrentAuthenticationAttempt(&context_, alive, client->refreshSession(*s->refreshToken()), g));
    } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
      throw;
    } catch (...) {
      // The refresh failed: the session held before is used.
    }
    if (renewed) {
      // Tested before it is remembered, so a renewed session that cannot be used never replaces
      // the one held.
      if (!usable(*renewed)) co_return std::nullopt;
      co_await awaitCurrentAuthenticationAttempt(&context_, alive,
                                                 rememberSupabaseAuthSessionForAuthentication(*renewed, g), g);
      // Remembering published a new object, so the local copy is taken afresh.
      s = supabaseAuthSession_;
      if (!s) co_return std::nullopt;
    }
  }
  if (!s || !usable(*s)) co_return std::nullopt;
  if (!resolvePairingOptionalMfaStepUp_) co_return std::optional<std::string>(trimZelvaneText(s->accessToken()));
  const ZelvaneSupabaseAuthSession stepped = co_await resolvePairingOptionalMfaStepUp_(*s);
  // The step-up may hand back a different session, so it has to pass the same test as the one that
  // went in.
  if (!alive->isAlive() || !usable(stepped)) co_return std::nullopt;
  co_return std::optional<std::string>(trimZelvaneText(stepped.accessToken()));
}

// Does not refresh: with 60 seconds or less left the answer is none, and the caller has to get a
// token another way.
std::optional<std::string> RootHostedAuthSession::currentPairingSupabaseAccessToken() const {
  if (!supabaseAuthSession_) return std::nullopt;
  if (!hasMoreThanRefreshLeadLeft(*supabaseAuthSession_, context_.services.clock->now())) return std::nullopt;
  return supabaseAuthSession_->accessToken();
}

// Prefers the session in memory and falls back to the stored record, without looking at the
// expiry, refreshing or publishing anything.
QCoro::Task<std::optional<std::string>> RootHostedAuthSession::resolveSupabaseAccessTokenForLifecycleAction() {
  if (supabaseAuthSession_) {
    std::string token = trimZelvaneText(supabaseAuthSession_->accessToken());
    if (!token.empty()) co_return std::optional<std::string>(std::move(token));
  }
  const SupabaseSessionSnapshot snapshot = co_await readSupabaseAuthSessionSnapshot();
  if (isBlank(snapshot.rawSession)) co_return std::nullopt;
  const auto decoded = tryParseJson(*snapshot.rawSession);
  if (!decoded || !decoded->is_object()) co_return std::nullopt;
  // Only this one field is needed, so a record that would not make a full session can still supply
  // its token.
  const auto token = decoded->find("access_token");
  if (token == decoded->end() || !token->is_string()) co_return std::nullopt;
  std::string trimmed = trimZelvaneText(token->get<std::string>());
  if (trimmed.empty()) co_return std::nullopt;
  co_return std::optional<std::string>(std::move(trimmed));
}

// The step runs only with a token that is not empty; otherwise a StateError is thrown before it
// starts. The stored record and the session in memory are not cleared here.
QCoro::Task<void> RootHostedAuthSession::signOutCurrentSupabaseSessionLocal(
    std::function<QCoro::Task<void>(std::string)> step) {
  const std::optional<std::string> token = co_await resolveSupabaseAccessTokenForLifecycleAction();
  if (!token || token->empty()) throw StateError(std::string(kCurrentSupabaseSessionUnavailable));
  co_await step(*token);
}

}  // namespace zelvane
