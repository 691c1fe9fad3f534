// The intake record: its construction checks (ids, then bindings, then
// state), its stored JSON form and the strict reader of that form.
#include "app/recovery/current/current_recovery_intake_record.h"

#include <array>
#include <ostream>
#include <string_view>
#include <utility>

#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// Turns a set of fields into a checked record and carries that record to and from JSON. Every
// route ends in the one constructor: fromJson fills a Fields from the stored object, copyWith
// fills one from an existing record plus a change, and both hand it over, so neither repeats the
// id, binding or state rules. The helpers below report failure by throwing, which means a caller
// gets a complete record or none.
constexpr char kFieldsInvalid[] = "Recovery journal version or fields are invalid.";
constexpr char kBindingInvalid[] = "Recovery journal binding is invalid.";
constexpr char kStateInvalid[] = "Recovery journal state is invalid.";
// requireCanonicalZelvaneUuid writes "<name> must be a canonical lowercase UUID.".
constexpr char kIdName[] = "recovery journal id";

// Every key a stored record may hold.
constexpr std::array<std::string_view, 12> kKeys = {
    "version", "start_id", "verification_id",        "request_id", "intake_id", "reissue_id", "reissue_acknowledged",
    "context", "target",   "candidate_owner_key_id", "receipt",    "state",
};

// All ids share one name in the error text, so the message does not tell which of them failed.
void requireId(const std::string& id) { requireCanonicalZelvaneUuid(id, kIdName); }

void requireOptionalId(const std::optional<std::string>& id) {
  if (id) requireId(*id);
}

// The optional parts form a chain: receipt needs target, target needs context and candidate owner
// key id, context needs intake id. A candidate owner key id may stand without a target.
void requireBindings(const CurrentRecoveryIntakeRecord::Fields& f) {
  if (f.context && !f.intakeId) throw FormatException(kBindingInvalid);
  if (f.target) {
    // The missing-context test must come first, because the generation comparison dereferences the
    // context.
    if (!f.context || f.target->target().candidateGeneration() != f.context->candidateGeneration ||
        !f.candidateOwnerKeyId) {
      throw FormatException(kBindingInvalid);
    }
  }
  if (f.receipt) {
    // A target implies a context, and a context an intake id.
    if (!f.target || f.receipt->intakeId() != *f.intakeId || f.receipt->triggerId() != f.context->reservedTriggerId ||
        !f.receipt->target().matches(*f.target)) {
      throw FormatException(kBindingInvalid);
    }
  }
}

// The member under `key` when it is present and not null; a value that is
// not an object is refused here, the object's own reader checks the rest.
const Json* optionalObject(const Json& object, std::string_view key) {
  // The returned pointer refers into the caller's object, so it must not outlive that object. An
  // explicit null counts as absent.
  auto member = object.find(key);
  if (member == object.end() || member->is_null()) return nullptr;
  if (!member->is_object()) throw FormatException(kFieldsInvalid);
  return &*member;
}

void requireVersionAndKeys(const Json& object) {
  if (!object.is_object()) throw FormatException(kFieldsInvalid);
  auto version = object.find("version");
  // The integer test precedes get, so the conversion runs only on an integer; version 2 passes
  // that test and is then refused by the comparison.
  if (version == object.end() || !isJsonInteger(*version) || version->get<std::int64_t>() != 1) {
    throw FormatException(kFieldsInvalid);
  }
  // This finds stray keys, not missing ones; required members are enforced later by requireString.
  // A stray key is refused even when its value is null.
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (std::string_view name : kKeys) known = known || name == key;
    if (!known) throw FormatException(kFieldsInvalid);
  }
}

}  // namespace

// The checks read fields_, since the parameter has been moved from by then.
CurrentRecoveryIntakeRecord::CurrentRecoveryIntakeRecord(Fields fields) : fields_(std::move(fields)) {
  requireId(fields_.startId);
  requireId(fields_.verificationId);
  requireId(fields_.requestId);
  requireOptionalId(fields_.intakeId);
  requireOptionalId(fields_.reissueId);
  requireOptionalId(fields_.candidateOwnerKeyId);
  requireBindings(fields_);
  if (!isCurrentRecoveryState(fields_.state)) throw FormatException(kStateInvalid);
}

