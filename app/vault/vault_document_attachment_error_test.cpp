/*
 * Feeds exception pointers of several kinds through localizedDocumentAttachmentError and compares
 * the sentence the owner would read, then checks the text form of the exception itself.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/vault/vault_document_attachment_error.h"

namespace zelvane {
namespace {

TEST(VaultDocumentAttachmentError, NamesTheLimitOnlyForTheSizeFailure) {
  struct Case {
    std::exception_ptr failure;
    const char* language;
    const char* text;
  };
  // The cases cover the app's own exception with either code, standard exceptions with and without
  // the size code in their text, and a null pointer, which must not be rethrown.
  const Case cases[] = {
      {std::make_exception_ptr(VaultDocumentAttachmentException(kAttachmentTooLargeCode)), "en",
       "File too large: Zelvane accepts up to 25 MB per asset."},
      {std::make_exception_ptr(VaultDocumentAttachmentException(kAttachmentUploadFailedCode)), "en",
       "File upload error: select the document again and try again."},
      // A platform failure whose text carries the code is the size failure too.
      {std::make_exception_ptr(std::runtime_error("read refused: encrypted_package_file_too_large")), "en",
       "File too large: Zelvane accepts up to 25 MB per asset."},
      {std::make_exception_ptr(std::runtime_error("permission denied")), "en",
       "File upload error: select the document again and try again."},
      {std::exception_ptr(), "en", "File upload error: select the document again and try again."},
      {std::make_exception_ptr(VaultDocumentAttachmentException(kAttachmentTooLargeCode)), "it",
       "File troppo grande: Zelvane accetta fino a 25 MB per asset."},
      // A language without its own texts reads English.
      {std::make_exception_ptr(VaultDocumentAttachmentException(kAttachmentUploadFailedCode)), "nl",
       "File upload error: select the document again and try again."},
  };
  for (const Case& c : cases) {
    // The exception_ptr argument selects the overload that extracts the text, so both overloads
    // run in each case.
    EXPECT_EQ(localizedDocumentAttachmentError(c.language, c.failure), c.text) << c.language;
  }
  // The search for the code relies on text() carrying it unchanged, so a prefix added by the
  // exception class would show up here.
  EXPECT_EQ(VaultDocumentAttachmentException(kAttachmentUploadFailedCode).text(), "attachment_upload_failed");
}

}  // namespace
}  // namespace zelvane
