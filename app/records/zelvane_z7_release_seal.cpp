/*
 * Reads a release seal from JSON and writes it back, refusing input that departs from the
 * contract. fromJsonText parses and hands over to fromJson, which checks the key set, then the
 * version, then each value, and returns a seal only when all of them pass. The state and delivery
 * tables serve both reading and writing, so the two directions cannot drift apart.
 */
#include "app/records/zelvane_z7_release_seal.h"

#include <array>
#include <string>
#include <utility>

#include "app/core/errors.h"
#include "app/records/record_hash.h"

namespace zelvane {
namespace {

const std::string kFieldsMessage = "Z7 release seal fields do not match the contract.";
const std::string kVersionMessage = "Z7 release seal version is not supported.";
const std::string kStateMessage = "Z7 release seal state is not supported.";
const std::string kDeliveryMessage = "Z7 release seal delivery is not supported.";

constexpr std::string_view kVersionKey = "version";
constexpr std::string_view kGenerationKey = "owner_release_generation";
constexpr std::string_view kStateKey = "state";
constexpr std::string_view kDeliveryKey = "delivery_if_triggered_now";
constexpr std::string_view kUnassignedKey = "unassigned_asset_count";

// A new enum member needs a pair here: without one, toWire returns an empty text for it and no
// wire word can produce it.
constexpr std::array<std::pair<ZelvaneZ7ReleaseSealState, std::string_view>, 4> kStates = {{
    {ZelvaneZ7ReleaseSealState::noPackages, "NO_PACKAGES"},
    {ZelvaneZ7ReleaseSealState::sealed, "SEALED"},
    {ZelvaneZ7ReleaseSealState::changesPending, "CHANGES_PENDING"},
    {ZelvaneZ7ReleaseSealState::blocked, "BLOCKED"},
}};

constexpr std::array<std::pair<ZelvaneZ7ReleaseDelivery, std::string_view>, 3> kDeliveries = {{
    {ZelvaneZ7ReleaseDelivery::current, "CURRENT"},
    {ZelvaneZ7ReleaseDelivery::lastSealed, "LAST_SEALED"},
    {ZelvaneZ7ReleaseDelivery::none, "NONE"},
}};

// Matches exactly, case included: "SEALED" is found, "sealed" is refused. A value that is not a
// string takes the same path to the exception.
template <typename Enum, std::size_t N>
Enum fromWire(const std::array<std::pair<Enum, std::string_view>, N>& table, const Json& value,
              const std::string& message) {
  // The type must be tested first, because get_ref throws the JSON library's own exception on
  // another type.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (const auto& [member, wire] : table) {
      if (wire == text) return member;
    }
  }
  throw FormatException(message);
}

// The returned views point at string literals, so they stay valid for the whole run.
template <typename Enum, std::size_t N>
std::string_view toWire(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) {
  for (const auto& [member, wire] : table) {
    if (member == value) return wire;
  }
  return {};
}

std::int64_t requireCount(const Json& object, std::string_view key) {
  // Built once so that a wrong type and a negative number give the same message, naming the key.
  const std::string message = "Z7 release seal field \"" + std::string(key) + "\" is invalid.";
  const std::int64_t value = requireIntegerValue(object.at(key), message);
  // Zero is a valid count; -1 is refused.
  if (value < 0) throw FormatException(message);
  return value;
}

}  // namespace

std::string_view wireValue(ZelvaneZ7ReleaseSealState state) { return toWire(kStates, state); }
std::string_view wireValue(ZelvaneZ7ReleaseDelivery delivery) { return toWire(kDeliveries, delivery); }

ZelvaneZ7ReleaseSealState zelvaneZ7ReleaseSealStateFromWireValue(const Json& value) {
  return fromWire(kStates, value, kStateMessage);
}

ZelvaneZ7ReleaseDelivery zelvaneZ7ReleaseDeliveryFromWireValue(const Json& value) {
  return fromWire(kDeliveries, value, kDeliveryMessage);
}

ZelvaneZ7ReleaseSeal ZelvaneZ7ReleaseSeal::fromJson(const Json& object) {
  // Must come before the at() calls, which rely on the five keys being present.
  requireExactKeys(object, {kVersionKey, kGenerationKey, kStateKey, kDeliveryKey, kUnassignedKey}, kFieldsMessage);
  const Json& version = object.at(kVersionKey);
  // The string test guards get_ref, so a numeric version gets the version message too.
  if (!version.is_string() || version.get_ref<const std::string&>() != kZelvaneZ7ReleaseSealVersion) {
    throw FormatException(kVersionMessage);
  }
  ZelvaneZ7ReleaseSeal seal;
  // Values are checked in this order, so with several bad ones the first decides the message.
  seal.ownerReleaseGeneration = requireCount(object, kGenerationKey);
  seal.state = zelvaneZ7ReleaseSealStateFromWireValue(object.at(kStateKey));
  seal.deliveryNow = zelvaneZ7ReleaseDeliveryFromWireValue(object.at(kDeliveryKey));
  seal.unassignedAssetCount = requireCount(object, kUnassignedKey);
  return seal;
}

ZelvaneZ7ReleaseSeal ZelvaneZ7ReleaseSeal::fromJsonText(std::string_view text) {
  return fromJson(parseJson(text, kFieldsMessage));
}

// Writes the same five keys that fromJson demands; the version comes from the constant, as the
// seal does not store the one it read.
Json ZelvaneZ7ReleaseSeal::toJson() const {
  Json object = Json::object();
  object[kVersionKey] = kZelvaneZ7ReleaseSealVersion;
  object[kGenerationKey] = ownerReleaseGeneration;
  object[kStateKey] = wireValue(state);
  object[kDeliveryKey] = wireValue(deliveryNow);
  object[kUnassignedKey] = unassignedAssetCount;
  return object;
}

}  // namespace zelvane

// Covers the four values that fromJson fills in.
std::size_t std::hash<zelvane::ZelvaneZ7ReleaseSeal>::operator()(
    const zelvane::ZelvaneZ7ReleaseSeal& value) const noexcept {
  return zelvane::RecordHasher()
      .add(value.ownerReleaseGeneration)
      .add(value.state)
      .add(value.deliveryNow)
      .add(value.unassignedAssetCount)
      .value();
}