bool CurrentRecoveryIntakeRecord::isTerminal() const { return currentRecoveryStateIsTerminal(fields_.state); }

// An unset member keeps the old value, so a change can replace a part but never clear it. The
// start id and request id cannot be changed here.
CurrentRecoveryIntakeRecord CurrentRecoveryIntakeRecord::copyWith(const CurrentRecoveryIntakeChange& change) const {
  Fields next = fields_;
  if (change.verificationId) next.verificationId = *change.verificationId;
  if (change.intakeId) next.intakeId = change.intakeId;
  if (change.reissueId) next.reissueId = change.reissueId;
  if (change.reissueAcknowledged) next.reissueAcknowledged = *change.reissueAcknowledged;
  if (change.context) next.context = change.context;
  if (change.target) next.target = change.target;
  if (change.candidateOwnerKeyId) next.candidateOwnerKeyId = change.candidateOwnerKeyId;
  if (change.receipt) next.receipt = change.receipt;
  if (change.state) next.state = *change.state;
  // Checks run on the finished combination, so parts that depend on each other must arrive in one
  // change: adding a context to a record without an intake id works only if the same change sets
  // that id.
  return CurrentRecoveryIntakeRecord(std::move(next));
}

// Absent optional parts are left out, not written as null. Any key added here must also be added
// to kKeys, or fromJson will refuse the stored record.
Json CurrentRecoveryIntakeRecord::toJson() const {
  Json out = Json::object();
  out["version"] = 1;
  out["start_id"] = fields_.startId;
  out["verification_id"] = fields_.verificationId;
  out["request_id"] = fields_.requestId;
  if (fields_.intakeId) out["intake_id"] = *fields_.intakeId;
  if (fields_.reissueId) out["reissue_id"] = *fields_.reissueId;
  out["reissue_acknowledged"] = fields_.reissueAcknowledged;
  if (fields_.context) out["context"] = fields_.context->toJson();
  if (fields_.target) out["target"] = fields_.target->toJson();
  if (fields_.candidateOwnerKeyId) out["candidate_owner_key_id"] = *fields_.candidateOwnerKeyId;
  if (fields_.receipt) out["receipt"] = fields_.receipt->toJson();
  out["state"] = fields_.state;
  return out;
}

CurrentRecoveryIntakeRecord CurrentRecoveryIntakeRecord::fromJson(const Json& object) {
  requireVersionAndKeys(object);
  Fields f;
  f.startId = requireString(object, "start_id", kFieldsInvalid);
  f.verificationId = requireString(object, "verification_id", kFieldsInvalid);
  f.requestId = requireString(object, "request_id", kFieldsInvalid);
  f.intakeId = optionalString(object, "intake_id", kFieldsInvalid);
  f.reissueId = optionalString(object, "reissue_id", kFieldsInvalid);
  // A missing flag reads as false, although toJson always writes it.
  f.reissueAcknowledged = optionalBool(object, "reissue_acknowledged", kFieldsInvalid).value_or(false);
  f.candidateOwnerKeyId = optionalString(object, "candidate_owner_key_id", kFieldsInvalid);
  // Every stored record names its state; a record without one is damaged.
  f.state = requireString(object, "state", kFieldsInvalid);
  if (const Json* context = optionalObject(object, "context")) f.context = CurrentRecoveryContext::fromJson(*context);
  if (const Json* target = optionalObject(object, "target")) f.target = CurrentRecoveryTarget::fromLevel2Json(*target);
  if (const Json* receipt = optionalObject(object, "receipt")) f.receipt = CurrentRecoveryReceipt::fromJson(*receipt);
  return CurrentRecoveryIntakeRecord(std::move(f));
}

std::ostream& operator<<(std::ostream& out, const CurrentRecoveryIntakeRecord& record) {
  // The record holds no secret: the capability lives in the secure store.
  return out << writeJson(record.toJson());
}

}  // namespace zelvane
