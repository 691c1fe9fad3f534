/*
 * Writes trace lines for the steps of an authentication flow, each a fixed prefix followed by a
 * JSON object. One observation is current in the process at a time; beginning another replaces it,
 * and lines for a replaced observation are dropped. Each observation also has a line budget that
 * is spent as lines are emitted. Failure observers, the pairing owner and the sink for events
 * named by strings all work on this shared state, and lines leave through one replaceable writer.
 * Names for the enums come from tables indexed by enum value.
 */
#include "app/diagnostics/auth_flow_diagnostics.h"

#include <QtGlobal>

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/core/async/with_timeout.h"
#include "app/core/json.h"
#include "app/platform/http_client.h"
#include "app/platform/method_channel.h"

namespace zelvane {

// Creates observations and moves their budget and back-reference.
struct ZelvaneAuthFlowObservationAccess {
  static ZelvaneAuthFlowObservationPtr create() {
    return ZelvaneAuthFlowObservationPtr(new ZelvaneAuthFlowObservation());
  }
  // Takes one line from the budget; false when none is left.
  static bool takeLine(ZelvaneAuthFlowObservation& observation) {
    // The count stops at zero: with one line left, this call takes it and the next one returns
    // false.
    if (observation.remainingLines_ <= 0) return false;
    --observation.remainingLines_;
    return true;
  }
  // The pointer is a plain back-reference without ownership. The pairing owner sets it in its
  // constructor and clears it in its destructor.
  static void setPairingOwner(ZelvaneAuthFlowObservation& observation, ZelvanePairingObservationOwner* owner) {
    observation.pairingOwner_ = owner;
  }
};

namespace {

// The trailing space separates the marker from the JSON that follows directly.
constexpr std::string_view kLinePrefix = "ZELVANE_AUTH_FLOW ";

// Entry i is the name of the enumerator with value i, so the order must follow the enum. A new
// stage needs its name at the same position and a larger array length. An initializer left out
// would compile and leave an empty name at the end.
constexpr std::array<std::string_view, 50> kStageNames = {
    "login",
    "awaitOriginalError",
    "emailDialog",
    "emailResolver",
    "challengeSignature",
    "z2BootstrapPost",
    "lifecycle",
    "backgroundPurge",
    "nativeAuthenticationInvalidation",
    "nativeSecurityInvalidation",
    "pairingCompletion",
    "pairingOnPaired",
    "pairingRouteScrub",
    "pairingVaultPassword",
    "pairingVaultUnlock",
    "pairingAuthorityMount",
    "pairingAuthorityReadback",
    "pairingKeyAuthorityCompletion",
    "pairingTicketStage",
    "z7ChallengeProof",
    "z7ChallengePost",
    "z7OperationProof",
    "z7OperationPost",
    "z7FactorProof",
    "z7FactorPost",
    "z7ReserveSigning",
    "z7ReserveSend",
    "z7ReserveParse",
    "z7ReserveBinding",
    "z7ReserveValidation",
    "z7CompletionSigning",
    "z7CompletionSend",
    "z7CompletionValidation",
    "z7RecipientReadKey",
    "z7RecipientOpen",
    "z7RecipientEnvelopeDecode",
    "z7RecipientExpiry",
    "z7RecipientBinding",
    "z7RecipientEcdh",
    "z7RecipientHkdf",
    "z7RecipientAad",
    "z7RecipientGcm",
    "z7RecipientPlaintextValidation",
    "z7WrapperPrepare",
    "z7JournalPersist",
    "z7ShareAPrepare",
    "z7ShareADrand",
    "z7ShareAFfiOpen",
    "z7ShareAEncrypt",
    "z7ShareADecode",
};
// Ties the table to the last enumerator: its value 49 plus 1 must equal the length 50. This checks
// the length only, not the order, and a stage appended to the enum has to take over the place in
// this expression.
static_assert(static_cast<std::size_t>(ZelvaneAuthFlowStage::z7ShareADecode) + 1 == kStageNames.size());

// These spellings, like the stage names, are also read back by the sink at the end. A renamed
// entry makes events that still use the old name disappear.
constexpr std::array<std::string_view, 13> kOutcomeNames = {
    "start",
    "ready",
    "sent",
    "response",
    "success",
    "failure",
    "finished",
    "cancelled",
    "supplied",
    "changed",
    "staleSession",
    "authorizationRequired",
    "missingMaterials",
};
static_assert(static_cast<std::size_t>(ZelvaneAuthFlowOutcome::missingMaterials) + 1 == kOutcomeNames.size());

// The classifier below yields only format, invalidated, other, platform, state and timeout. The
// remaining categories appear when a caller passes them explicitly.
constexpr std::array<std::string_view, 12> kCategoryNames = {
    "api",      "authentication", "configuration", "format",     "invalidated", "other",
    "platform", "protocol",       "state",         "superseded", "timeout",     "transport",
};
static_assert(static_cast<std::size_t>(ZelvaneAuthFlowErrorCategory::transport) + 1 == kCategoryNames.size());

constexpr std::array<std::string_view, 4> kRequestFamilyNames = {"deviceChallenge", "deviceRegistration",
                                                                 "sessionChallenge", "sessionIssue"};
static_assert(static_cast<std::size_t>(ZelvaneAuthFlowZ2RequestFamily::sessionIssue) + 1 == kRequestFamilyNames.size());

constexpr std::array<std::string_view, 8> kPurposeNames = {
    "registerInitial", "pairDevice",    "rebind",       "registerRecovery",
    "issueSession",    "passwordRekey", "keyAuthority", "unknown",
};
static_assert(static_cast<std::size_t>(ZelvaneAuthFlowZ2Purpose::unknown) + 1 == kPurposeNames.size());

constexpr std::array<std::string_view, 7> kErrorCodeNames = {
    "forbidden",
    "mfaRequired",
    "emailConfirmationRejected",
    "emailConfirmationLocked",
    "level2RecoveryRequired",
    "accountClosureInProgress",
    "unknown",
};
static_assert(static_cast<std::size_t>(ZelvaneAuthFlowZ2ErrorCode::unknown) + 1 == kErrorCodeNames.size());

constexpr std::array<std::string_view, 5> kEmailOtpFailureNames = {"unavailable", "cancelled", "invalid", "expired",
                                                                   "attemptsExhausted"};
static_assert(static_cast<std::size_t>(ZelvaneAuthFlowEmailOtpFailure::attemptsExhausted) + 1 ==
              kEmailOtpFailureNames.size());

constexpr std::array<std::string_view, 3> kDialogExitNames = {"submitAction", "cancelAction", "routeClosed"};
static_assert(static_cast<std::size_t>(ZelvaneAuthFlowDialogExit::routeClosed) + 1 == kDialogExitNames.size());

constexpr std::array<std::string_view, 5> kLifecycleNames = {"resumed", "inactive", "hidden", "paused", "detached"};
static_assert(static_cast<std::size_t>(ZelvaneAuthFlowLifecycle::detached) + 1 == kLifecycleNames.size());

template <typename E, std::size_t N>
std::string_view nameIn(const std::array<std::string_view, N>& names, E value) {
  // A value outside the table, including a negative one that becomes a huge index, gives an empty
  // view instead of an out-of-range read. Valid results point at string literals and stay valid
  // for the whole run.
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : std::string_view();
}

// Searches for an exact, case-sensitive match and turns its position back into the enumerator, so
// "success" at index 4 gives the outcome with value 4. The enum type appears only in the result,
// so callers have to name it.
template <typename E, std::size_t N>
std::optional<E> fromNameIn(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Holds the current observation and shares its ownership, so it stays alive while it is current.
// Returning a reference lets the functions below replace or clear it.
ZelvaneAuthFlowObservationPtr& currentSlot() {
  static ZelvaneAuthFlowObservationPtr current;
  return current;
}

// A string view need not end in a null character, so its length is passed along. The fixed format
// also keeps percent signs in the line from being read as format specifiers.
void writeToDebugOutput(std::string_view line) { qInfo("%.*s", static_cast<int>(line.size()), line.data()); }

// Starts with the debug output, so lines have a destination before any writer is set.
ZelvaneAuthFlowLineWriter& lineWriter() {
  static ZelvaneAuthFlowLineWriter writer = writeToDebugOutput;
  return writer;
}

template <typename E>
void putName(Json& json, const char* key, const std::optional<E>& value) {
  // An absent value leaves its key out instead of writing null. The enum type selects the
  // authFlowName overload and with it the table.
  if (value) json[key] = std::string(authFlowName(*value));
}

// Builds the line from table names, one boolean and a status number. The text of an error is not
// among the details written here.
std::string buildLine(ZelvaneAuthFlowOutcome outcome, ZelvaneAuthFlowStage stage,
                      const ZelvaneAuthFlowDiagnosticDetails& details) {
  Json json = Json::object();
  json["stage"] = std::string(authFlowName(stage));
  json["outcome"] = std::string(authFlowName(outcome));
  putName(json, "errorCategory", details.errorCategory);
  // Only numbers in the HTTP status range are written: 599 is kept, while 0 or 600 leaves the key
  // out and the rest of the line unchanged.
  if (details.httpStatus && *details.httpStatus >= 100 && *details.httpStatus <= 599) {
    json["httpStatus"] = *details.httpStatus;
  }
  // Tests whether a value is present, not whether it is true, so an explicit false is written too.
  if (details.generationChanged) json["generationChanged"] = *details.generationChanged;
  putName(json, "lifecycle", details.lifecycle);
  putName(json, "requestFamily", details.requestFamily);
  putName(json, "purpose", details.purpose);
  putName(json, "errorCode", details.errorCode);
  putName(json, "emailOtpFailure", details.emailOtpFailure);
  putName(json, "dialogExit", details.dialogExit);
  std::string line(kLinePrefix);
  line += writeJson(json);
  return line;
}

}  // namespace

// This and the following overloads return an empty view for a value outside their enum.
std::string_view authFlowName(ZelvaneAuthFlowStage stage) { return nameIn(kStageNames, stage); }
std::string_view authFlowName(ZelvaneAuthFlowOutcome outcome) { return nameIn(kOutcomeNames, outcome); }
std::string_view authFlowName(ZelvaneAuthFlowErrorCategory category) { return nameIn(kCategoryNames, category); }
std::string_view authFlowName(ZelvaneAuthFlowZ2RequestFamily family) { return nameIn(kRequestFamilyNames, family); }
std::string_view authFlowName(ZelvaneAuthFlowZ2Purpose purpose) { return nameIn(kPurposeNames, purpose); }
std::string_view authFlowName(ZelvaneAuthFlowZ2ErrorCode code) { return nameIn(kErrorCodeNames, code); }
std::string_view authFlowName(ZelvaneAuthFlowEmailOtpFailure failure) { return nameIn(kEmailOtpFailureNames, failure); }
std::string_view authFlowName(ZelvaneAuthFlowDialogExit exit) { return nameIn(kDialogExitNames, exit); }
std::string_view authFlowName(ZelvaneAuthFlowLifecycle lifecycle) { return nameIn(kLifecycleNames, lifecycle); }

std::optional<ZelvaneAuthFlowStage> zelvaneAuthFlowStageFromName(std::string_view name) {
  return fromNameIn<ZelvaneAuthFlowStage>(kStageNames, name);
}

std::optional<ZelvaneAuthFlowOutcome> zelvaneAuthFlowOutcomeFromName(std::string_view name) {
  return fromNameIn<ZelvaneAuthFlowOutcome>(kOutcomeNames, name);
}

// --- Observations and lines ----------------------------------------------------------

ZelvaneAuthFlowObservationPtr beginZelvaneAuthFlowObservation() {
  auto observation = ZelvaneAuthFlowObservationAccess::create();
  // Replaces whatever was current. Holders of the former observation can go on calling emit, but
  // their lines no longer pass the check there.
  currentSlot() = observation;
  return observation;
}

ZelvaneAuthFlowObservationPtr currentZelvaneAuthFlowObservation() { return currentSlot(); }

void endZelvaneAuthFlowObservation(const ZelvaneAuthFlowObservationPtr& observation) {
  // Clears the slot only for the observation that is still current. If flow A ends after flow B
  // has begun, B stays in place.
  if (observation && currentSlot() == observation) currentSlot().reset();
}

void emitZelvaneAuthFlowDiagnostic(const ZelvaneAuthFlowObservationPtr& observation, ZelvaneAuthFlowOutcome outcome,
                                   ZelvaneAuthFlowStage stage,
                                   const ZelvaneAuthFlowDiagnosticDetails& details) noexcept {
  // Runs before the budget is touched, so a call for a null or replaced observation costs nothing.
  if (!observation || observation != currentSlot()) return;
  // The line is paid for before it is built, so one that fails in building or writing still
  // counts.
  if (!ZelvaneAuthFlowObservationAccess::takeLine(*observation)) return;
  // The function is noexcept, so an exception from building the JSON or from the writer would end
  // the process if it left this block.
  try {
    const std::string line = buildLine(outcome, stage, details);
    // A copy: a writer that replaces the writer must not destroy itself mid-call.
    const ZelvaneAuthFlowLineWriter writer = lineWriter();
    if (writer) writer(line);
  } catch (...) {
    // A trace line must never break the step it traces.
  }
}

ZelvaneAuthFlowLineWriter setZelvaneAuthFlowLineWriter(ZelvaneAuthFlowLineWriter writer) {
  // Hands the former writer to the caller, who can pass it back later to restore it. The slot must
  // be assigned again right after the move, since a moved-from function has no specified content.
  ZelvaneAuthFlowLineWriter previous = std::move(lineWriter());
  // An empty writer selects the debug output, so passing one resets the destination and does not
  // silence it.
  lineWriter() = writer ? std::move(writer) : ZelvaneAuthFlowLineWriter(writeToDebugOutput);
  return previous;
}

// --- Failure reports --------------------------------------------------------------------

ZelvaneAuthFlowErrorCategory zelvaneAuthFlowErrorCategoryOf(const std::exception& error) noexcept {
  // The checks run from top to bottom on the error's dynamic type, and the first match decides.
  if (dynamic_cast<const ZelvaneAuthenticationAttemptInvalidatedException*>(&error) != nullptr) {
    return ZelvaneAuthFlowErrorCategory::invalidated;
  }
  if (dynamic_cast<const MethodChannelException*>(&error) != nullptr) return ZelvaneAuthFlowErrorCategory::platform;
  // Covers malformed JSON text only. Other exceptions of the JSON library, such as its type_error,
  // are not parse errors and end up as other.
  if (dynamic_cast<const FormatException*>(&error) != nullptr ||
      dynamic_cast<const nlohmann::json::parse_error*>(&error) != nullptr) {
    return ZelvaneAuthFlowErrorCategory::format;
  }
  if (dynamic_cast<const StateError*>(&error) != nullptr) return ZelvaneAuthFlowErrorCategory::state;
  if (dynamic_cast<const AsyncTimeoutException*>(&error) != nullptr) return ZelvaneAuthFlowErrorCategory::timeout;
  // A transport error counts here only when its kind is timeout, which puts it in the same
  // category as a timed-out wait. Its other kinds fall through to other, unless the caller
  // supplies a category.
  if (const auto* transport = dynamic_cast<const HttpTransportException*>(&error);
      transport != nullptr && transport->kind() == HttpTransportException::Kind::timeout) {
    return ZelvaneAuthFlowErrorCategory::timeout;
  }
  return ZelvaneAuthFlowErrorCategory::other;
}

ZelvaneAuthFlowErrorCategory zelvaneAuthFlowErrorCategoryOf(const std::exception_ptr& error) noexcept {
  // Rethrowing a null exception pointer is undefined, so this case has to be answered first.
  if (!error) return ZelvaneAuthFlowErrorCategory::other;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return zelvaneAuthFlowErrorCategoryOf(failure);
  } catch (...) {
    // Takes thrown values that don't derive from std::exception. It also keeps them from leaving a
    // noexcept function.
    return ZelvaneAuthFlowErrorCategory::other;
  }
}

ZelvaneAuthFlowFailureObserver::ZelvaneAuthFlowFailureObserver(ZelvaneAuthFlowObservationPtr observation,
                                                               ZelvaneAuthFlowStage stage)
    : observation_(std::move(observation)), stage_(stage) {}

ZelvaneAuthFlowFailureObserver ZelvaneAuthFlowFailureObserver::forStage(ZelvaneAuthFlowStage stage) const {
  // The new observer shares the observation, and so its budget, but not the reported state. Each
  // stage can therefore report a failure of its own.
  return ZelvaneAuthFlowFailureObserver(observation_, stage);
}

void ZelvaneAuthFlowFailureObserver::report(const std::exception_ptr& error,
                                            std::optional<ZelvaneAuthFlowErrorCategory> errorCategory,
                                            std::optional<std::int64_t> httpStatus) noexcept {
  // Only the first report counts. If an inner step reports an error with its HTTP status and an
  // outer handler then reports the same error through this observer, the second call is ignored.
  if (reported_) return;
  reported_ = true;
  // A category given by the caller wins over the one derived from the exception's type.
  write(errorCategory ? *errorCategory : zelvaneAuthFlowErrorCategoryOf(error), httpStatus);
}

void ZelvaneAuthFlowFailureObserver::report(const std::exception& error,
                                            std::optional<ZelvaneAuthFlowErrorCategory> errorCategory,
                                            std::optional<std::int64_t> httpStatus) noexcept {
  // Shares its flag with the overload above, so one report through either of them blocks both.
  if (reported_) return;
  reported_ = true;
  write(errorCategory ? *errorCategory : zelvaneAuthFlowErrorCategoryOf(error), httpStatus);
}

void ZelvaneAuthFlowFailureObserver::write(ZelvaneAuthFlowErrorCategory category,
                                           std::optional<std::int64_t> httpStatus) noexcept {
  ZelvaneAuthFlowDiagnosticDetails details;
  details.errorCategory = category;
  details.httpStatus = httpStatus;
  // Goes through the common emit function, so the line can still be dropped for a replaced
  // observation or a spent budget. The observer counts as having reported even then.
  emitZelvaneAuthFlowDiagnostic(observation_, ZelvaneAuthFlowOutcome::failure, stage_, details);
}

// --- Pairing observation owner ------------------------------------------------------------

ZelvanePairingObservationOwner::ZelvanePairingObservationOwner(const void* rootState)
    : rootState_(rootState), observation_(beginZelvaneAuthFlowObservation()) {
  // The member initializer has already made a new observation current, replacing any earlier one.
  // It is never null here, so it can be dereferenced.
  ZelvaneAuthFlowObservationAccess::setPairingOwner(*observation_, this);
}

ZelvanePairingObservationOwner::~ZelvanePairingObservationOwner() {
  // The observation may outlive its owner; it must not point to it then.
  ZelvaneAuthFlowObservationAccess::setPairingOwner(*observation_, nullptr);
}

void ZelvanePairingObservationOwner::close() {
  // Repeated calls do nothing after the first.
  if (closed_) return;
  closed_ = true;
  // Compares first, so closing an old owner leaves an observation begun since then in place. The
  // observation itself lives on with its holders.
  if (currentSlot() == observation_) currentSlot().reset();
}

// --- Native authentication lifecycle adapter ----------------------------------------------

AuthFlowDiagnosticSink zelvaneAuthFlowDiagnosticSink() {
  // The lambda captures nothing and looks up the current observation for each event. One sink can
  // thus serve successive flows, and events between flows are dropped by emit.
  return [](std::string_view stageName, std::string_view outcomeName) {
    const auto stage = zelvaneAuthFlowStageFromName(stageName);
    const auto outcome = zelvaneAuthFlowOutcomeFromName(outcomeName);
    // Both names must be known. An unknown spelling drops the whole event, so neither a partial
    // line is written nor a line of the budget used.
    if (!stage || !outcome) return;
    emitZelvaneAuthFlowDiagnostic(currentZelvaneAuthFlowObservation(), *outcome, *stage);
  };
}

}  // namespace zelvane
