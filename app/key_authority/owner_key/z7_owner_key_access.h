// The ways of running an action with the CURRENT owner key: with the key this
// device stores, or with the key unwrapped live from the server's envelope by
// the vault password and a live factor lease. Every way first proves that the
// key in hand is the one the authority names now (its rekey verifier equals
// the server's current material). Included by the service header.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/core/clock.h"
#include "app/vault_crypto/owner_key/owner_key_context.h"
#include "app/vault_crypto/owner_key/owner_key_password_contribution.h"
#include "app/vault_crypto/owner_key/owner_key_wrap_v2.h"
#include "app/vault_crypto/owner_key/store/with_verified_stored_z7_current_owner_key.h"

namespace zelvane {

// Runs a caller's action with the owner key, through two coroutine templates of the orchestration
// service and a small adapter class. The live path settles on one server material, then, inside
// the store's live lease, derives the password contribution, opens a factor lease and unwraps the
// envelope around the action. The stored path hands the action, a material reader and the store to
// a verifying helper. The live path repeats the session check around its awaits, because the
// session can change while a coroutine is suspended. In both paths the action borrows the key by
// reference, and its result travels back out through the nested lambdas.
inline constexpr char kZ7LiveOwnerKeyUnavailableMessage[] = "Live K_owner is unavailable after local account closure.";
inline constexpr char kZ7RestoredOwnerKeyMismatchMessage[] = "Restored K_owner does not match CURRENT authority.";

// The arguments of one live unwrap of the CURRENT owner key.
struct Z7CurrentOwnerKeyRequest {
  std::string keyAuthorityAccessToken;
  ZelvaneEmailOtpResolver emailOtpResolver;
  std::string password;
  std::string sessionToken;
  std::optional<std::string> stepUpAccessToken;
  std::string userId;
  std::optional<ZelvaneAccessChainMode> accessChainMode;
  // When set, this material is used as given and the server read is skipped.
  std::optional<ZelvaneZ7CurrentOwnerKeyMaterial> current;
  // Null selects the default observer of the z7RecipientReadKey stage.
  std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver;
  // May be empty, which means no check. It stops the call by throwing, because no result of it is
  // read.
  Z7SagaSessionCheck requireCurrentSession;
};

namespace detail {

inline void checkSession(const Z7SagaSessionCheck& requireCurrentSession) {
  if (requireCurrentSession) requireCurrentSession();
}

// The failure observer of the stage on the current observation.
std::shared_ptr<ZelvaneAuthFlowFailureObserver> z7DefaultFailureObserver(ZelvaneAuthFlowStage stage);

}  // namespace detail

// The store decides whether leaseStep starts at all. An empty lease result becomes an exception,
// so it cannot be confused with an empty value that the action itself returned. The request is
// taken by value because it is read again after suspensions, when the caller's own copy may be
// gone.
template <typename T>
QCoro::Task<T> Z7OwnerKeyOrchestrationService::withCurrentOwnerKey(
    std::function<QCoro::Task<T>(SensitiveBytes&)> action, Z7CurrentOwnerKeyRequest request) const {
  if (!request.failureObserver) {
    request.failureObserver = detail::z7DefaultFailureObserver(ZelvaneAuthFlowStage::z7RecipientReadKey);
  }
  const Z7SagaSessionCheck check = request.requireCurrentSession;
  detail::checkSession(check);
  if (!request.current)
    request.current.emplace(co_await apiClient_->getZ7CurrentOwnerKeyMaterial(request.sessionToken, request.userId));
  detail::checkSession(check);
  // One immutable snapshot is shared by the nested coroutines, so the password derivation, the
  // context and the unwrap all work from the same wrapper and generation.
  const auto material = std::make_shared<const ZelvaneZ7CurrentOwnerKeyMaterial>(*request.current);
  auto callbacks = callbacks_;
  // Both ids are made outside leaseStep, so they belong to this call and stay the same however
  // often the step is started.
  const std::string operationId = newUuidV4();
  const std::string idempotencyKey = newUuidV4();
  const Clock* clock = &callbacks_->clock();
  auto leaseStep = [action, request, material, callbacks, operationId, idempotencyKey, clock,
                    check]() -> QCoro::Task<T> {
    detail::checkSession(check);
    OwnerKeyPasswordContribution contribution =
        co_await deriveOwnerKeyPasswordContributionFromEnvelopeV2(material->wrapper, request.password);
    // Shared ownership lets insideLease use the bytes while this frame can still dispose of them.
    // A std::function also needs a copyable lambda, which a uniquely owned capture would prevent.
    std::shared_ptr<SensitiveBytes> held(std::move(contribution.contribution));
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    // There is no optional of void, so a void action records a bool instead. For a T that is
    // itself an optional, the outer level says that the action finished and the inner level is its
    // answer.
    std::optional<Stored> result;
    std::exception_ptr failure;
    try {
      detail::checkSession(check);
      Z7LiveFactorLeaseRequest lease;
      lease.accessChainMode = request.accessChainMode;
      lease.keyAuthorityAccessToken = request.keyAuthorityAccessToken;
      lease.emailOtpResolver = request.emailOtpResolver;
      lease.failureObserver = request.failureObserver;
      lease.idempotencyKey = idempotencyKey;
      lease.operationId = operationId;
      lease.requireCurrentSession = check;
      lease.sessionToken = request.sessionToken;
      lease.stepUpAccessToken = request.stepUpAccessToken;
      lease.userId = request.userId;
      // Kept as a named local because a lambda coroutine reads its captures from the closure
      // object, which must therefore outlive the await below.
      std::function<QCoro::Task<T>(KeyAuthorityFactorLease&)> insideLease =
          [action, material, held, clock, check,
           userId = request.userId](KeyAuthorityFactorLease& factorLease) -> QCoro::Task<T> {
        // These fields come from the same material as the wrapper passed with them, so the context
        // describes the envelope being opened.
        OwnerKeyContext context;
        context.ownerId = userId;
        context.generation = material->generation;
        context.factorReference = material->factorReference;
        context.factorCommitmentSha256 = material->factorCommitmentSha256;
        context.passwordKdfSha256 = material->passwordKdfSha256;
        context.purpose = OwnerKeyPurpose::liveUnlock;
        // Gives the plain check the coroutine shape that the unwrap takes; a throw inside it
        // surfaces when the unwrap awaits it.
        OwnerKeySessionCheck sessionCheck = [check]() -> QCoro::Task<void> {
          detail::checkSession(check);
          co_return;
        };
        if constexpr (std::is_void_v<T>) {
          // The clock is read here, with the factor lease already open, so time spent deriving the
          // contribution and obtaining the lease is counted.
          co_await withOpenedOwnerKeyV2(action, material->wrapper, std::move(context), factorLease, clock->now(), *held,
                                        sessionCheck);
        } else {
          co_return co_await withOpenedOwnerKeyV2(action, material->wrapper, std::move(context), factorLease,
                                                  clock->now(), *held, sessionCheck);
        }
      };
      if constexpr (std::is_void_v<T>) {
        co_await callbacks->template withOpenedLiveFactorLease<T>(std::move(lease), insideLease);
        result.emplace(true);
      } else {
        result.emplace(co_await callbacks->template withOpenedLiveFactorLease<T>(std::move(lease), insideLease));
      }
    } catch (...) {
      // The exception is held back so that the disposal below runs first; rethrowing the pointer
      // keeps its original type.
      failure = std::current_exception();
    }
    // Reached on success and on failure alike. The copies of the pointer inside insideLease refer
    // to the same object, so they are disposed of with it.
    held->dispose();
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) {
      T value = std::move(*result);
      co_return value;
    }
  };
  Z7OwnerKeyLeaseResult<T> held = co_await store_->withLiveOwnerKeyLease(request.userId, leaseStep);
  detail::checkSession(check);
  // The session check comes first, so a session that has ended is reported in preference to the
  // unavailable key.
  if (!held.has_value()) throw Z7OwnerKeyOrchestrationException(kZ7LiveOwnerKeyUnavailableMessage);
  detail::checkSession(check);
  if constexpr (!std::is_void_v<T>) {
    T value = std::move(*held);
    co_return value;
  }
}

