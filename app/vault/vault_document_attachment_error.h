// The failures of a document attachment and the one sentence the owner reads
// for each: a file over the 25 MB limit, or any other reason the document
// could not be taken (empty, not a regular file, unreadable, changed while
// read). The details step and the asset form show the same texts.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "app/core/errors.h"

namespace zelvane {

inline constexpr char kAttachmentTooLargeCode[] = "encrypted_package_file_too_large";
inline constexpr char kAttachmentUploadFailedCode[] = "attachment_upload_failed";

// Its text form is the code itself.
class VaultDocumentAttachmentException : public ZelvaneException {
 public:
  explicit VaultDocumentAttachmentException(std::string code) : ZelvaneException(code), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// "File too large: Zelvane accepts up to 25 MB per asset." when the failure's
// text names the size limit's code, else "File upload error: select the
// document again and try again.", in the language of the code (English for
// any other language).
std::string localizedDocumentAttachmentError(std::string_view languageCode, std::string_view failureText);
// The same for a caught failure (its text form, or none for a failure that
// is not one of the app's).
std::string localizedDocumentAttachmentError(std::string_view languageCode, std::exception_ptr failure);

}  // namespace zelvane
