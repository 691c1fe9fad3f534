// Readers shared by the owner-key operation records: the purpose as the
// server may write it, the UTC microsecond timestamps of the resume answer
// and its SAFETY_HOLD readbacks, and the strict UTF-8 check of wrapper bytes.
#pragma once

#include <string>
#include <string_view>

#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/core/bytes.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane::api {

// The purpose of "purpose": the text lower-cased (ASCII) with every "_" as
// "-", so "LEGACY_CUTOVER" and "legacy-cutover" are the same purpose.
// FormatException "Unsupported Z7 owner-key operation purpose: <text>." otherwise.
ZelvaneZ7OwnerKeyOperationPurpose z7OwnerKeyOperationPurposeFromServerText(std::string_view text);

// The step-up policy or purpose text in the Key Authority's form: lower-cased
// (ASCII) with every "_" as "-" ("MFA_AAL2" gives "mfa-aal2").
std::string z7KeyAuthorityLowerKebab(std::string_view text);

// The member as a non-empty text of the shape
// ^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z$; else FormatException
// "API response field \"<key>\" must be a UTC microsecond timestamp.".
std::string requiredZ7TerminalTimestampText(const Json& object, std::string_view key);

// requiredZ7TerminalTimestampText, read as a UTC instant. A text of the right
// shape whose calendar fields do not exist (30 February, hour 24) fails with
// the same message: it is not a timestamp.
UtcInstant requiredZ7TerminalTimestamp(const Json& object, std::string_view key);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isStrictUtf8(ByteView bytes);

}  // namespace zelvane::api
