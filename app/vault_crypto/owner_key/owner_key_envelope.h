// The wrap v2 envelope of the owner key: "z7.kowner.v1." + base64url of a
// sixteen-key JSON object holding the XChaCha20-Poly1305 wrap of the 32-byte
// owner key, and the texts bound into it.
#pragma once

#include <string>
#include <string_view>

#include "app/core/bytes.h"
#include "app/core/json.h"
#include "app/vault_crypto/owner_key/owner_key_context.h"

namespace zelvane {

// The nine additional-data lines of the wrap, ending with a line feed.
std::string ownerKeyWrapAad(const OwnerKeyContext& context, std::string_view ownerKeyId);
// HKDF-SHA256 of the contribution salted with the live factor; info is the
// wrap label, a line feed and the additional data.
Bytes deriveOwnerKeyEncryptionKey(ByteView contribution, ByteView factor, std::string_view aad);
// The envelope's JSON object, checked for prefix, size (4096 bytes), key set
// and the fixed version, kind, algorithm and kdf; else "Owner key envelope is
// invalid.".
Json decodeOwnerKeyEnvelope(std::string_view envelope);
// The envelope's fields against the context; the first difference raises
// "Owner key envelope context does not match.".
void requireOwnerKeyEnvelopeContext(const Json& envelope, const OwnerKeyContext& context);

}  // namespace zelvane