// Needs no password or factor: the key comes from the store, and the helper compares it with the
// material that the reader fetches.
template <typename T>
QCoro::Task<T> Z7OwnerKeyOrchestrationService::withStoredCurrentOwnerKey(
    std::function<QCoro::Task<T>(SensitiveBytes&)> action, std::string sessionToken, std::string userId) const {
  // Narrows the helper's three-argument callback to the action's single argument. The write
  // scheduler is dropped here, so the action gets no means of writing to the store through the
  // lease.
  auto wrapped = [action](SensitiveBytes& ownerKey, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<T> {
    if constexpr (std::is_void_v<T>) {
      co_await action(ownerKey);
    } else {
      co_return co_await action(ownerKey);
    }
  };
  auto api = apiClient_;
  // Not a coroutine itself: it passes on the client's task, while the local api pointer keeps the
  // client alive until the helper finishes.
  Z7CurrentOwnerKeyMaterialReader reader = [api](std::string token,
                                                 std::string user) -> QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> {
    return api->getZ7CurrentOwnerKeyMaterial(std::move(token), std::move(user));
  };
  auto store = store_;
  if constexpr (std::is_void_v<T>) {
    co_await withVerifiedStoredZ7CurrentOwnerKey(wrapped, reader, *store, std::move(sessionToken), std::move(userId));
  } else {
    co_return co_await withVerifiedStoredZ7CurrentOwnerKey(wrapped, reader, *store, std::move(sessionToken),
                                                           std::move(userId));
  }
}

// The stored-key way in the shape the heartbeat's plan factory takes.
class Z7OrchestrationOwnerKeyAccess {
 public:
  explicit Z7OrchestrationOwnerKeyAccess(std::shared_ptr<const Z7OwnerKeyOrchestrationService> service)
      : service_(std::move(service)) {}

  // Despite the shared name, this forwards to the stored way and not to the live unwrap, so it
  // takes no password and no factor.
  template <typename T>
  QCoro::Task<T> withCurrentOwnerKey(std::function<QCoro::Task<T>(SensitiveBytes&)> action, std::string sessionToken,
                                     std::string userId) const {
    // The copy in this coroutine's frame keeps the service alive if the access object is destroyed
    // during the await.
    auto service = service_;
    if constexpr (std::is_void_v<T>) {
      co_await service->template withStoredCurrentOwnerKey<T>(std::move(action), std::move(sessionToken),
                                                              std::move(userId));
    } else {
      co_return co_await service->template withStoredCurrentOwnerKey<T>(std::move(action), std::move(sessionToken),
                                                                        std::move(userId));
    }
  }

 private:
  std::shared_ptr<const Z7OwnerKeyOrchestrationService> service_;
};

}  // namespace zelvane
