// The opaque payload a server package receipt carries, as the device stores
// and opens it: the envelope's texts with the ciphertext split from its
// 16-byte tag, and the envelope version one lower (server version 2 is
// payload version 1).
#pragma once

#include <optional>

#include "app/api/packages/encrypted_package_receipt.h"
#include "app/records/offline/opaque_vault_payload.h"

namespace zelvane {

// None when the version or any of the four texts is missing or blank, or the
// ciphertext decodes to 16 bytes or fewer; the payload constructor's own
// ArgumentError passes on.
std::optional<OpaqueVaultPayload> toOpaqueVaultPayloadOrNull(const EncryptedPackageReceipt& receipt);

// The same payload, taking the receipt's ciphertext text (the receipt holds
// none afterwards, whatever the answer): the text becomes the body's text when
// it is in the form the server writes, else it goes as soon as it is decoded,
// before the body's text is written, so that two texts of tens of megabytes
// are never held at once.
std::optional<OpaqueVaultPayload> takeOpaqueVaultPayloadOrNull(EncryptedPackageReceipt& receipt);

}  // namespace zelvane
