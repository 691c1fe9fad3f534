// A file could not be written, read or checked.
#pragma once

#include <string>

#include "app/core/errors.h"

namespace zelvane {

// Text form: "FileSystemException: <message>, path = '<path>'".
class FileSystemException : public ZelvaneException {
 public:
  FileSystemException(std::string message, std::string path)
      : ZelvaneException("FileSystemException: " + message + ", path = '" + path + "'"),
        message_(std::move(message)),
        path_(std::move(path)) {}
  const std::string& message() const { return message_; }
  const std::string& path() const { return path_; }

 private:
  std::string message_;
  std::string path_;
};

}  // namespace zelvane
