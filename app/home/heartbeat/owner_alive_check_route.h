// The alive-check link: "/alive-check/<trigger id>?generation=<n>", where n is
// the owner release generation the link was issued for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QString>

namespace zelvane {

inline constexpr char kOwnerAliveCheckRouteInvalid[] = "Alive-check route is invalid.";
inline constexpr char kOwnerAliveCheckRouteGenerationInvalid[] =
    "Alive-check route generation must be a positive integer.";

struct OwnerAliveCheckRoute {
  // The second path segment, percent-decoded, not checked further here (the
  // API client encodes it as one path segment).
  std::string triggerId;
  std::int64_t generation = 0;

  bool operator==(const OwnerAliveCheckRoute&) const = default;
};

// Reads a route name (none counts as empty). The path, split at "/" with
// empty segments dropped, must be exactly "alive-check" and the trigger id,
// else FormatException "Alive-check route is invalid."; the "generation"
// query parameter must be canonical decimal digits of a value from 1 to
// 2^63 - 1 (no sign, blank, leading zero or other base), else
// FormatException "Alive-check route generation must be a positive integer.".
OwnerAliveCheckRoute ownerAliveCheckRouteFromName(const std::optional<QString>& routeName);

// A generation as the link carries it, or none.
std::optional<std::int64_t> parseOwnerAliveCheckGeneration(const QString& text);

}  // namespace zelvane
