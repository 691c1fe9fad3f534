// Validation shared by every device enrolment record: the ticket and context,
// the enrolment request and receipt, the Key Authority completion payloads and
// the enrolment journal. Each failure is a FormatException with a fixed text;
// a text shown as name + " is invalid." names the field the caller passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/core/bytes.h"
#include "app/core/json.h"

namespace zelvane {

// The largest integer an enrolment record accepts (2^53 - 1): every value must
// survive a round trip through an IEEE double on the server side.
inline constexpr std::int64_t kDeviceEnrollmentMaxInteger = (std::int64_t{1} << 53) - 1;
// The longest base64url text the records decode (the encoding of 65538 bytes).
inline constexpr std::size_t kDeviceEnrollmentMaxBase64Length = 87384;

inline constexpr std::string_view kDeviceEnrollmentObjectInvalid = "Device enrollment object is invalid.";
inline constexpr std::string_view kDeviceEnrollmentUnexpectedFields = "Device enrollment contains unexpected fields.";

// The value when it is a JSON object; else "Device enrollment object is invalid.".
const Json& deviceEnrollmentObject(const Json& value);

// Succeeds when the object has exactly the listed members (as many members as
// keys, each one listed); else "Device enrollment contains unexpected fields.".
void deviceEnrollmentRequireKeys(const Json& object, std::span<const std::string_view> keys);

// The text when the value is an enrolment UUID (lower case, version digit 1-8,
// variant digit 8, 9, a or b); else name + " is invalid.".
std::string deviceEnrollmentRequireUuid(const Json& value, std::string_view name);

// The value when it is a JSON integer from 1 to 2^53 - 1 (5.0 is not one);
// else name + " is invalid.".
std::int64_t deviceEnrollmentPositiveInt(const Json& value, std::string_view name);

// The bytes of canonical unpadded base64url text of at most 87384 characters,
// of exactly `length` bytes when one is given; else name + " is invalid.".
Bytes deviceEnrollmentDecodeBase64(const Json& value, std::optional<std::size_t> length, std::string_view name);

// Unpadded base64url of the bytes.
std::string deviceEnrollmentBase64(ByteView bytes);

// Unpadded base64url of the SHA-256 of the bytes.
std::string deviceEnrollmentDigest(ByteView bytes);

// The canonical form {"kty","crv","x","y"} of a P-256 public key in JWK form,
// after checking the member set, the key type and curve, the coordinates'
// encoding and that the point lies on the curve.
Json deviceEnrollmentP256PublicJwk(const Json& jwk);

// The RFC 7638 thumbprint of a valid P-256 public JWK, as unpadded base64url.
std::string deviceEnrollmentP256Thumbprint(const Json& jwk);

// Reads UTF-8 JSON text received inside an enrolment record. A repeated
// member name is refused like any other wrong member set ("Device enrollment
// contains unexpected fields."); text that is no JSON at all, or not UTF-8,
// raises `invalidJsonMessage`.
Json deviceEnrollmentParseJson(std::string_view text, std::string_view invalidJsonMessage);

inline constexpr std::string_view kDeviceEnrollmentJsonInvalid = "Device enrollment JSON is invalid.";

// Whether the value is a JSON text equal to `expected`.
bool isJsonText(const Json& value, std::string_view expected);

// JSON equality by compact text: the same type and the same value, so the
// integer 1 and the float 1.0 differ (nlohmann's operator== would equate them).
bool sameDeviceEnrollmentJson(const Json& a, const Json& b);

}  // namespace zelvane
