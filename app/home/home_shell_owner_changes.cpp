/*
 * Sends the owner's changes to the check-in interval and the beneficiaries to the server, and runs
 * the vault-key unlock. Each write takes its generation test and a copy of the shell's inputs
 * before it first suspends, then resolves a session that fixes the account it acts for. A write
 * that may need a code goes through one shared path, which resolves the token again for that
 * account and tests the generation before the request and after the answer. The view model is
 * written only after that. The coroutines hold this object and the shell by shared pointer, so
 * both stay alive while they wait.
 */
#include "app/home/home_shell_owner_changes.h"

#include <QString>

#include <exception>
#include <type_traits>
#include <utility>

#include "app/api/account/zelvane_owner_change_records.h"
#include "app/api/account/zelvane_user_preferences.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/errors.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/home/home_shell_inputs.h"
#include "app/recovery/zelvane_owner_change_code_flow.h"

namespace zelvane {
namespace {

using SessionResolver = std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()>;
using TokenResolver = std::function<QCoro::Task<std::string>()>;
using GenerationTest = std::function<bool()>;

// The runtime's session, restored when needed; none without a runtime.
QCoro::Task<std::optional<ZelvaneRuntimeSession>> bootstrappedSession(ZelvaneDeviceBoundSessionRuntime* runtime) {
  if (runtime == nullptr) co_return std::nullopt;
  std::optional<ZelvaneRuntimeSession> session = co_await runtime->ensureBootstrapped();
  co_return session;
}

// The device-bound session for a user action; none without the root's operation.
QCoro::Task<std::optional<ZelvaneRuntimeSession>> userActionSession(SessionResolver resolve) {
  if (!resolve) co_return std::nullopt;
  std::optional<ZelvaneRuntimeSession> session = co_await resolve();
  co_return session;
}

// The resolver keeps the bare pointer, so a runtime that is not null has to outlive every call of
// it.
SessionResolver runtimeResolver(ZelvaneDeviceBoundSessionRuntime* runtime) {
  return [runtime] { return bootstrappedSession(runtime); };
}

// Wrapping an unset operation gives a resolver that can still be called: it answers with no
// session, and the caller turns that into its own "session required" error instead of a bad
// function call.
SessionResolver userActionResolver(SessionResolver resolve) {
  return [resolve] { return userActionSession(resolve); };
}

// The token of the session the resolver gives, when it is `userId`'s.
QCoro::Task<std::string> sameAccountSessionToken(SessionResolver resolve, std::string userId, std::string message) {
  std::optional<ZelvaneRuntimeSession> session = co_await resolve();
  // The session can change between the start of a write and this call. If the write began for user
  // A and the resolver now gives B's session, this throws, so B's token never goes out with A's
  // change.
  if (!session || session->userId() != userId) throw StateError(message);
  std::string token = session->sessionToken();
  co_return token;
}

TokenResolver sameAccountTokens(SessionResolver resolve, std::string userId, std::string_view message) {
  // The message arrives as a view but is captured as a string, because the resolver is called
  // later, when the viewed text may be gone.
  return
      [resolve, userId, message = std::string(message)] { return sameAccountSessionToken(resolve, userId, message); };
}

QCoro::Task<ZelvaneOwnerChangeCodeChallenge> startOwnerChangeCode(const ZelvaneApiClient* api, bool newCode,
                                                                  TokenResolver tokens,
                                                                  ZelvaneOwnerChangeCodeStart start,
                                                                  std::string userId) {
  // The token is resolved at every start, so asking for a new code after a long wait does not
  // reuse the token of the first one.
  const std::string token = co_await tokens();
  ZelvaneOwnerChangeCodeChallenge challenge = co_await api->startOwnerChangeCode(newCode, token, start, userId);
  co_return challenge;
}

ZelvaneOwnerChangeCodeStarter codeStarter(const ZelvaneApiClient* api, TokenResolver tokens,
                                          ZelvaneOwnerChangeCodeStart start, std::string userId) {
  return
      [api, tokens, start, userId](bool newCode) { return startOwnerChangeCode(api, newCode, tokens, start, userId); };
}

ZelvaneOwnerChangeTiming timingOf(const HomeShellInputs& inputs) {
  ZelvaneOwnerChangeTiming timing;
  timing.scheduler = inputs.scheduler;
  timing.clock = inputs.clock;
  return timing;
}

// A write is not sent for, nor its result kept by, an account that is no
// longer the signed-in one.
void requireGeneration(const GenerationTest& test) {
  // A moved generation is reported with the cancellation exception, so callers see the same
  // outcome as for an abandoned change and not a server failure.
  if (!test()) throw ZelvaneOwnerChangeCancelledException();
}

// What one write holds for its own run: the generation test taken when it
// started, the shell's inputs of that moment, its session resolver and the
// account of the session it began with.
struct OwnerWrite {
  // Taken before the session is resolved, so it also notices an account change during that first
  // wait.
  GenerationTest test;
  HomeShellInputs inputs;
  SessionResolver resolve;
  std::string noSessionMessage;
  std::string userId;
  // Used only by the beneficiary update that needs no code; the writes in the code flow resolve a
  // fresh token instead.
  std::string sessionToken;
};

// The server request of a write, given the token of the write's account and
// the code proof (none when the server needs no code).
template <typename T>
using OwnerWriteRequest =
    std::function<QCoro::Task<T>(std::string token, std::optional<ZelvaneOwnerChangeCodeProof> proof)>;

QCoro::Task<OwnerWrite> beginOwnerWrite(GenerationTest test, HomeShellInputs inputs, SessionResolver resolve,
                                        std::string_view noSessionMessage) {
  OwnerWrite write;
  write.test = std::move(test);
  write.inputs = std::move(inputs);
  write.resolve = std::move(resolve);
  write.noSessionMessage = std::string(noSessionMessage);
  // The session is resolved first and the generation tested next, before the missing session is
  // looked at. An account that changed during the wait therefore ends in a cancellation, not in
  // the "session required" error.
  const std::optional<ZelvaneRuntimeSession> session = co_await write.resolve();
  requireGeneration(write.test);
  if (!session) throw StateError(write.noSessionMessage);
  write.userId = session->userId();
  write.sessionToken = session->sessionToken();
  co_return write;
}

template <typename T>
QCoro::Task<T> sendOwnerWrite(TokenResolver tokens, GenerationTest test, OwnerWriteRequest<T> request,
                              std::optional<ZelvaneOwnerChangeCodeProof> proof) {
  std::string token = co_await tokens();
  // Resolving the token may suspend, so the generation is tested again right before the request.
  // Without this a write could leave for an account that signed out in the meantime.
  requireGeneration(test);
  if constexpr (std::is_void_v<T>) {
    co_await request(std::move(token), std::move(proof));
  } else {
    T result = co_await request(std::move(token), std::move(proof));
    co_return result;
  }
}

// The write through the owner-change code flow, with a fresh token of the
// same account; the generation must still hold once the server answered.
template <typename T>
QCoro::Task<T> runOwnerWriteWithCode(std::shared_ptr<HomeShellShared> shell, OwnerWrite write,
                                     ZelvaneOwnerChangeCodeStart start, OwnerWriteRequest<T> request) {
  // The code flow gets the shell's dialog context, so the write stops here if the shell was
  // unmounted while the session was being resolved.
  if (!shell->mounted()) throw ZelvaneOwnerChangeCancelledException();
  const TokenResolver tokens = sameAccountTokens(write.resolve, write.userId, write.noSessionMessage);
  const GenerationTest test = write.test;
  // Everything the operation needs is captured by copy, because the flow calls it later, with the
  // proof it obtained or with none.
  ZelvaneOwnerChangeOperation<T> change = [tokens, test, request](std::optional<ZelvaneOwnerChangeCodeProof> proof) {
    return sendOwnerWrite<T>(tokens, test, request, std::move(proof));
  };
  ZelvaneOwnerChangeCodeStarter starter = codeStarter(write.inputs.apiClient, tokens, start, write.userId);
  ZelvaneDialogContext context = write.inputs.dialogContext;
  const ZelvaneOwnerChangeTiming timing = timingOf(write.inputs);
  if constexpr (std::is_void_v<T>) {
    co_await runZelvaneOwnerChangeWithCode<void>(context, change, start, starter, timing);
    // A failed test here drops the answer but undoes nothing: the server may already hold the
    // change, and the local follow-up of the caller is skipped.
    requireGeneration(test);
  } else {
    T result = co_await runZelvaneOwnerChangeWithCode<T>(context, change, start, starter, timing);
    requireGeneration(test);
    co_return result;
  }
}

QCoro::Task<int> writeFrequency(const ZelvaneApiClient* api, std::string token, std::string userId, int days,
                                std::optional<ZelvaneOwnerChangeCodeProof> proof) {
  std::optional<ZelvaneUserPreferences> preferences;
  // Only a proof leads to a write. Without one the preferences are just read, so the result is the
  // server's interval and not necessarily the requested one: asked for 60 while the server holds
  // 30, this returns 30.
  if (proof) {
    ZelvaneUserPreferencesUpdateRequest request;
    request.heartbeatFrequencyDays = days;
    request.ownerChangeCode = *proof;
    preferences = co_await api->updateUserPreferences(request, token, userId);
  } else {
    // The change needed no code: the server holds what it holds.
    preferences = co_await api->getUserPreferences(token, userId);
  }
  co_return static_cast<int>(preferences->heartbeatFrequencyDays);
}

// An absent id and an empty one are the same to the callers, which refuse both before they ask for
// a session.
std::optional<std::string> presentId(const Beneficiary& beneficiary) {
  if (!beneficiary.beneficiaryId || beneficiary.beneficiaryId->empty()) return std::nullopt;
  return beneficiary.beneficiaryId;
}

void noteOwnerVaultChange(const HomeShellShared& shell) {
  if (shell.inputs().appState) shell.inputs().appState->noteOwnerVaultChange(true);
}

QString unlockFailedText(const HomeShellShared& shell) {
  return shell.localized({
      {"it", "Sblocco non riuscito: accedi di nuovo se il problema persiste"},
      {"en", "Unlock failed: sign in again if the problem persists"},
      {"fr", "Échec du déverrouillage : reconnectez-vous si le problème persiste"},
      {"de", "Entsperren fehlgeschlagen: Melde dich erneut an, wenn das Problem weiterhin besteht"},
      {"es", "No se pudo desbloquear: vuelve a iniciar sesión si el problema persiste"},
      {"zh", "解锁失败：如果问题仍然存在，请重新登录"},
      {"ar", "تعذّر فتح القفل: سجّل الدخول مرة أخرى إذا استمرت المشكلة"},
      {"ja", "ロックを解除できませんでした。問題が続く場合は、もう一度サインインしてください"},
      {"pt", "Falha ao desbloquear: entre novamente se o problema persistir"},
      {"ko", "잠금 해제에 실패했습니다. 문제가 계속되면 다시 로그인하세요"},
      {"ru", "Не удалось разблокировать: войдите снова, если проблема не исчезнет"},
  });
}

}  // namespace

std::string asciiLowerCase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    // Only the bytes of A to Z change: 'Q' lies 16 after 'A' and becomes 'q', while the bytes of
    // "É" in UTF-8 stay as they are. The result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

bool beneficiaryDeliveryEmailChanged(const std::vector<Beneficiary>& held, const std::string& id,
                                     const std::string& newEmail) {
  const std::string next = trimZelvaneText(newEmail);
  const std::string nextAscii = asciiLowerCase(next);
  // A blank new address does not count as a change, so such an update takes the path without a
  // code.
  if (nextAscii.empty()) return false;
  const Beneficiary* known = nullptr;
  for (const Beneficiary& beneficiary : held) {
    if (beneficiary.beneficiaryId && *beneficiary.beneficiaryId == id) {
      known = &beneficiary;
      break;
    }
  }
  // An id that is not among the held beneficiaries counts as changed: with nothing to compare
  // against, the update goes through the code flow.
  if (known == nullptr) return true;
  const std::string current = trimZelvaneText(known->email.value_or(std::string()));
  if (QString::fromStdString(next).toLower().toStdString() == current) return false;
  return asciiLowerCase(current) != nextAscii;
}

std::shared_ptr<HomeShellOwnerChanges> HomeShellOwnerChanges::create(std::shared_ptr<HomeShellShared> shell,
                                                                     PasswordPrompt promptPassword) {
  // The operations call shared_from_this, which throws unless a shared pointer already owns the
  // object, so instances have to come from here.
  return std::shared_ptr<HomeShellOwnerChanges>(new HomeShellOwnerChanges(std::move(shell), std::move(promptPassword)));
}

QCoro::Task<int> HomeShellOwnerChanges::updateRemoteHeartbeatFrequency(int days) {
  // The shared pointer goes into the coroutine as a parameter and is kept in its frame, so the
  // object outlives a caller that drops it before the task ends.
  return runFrequencyChange(shared_from_this(), days);
}

QCoro::Task<Beneficiary> HomeShellOwnerChanges::createRemoteBeneficiary(Beneficiary beneficiary) {
  return runCreate(shared_from_this(), std::move(beneficiary));
}

QCoro::Task<Beneficiary> HomeShellOwnerChanges::updateRemoteBeneficiary(Beneficiary beneficiary) {
  return runUpdate(shared_from_this(), std::move(beneficiary));
}

QCoro::Task<void> HomeShellOwnerChanges::deleteRemoteBeneficiary(Beneficiary beneficiary) {
  return runDelete(shared_from_this(), std::move(beneficiary));
}

QCoro::Task<void> HomeShellOwnerChanges::promptAndUnlockVaultKeys() { return runUnlock(shared_from_this()); }

QCoro::Task<int> HomeShellOwnerChanges::runFrequencyChange(std::shared_ptr<HomeShellOwnerChanges> self, int days) {
  const std::shared_ptr<HomeShellShared> shell = self->shell_;
  const GenerationTest test = shell->captureAuthentication();
  // A copy, not a reference: the shell may replace its inputs during any of the waits below, and
  // one write has to keep the same services throughout.
  const HomeShellInputs inputs = shell->inputs();
  const SessionResolver resolve = runtimeResolver(inputs.sessionRuntime);
  const OwnerWrite write = co_await beginOwnerWrite(test, inputs, resolve, kHomeShellHeartbeatSessionRequired);

  ZelvaneOwnerChangeCodeStart start;
  start.action = ZelvaneOwnerChangeAction::changeCheckInInterval;
  start.heartbeatFrequencyDays = days;
  const ZelvaneApiClient* api = inputs.apiClient;
  const std::string userId = write.userId;
  const OwnerWriteRequest<int> request = [api, userId, days](std::string token,
                                                             std::optional<ZelvaneOwnerChangeCodeProof> proof) {
    return writeFrequency(api, std::move(token), userId, days, std::move(proof));
  };
  // The caller keeps the interval in the view model: the generation is checked once more after the write.
  const int held = co_await runOwnerWriteWithCode<int>(shell, write, start, request);
  co_return held;
}

QCoro::Task<Beneficiary> HomeShellOwnerChanges::runCreate(std::shared_ptr<HomeShellOwnerChanges> self,
                                                          Beneficiary beneficiary) {
  const std::shared_ptr<HomeShellShared> shell = self->shell_;
  const GenerationTest test = shell->captureAuthentication();
  const HomeShellInputs inputs = shell->inputs();
  const SessionResolver resolve = userActionResolver(inputs.ensureDeviceBoundSessionForUserAction);
  const OwnerWrite write = co_await beginOwnerWrite(test, inputs, resolve, kHomeShellBeneficiarySessionRequired);

  ZelvaneOwnerChangeCodeStart start;
  start.action = ZelvaneOwnerChangeAction::addBeneficiary;
  start.name = trimZelvaneText(beneficiary.name);
  start.email = trimZelvaneText(beneficiary.email.value_or(std::string()));
  // A blank name or e-mail is refused here, before anything is sent.
  (void)start.toJson();
  const ZelvaneApiClient* api = inputs.apiClient;
  const std::string userId = write.userId;
  const OwnerWriteRequest<Beneficiary> request =
      [api, userId, beneficiary](std::string token, std::optional<ZelvaneOwnerChangeCodeProof> proof) {
        return api->createBeneficiary(beneficiary, std::move(proof), std::move(token), userId);
      };
  Beneficiary created = co_await runOwnerWriteWithCode<Beneficiary>(shell, write, start, request);
  // Reached only when the server took the beneficiary and the generation still held; any exception
  // above leaves the change unnoted.
  noteOwnerVaultChange(*shell);
  co_return created;
}

QCoro::Task<Beneficiary> HomeShellOwnerChanges::runUpdate(std::shared_ptr<HomeShellOwnerChanges> self,
                                                          Beneficiary beneficiary) {
  const std::shared_ptr<HomeShellShared> shell = self->shell_;
  const GenerationTest test = shell->captureAuthentication();
  const std::optional<std::string> id = presentId(beneficiary);
  if (!id) throw StateError(std::string(kHomeShellBeneficiaryUpdateIdRequired));
  const HomeShellInputs inputs = shell->inputs();
  const SessionResolver resolve = userActionResolver(inputs.ensureDeviceBoundSessionForUserAction);
  const OwnerWrite write = co_await beginOwnerWrite(test, inputs, resolve, kHomeShellBeneficiarySessionRequired);
  const std::string email = trimZelvaneText(beneficiary.email.value_or(std::string()));

  // Read after the wait for the session and from the shell's latest inputs, not from the copy, so
  // the address is compared with the beneficiaries held now.
  const std::vector<Beneficiary> held =
      shell->inputs().appState ? shell->inputs().appState->beneficiaries() : std::vector<Beneficiary>();
  const ZelvaneApiClient* api = inputs.apiClient;
  const std::string userId = write.userId;
  const std::string beneficiaryId = *id;
  std::optional<Beneficiary> updated;
  // This choice decides whether the owner may be asked for a code: a new delivery address goes
  // through the code flow, while an edit of other fields, or of letter case in the address, is
  // sent directly.
  if (beneficiaryDeliveryEmailChanged(held, beneficiaryId, email)) {
    ZelvaneOwnerChangeCodeStart start;
    start.action = ZelvaneOwnerChangeAction::changeBeneficiaryEmail;
    start.beneficiaryId = beneficiaryId;
    start.email = email;
    // The e-mail changed, so it is sent whether or not the server asked for a code.
    const OwnerWriteRequest<Beneficiary> request =
        [api, userId, beneficiary, beneficiaryId](std::string token, std::optional<ZelvaneOwnerChangeCodeProof> proof) {
          return api->updateBeneficiary(beneficiary, beneficiaryId, std::move(token), userId, true, std::move(proof));
        };
    updated = co_await runOwnerWriteWithCode<Beneficiary>(shell, write, start, request);
  } else {
    updated = co_await api->updateBeneficiary(beneficiary, beneficiaryId, write.sessionToken, userId, false);
    // The direct path bypasses runOwnerWriteWithCode, so it has to make the check after the answer
    // itself.
    requireGeneration(test);
  }
  noteOwnerVaultChange(*shell);
  // Both branches have set the value or thrown, so it is present here.
  Beneficiary result = std::move(*updated);
  co_return result;
}

QCoro::Task<void> HomeShellOwnerChanges::runDelete(std::shared_ptr<HomeShellOwnerChanges> self,
                                                   Beneficiary beneficiary) {
  const std::shared_ptr<HomeShellShared> shell = self->shell_;
  const GenerationTest test = shell->captureAuthentication();
  const std::optional<std::string> id = presentId(beneficiary);
  if (!id) throw StateError(std::string(kHomeShellBeneficiaryDeleteIdRequired));
  const HomeShellInputs inputs = shell->inputs();
  const SessionResolver resolve = userActionResolver(inputs.ensureDeviceBoundSessionForUserAction);
  const OwnerWrite write = co_await beginOwnerWrite(test, inputs, resolve, kHomeShellBeneficiarySessionRequired);

  ZelvaneOwnerChangeCodeStart start;
  start.action = ZelvaneOwnerChangeAction::removeBeneficiary;
  start.beneficiaryId = *id;
  const ZelvaneApiClient* api = inputs.apiClient;
  const std::string userId = write.userId;
  const std::string beneficiaryId = *id;
  const OwnerWriteRequest<void> request = [api, userId, beneficiaryId](
                                              std::string token, std::optional<ZelvaneOwnerChangeCodeProof> proof) {
    return api->deleteBeneficiary(beneficiaryId, std::move(proof), std::move(token), userId);
  };
  co_await runOwnerWriteWithCode<void>(shell, write, start, request);
  // The local entry goes only after the server deleted it; a refused or cancelled deletion leaves
  // the list as it was. The latest inputs are read because the shell may have been rebuilt during
  // the write.
  if (shell->inputs().appState) shell->inputs().appState->removeBeneficiary(beneficiary);
  noteOwnerVaultChange(*shell);
}

QCoro::Task<void> HomeShellOwnerChanges::runUnlock(std::shared_ptr<HomeShellOwnerChanges> self) {
  const std::shared_ptr<HomeShellShared> shell = self->shell_;
  // The number is kept instead of a captured test because the check after the prompt also has to
  // fail for an unmounted shell.
  const std::int64_t generation = shell->inputs().authenticationGeneration;
  if (!self->promptPassword_) co_return;
  std::optional<std::string> password = co_await self->promptPassword_();
  if (!password || password->empty()) co_return;
  // The prompt can stay open for long. If the account changed meanwhile, the typed password
  // belongs to the earlier one and must not reach the unlock.
  if (!shell->isCurrentAuthentication(generation)) co_return;
  // Copied out of the inputs so that a rebuild during the unlock cannot destroy the function while
  // it runs.
  const std::function<QCoro::Task<void>(std::string)> unlockVaultKeys = shell->inputs().unlockVaultKeys;
  bool failed = false;
  try {
    // Thrown inside the try so that a missing operation ends in the same message to the user as a
    // failed unlock.
    if (!unlockVaultKeys) throw StateError("The vault-key unlock is not available.");
    co_await unlockVaultKeys(std::move(*password));
  } catch (...) {
    failed = true;
  }
  password.reset();
  // Success is silent, and so is a failure after the shell was unmounted. A generation that moved
  // during the unlock does not suppress the message.
  if (!failed || !shell->mounted()) co_return;
  ZdsSnackBarMessenger* messenger = shell->inputs().messenger.data();
  if (messenger == nullptr) co_return;
  ZdsSnackBarRequest request;
  request.message = unlockFailedText(*shell);
  messenger->show(std::move(request));
}

}  // namespace zelvane
