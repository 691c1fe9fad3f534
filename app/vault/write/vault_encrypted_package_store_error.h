// What the asset form makes of a failed package store: the one sentence the
// owner reads (whether the data stays on the device, is queued, waits for an
// unlock or was refused), whether the form may close because the upload is
// durably queued, and whether the server asks for identity verification
// first. The texts are held in eleven languages, English for any other.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace zelvane {

// The store error text of a failure: an EncryptedPackageStoreFailure is read
// by its stage and cause; any other failure counts as the cause of a failure
// at "store-encrypted-package".
std::string localizedStoreEncryptedPackageError(std::string_view languageCode, const std::exception_ptr& failure);

// The stage's name inside a sentence ("remote synchronization" for a stage
// that is none of the four).
std::string localizedStoreStageLabel(std::string_view languageCode, std::string_view stage);

// The operation sits in the outbox on the device and will be replayed: an
// EncryptedPackageStoreFailure of stage "flush-sync" whose cause is not the
// server's rejection. The form then closes with the error text as its
// pending-upload message; every other failure keeps it open.
bool isDurablyQueuedUpload(const std::exception_ptr& failure);

// The server refuses the write until the owner's identity is verified: the
// store failure's cause, or the failure itself, is a ZelvaneApiException with
// status 403 and message exactly "kyc approval required".
bool isKycApprovalRequiredRefusal(const std::exception_ptr& failure);

}  // namespace zelvane
