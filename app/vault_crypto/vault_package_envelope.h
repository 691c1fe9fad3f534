// The server envelope of a vault package from its encrypted draft: version 2,
// XChaCha20-Poly1305, the draft's key id and nonce unchanged, and the
// ciphertext with its 16-byte tag appended, in padded standard base64. The
// asset form's upload, the vault screen's edits and the check-in's
// re-encryption all send packages in this form.
#pragma once

#include <QCoroTask>

#include "app/api/packages/encrypted_package_envelope.h"
#include "app/records/offline/opaque_vault_payload.h"

namespace zelvane {

// ArgumentError("payload", "Encrypted package payload is not base64.") when
// the draft's ciphertext or tag does not decode.
EncryptedPackageEnvelope serverEnvelopeFromOpaquePayload(const OpaqueVaultPayload& payload);

// The same, on a worker from a megabyte of ciphertext on, so the UI
// thread's event loop keeps turning. The caller keeps `payload` alive and
// unchanged until the task ends.
QCoro::Task<EncryptedPackageEnvelope> serverEnvelopeFromOpaquePayloadOnWorker(const OpaqueVaultPayload& payload);

}  // namespace zelvane
