/*
 * Turns a caught failure into retry verdicts, display texts and wait reasons. Each verdict is a
 * small rule passed to inspect, which rethrows the stored exception, sorts it by type and shows
 * the rule a view of it. ZelvaneSyncException::from gathers the message and both reasons, but
 * takes the transient and permanent verdicts from its caller. The second half keeps one
 * process-wide set of waiting operation ids; recordFlush replaces it after a flush and then calls
 * the listeners.
 */
#include "app/api/sync/zelvane_sync_failure.h"

#include <algorithm>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"

namespace zelvane {

namespace {

// The failure as one of the types the rules look at.
struct FailureView {
  // At most one of these pointers is set; all stay null for a null failure or an exception of
  // another type. They point at the exception caught in inspect, so a rule must copy what it
  // returns and keep no pointer.
  const ZelvaneOwnerKeyEscrowUnavailableException* escrow = nullptr;
  const ZelvaneApiConfigurationException* configuration = nullptr;
  const ZelvaneApiException* api = nullptr;
  const FormatException* format = nullptr;
};

// The rule runs inside the handler, while the exception object is alive. Handlers are tried from
// top to bottom, so a type derived from another listed one has to stand before its base.
template <typename Rule>
auto inspect(const std::exception_ptr& failure, Rule rule) {
  FailureView view;
  try {
    // Rethrowing a null exception_ptr is undefined, so a null failure skips to the last return
    // with an empty view and is judged like an unknown exception.
    if (failure) std::rethrow_exception(failure);
  } catch (const ZelvaneOwnerKeyEscrowUnavailableException& e) {
    view.escrow = &e;
    return rule(view);
  } catch (const ZelvaneApiConfigurationException& e) {
    view.configuration = &e;
    return rule(view);
  } catch (const ZelvaneApiException& e) {
    view.api = &e;
    return rule(view);
  } catch (const FormatException& e) {
    view.format = &e;
    return rule(view);
  } catch (...) {
    return rule(view);
  }
  return rule(view);
}

// Compares whole strings because zelvaneSafeSyncFailureMessage passes a matching message on
// unchanged; a substring test would let other server text through.
bool isPackageRefusal(const std::string& message) {
  return message == "package_stale_base" || message == "package_operation_mismatch" ||
         message == "package_predecessor_unresolved";
}

// The permanent verdict needs this exact text, while the display code looks only for its opening
// words. A 409 naming another limit would therefore show the quota code without counting as
// permanent.
constexpr char kQuotaExceededMessage[] = "encrypted package storage quota exceeded; maximum storage is 5GB per user";

}  // namespace

ZelvaneOwnerKeyEscrowUnavailableException::ZelvaneOwnerKeyEscrowUnavailableException(std::string reason)
    : ZelvaneException("ZelvaneOwnerKeyEscrowUnavailableException(" + reason + ")"), reason_(std::move(reason)) {}

// Lists the reasons that are not waits, so a newly introduced reason counts as a wait until it is
// added here. Of the four, "session_unavailable" is not a permanent rejection either.
bool ZelvaneOwnerKeyEscrowUnavailableException::isPerAssetWait() const {
  return reason_ != "package_key_unavailable" && reason_ != "asset_ref_missing" &&
         reason_ != "escrow_binding_invalid" && reason_ != "session_unavailable";
}

ZelvaneSyncException::ZelvaneSyncException(std::string kind, std::string message, int attempts, bool transient,
                                           bool permanent, std::optional<std::string> escrowReason,
                                           std::optional<std::string> waitReason)
    : ZelvaneException("ZelvaneSyncException(" + kind + ", attempts: " + std::to_string(attempts) +
                       ", transient: " + (transient ? "true" : "false") +
                       ", permanent: " + (permanent ? "true" : "false") + ", message: " + message + ")"),
      kind_(std::move(kind)),
      message_(std::move(message)),
      attempts_(attempts),
      transient_(transient),
      permanent_(permanent),
      escrowReason_(std::move(escrowReason)),
      waitReason_(std::move(waitReason)) {}

ZelvaneSyncException ZelvaneSyncException::from(int attempts, const std::exception_ptr& failure, bool permanent,
                                                bool transient, const ZelvaneSyncOperation& operation) {
  // Set only for an escrow exception on a store. "owner_absent" fills both this and the wait
  // reason, while a 503 saying that uploads are not enabled fills the wait reason alone and so
  // prompts no unlock.
  std::optional<std::string> escrowReason =
      inspect(failure, [&](const FailureView& view) -> std::optional<std::string> {
        if (operation.kind() == ZelvaneSyncOperationKind::storeEncryptedPackage && view.escrow != nullptr &&
            view.escrow->isPerAssetWait()) {
          return view.escrow->reason();
        }
        return std::nullopt;
      });
  // The constructor takes transient before permanent, the reverse of this function's own
  // parameters; both are bool, so a swap would still compile.
  return ZelvaneSyncException(std::string(wireName(operation.kind())), zelvaneSafeSyncFailureMessage(failure), attempts,
                              transient, permanent, std::move(escrowReason),
                              zelvanePerAssetSyncWaitReason(failure, operation));
}

bool ZelvaneSyncRetryPolicy::isTransient(const std::exception_ptr& failure) {
  return inspect(failure, [](const FailureView& view) {
    if (view.escrow != nullptr || view.configuration != nullptr) return false;
    if (view.api != nullptr) {
      const int status = view.api->statusCode();
      return status == 408 || status == 425 || status == 429 || status >= 500;
    }
    // Format failures, unlisted exceptions and a null failure all end here.
    return true;
  });
}

// Not the opposite of isTransient: a 403, or a 409 with the message "conflict", is neither, so it
// earns no immediate retry and is no permanent rejection.
bool ZelvaneSyncRetryPolicy::isPermanentRejection(const std::exception_ptr& failure) {
  return inspect(failure, [](const FailureView& view) {
    if (view.escrow != nullptr) {
      const std::string& reason = view.escrow->reason();
      return reason == "package_key_unavailable" || reason == "asset_ref_missing" || reason == "escrow_binding_invalid";
    }
    if (view.api != nullptr) {
      const int status = view.api->statusCode();
      if (status == 400 || status == 413 || status == 422) return true;
      const std::string& message = view.api->message();
      return status == 409 && (isPackageRefusal(message) || message == kQuotaExceededMessage);
    }
    return false;
  });
}

std::string zelvaneSafeSyncFailureMessage(const std::exception_ptr& failure) {
  return inspect(failure, [](const FailureView& view) -> std::string {
    if (view.escrow != nullptr) return "owner_key_escrow_unavailable";
    if (view.configuration != nullptr) {
      const std::string& message = view.configuration->message();
      // Configuration messages are searched rather than compared, so a prefix such as "x: " before
      // the sentence does not hide it.
      if (message.find("Device-bound Z2 session key is unavailable.") != std::string::npos) {
        return "device_bound_proof_missing";
      }
      if (message.find("device id is missing") != std::string::npos) return "device_id_missing";
      return "Invalid API configuration";
    }
    if (view.format != nullptr) return "Invalid API response format";
    if (view.api == nullptr) return "Sync operation failed";
    const std::string& message = view.api->message();
    // The text decides here, not the status: a 413 with this phrase gives the code, and a 413
    // without it gives "HTTP 413".
    if (message.find("encrypted package file is too large") != std::string::npos) {
      return "encrypted_package_file_too_large";
    }
    if (message.find("encrypted package storage quota exceeded") != std::string::npos) {
      return "encrypted_package_storage_quota_exceeded";
    }
    if (isPackageRefusal(message)) return message;
    return "HTTP " + std::to_string(view.api->statusCode());
  });
}

std::optional<std::string> zelvanePerAssetSyncWaitReason(const std::exception_ptr& failure,
                                                         const ZelvaneSyncOperation& operation) {
  if (operation.kind() != ZelvaneSyncOperationKind::storeEncryptedPackage) return std::nullopt;
  return inspect(failure, [](const FailureView& view) -> std::optional<std::string> {
    if (view.escrow != nullptr) {
      if (view.escrow->isPerAssetWait()) return view.escrow->reason();
      return std::nullopt;
    }
    if (view.api == nullptr) return std::nullopt;
    // The comparisons below are exact, so outer blanks are trimmed first. The status must fit as
    // well: the uploads-not-enabled text counts only with a 503, which stays transient all the
    // same.
    const std::string message = trimZelvaneText(view.api->message());
    const int status = view.api->statusCode();
    if (status == 503) {
      if (message == "Z7 package uploads are not enabled") return "z7_uploads_disabled";
      if (message == "Z7 current owner-key material is unavailable") return "owner_key_escrow_refused";
    }
    if (status == 409) {
      if (message == "Z7 package upload requires an owner key escrow" ||
          message == "Z7 owner key escrow requires CURRENT owner-key material" ||
          message == "Z7 owner key escrow is not authorized by the CURRENT owner key") {
        return "owner_key_escrow_refused";
      }
      if (message == "encrypted package writes are unavailable during Z7 transition" ||
          message == "encrypted package writes require a stable owner-key state") {
        return "z7_owner_key_transition";
      }
    }
    return std::nullopt;
  });
}

// ---------------------------------------------------------------------------

namespace {

struct EscrowWaitRegister {
  std::set<std::string> waiting;
  // Listeners are compared as shared pointers, so removal needs the very pointer that was
  // registered, not another one holding an equal function. Removing an unknown listener does
  // nothing.
  std::vector<ZelvaneOwnerKeyEscrowWaits::Listener> listeners;
};

EscrowWaitRegister& escrowWaitRegister() {
  static EscrowWaitRegister instance;
  return instance;
}

}  // namespace

void ZelvaneOwnerKeyEscrowWaits::addListener(Listener listener) {
  escrowWaitRegister().listeners.push_back(std::move(listener));
}

void ZelvaneOwnerKeyEscrowWaits::removeListener(const Listener& listener) {
  auto& listeners = escrowWaitRegister().listeners;
  auto it = std::find(listeners.begin(), listeners.end(), listener);
  if (it != listeners.end()) listeners.erase(it);
}

bool ZelvaneOwnerKeyEscrowWaits::isEmpty() { return escrowWaitRegister().waiting.empty(); }

bool ZelvaneOwnerKeyEscrowWaits::isWaiting(const std::string& operationId) {
  return escrowWaitRegister().waiting.contains(operationId);
}

// With a and b waiting, a and c queued unparked, and c attempted and reported as an escrow wait,
// the new set is a and c: a was not attempted, b has left the queue, and c comes from the report.
void ZelvaneOwnerKeyEscrowWaits::recordFlush(const std::set<std::string>& attemptedOperationIds,
                                             const std::vector<ZelvaneSyncOperation>& queueSnapshot,
                                             const std::set<std::string>& escrowWaitOperationIds) {
  EscrowWaitRegister& state = escrowWaitRegister();
  std::set<std::string> unparked;
  for (const ZelvaneSyncOperation& operation : queueSnapshot) {
    if (!operation.parked()) unparked.insert(operation.operationId());
  }
  std::set<std::string> next;
  for (const std::string& id : state.waiting) {
    // An attempted id loses its old entry here and returns only through the escrow-wait ids below,
    // so a fresh result replaces the earlier one.
    if (unparked.contains(id) && !attemptedOperationIds.contains(id)) next.insert(id);
  }
  for (const std::string& id : escrowWaitOperationIds) {
    if (unparked.contains(id)) next.insert(id);
  }
  if (next == state.waiting) return;
  // Replaced before the calls, so a listener that asks isWaiting or isEmpty sees the new set.
  state.waiting = std::move(next);
  // The listeners of this moment; changes made by a listener apply from the next round.
  const std::vector<Listener> round = state.listeners;
  for (const Listener& listener : round) {
    try {
      if (listener && *listener) (*listener)();
    } catch (...) {
      // A screen's failure must not break the sync.
    }
  }
}

}  // namespace zelvane
