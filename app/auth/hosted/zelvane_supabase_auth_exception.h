// The two failures of the hosted-auth client: the service refused a request,
// or the build's hosted-auth configuration is missing or invalid.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/errors.h"

namespace zelvane {

// A non-success reply. The message is the service's own error text (never a
// credential: requests carry those only in headers and bodies, and the
// service's error texts are about the request, not its secrets).
// Text form: "ZelvaneSupabaseAuthException(<status>) <path>: <message>".
class ZelvaneSupabaseAuthException : public ZelvaneException {
 public:
  ZelvaneSupabaseAuthException(int statusCode, std::string message, std::string path,
                               std::optional<std::string> code = std::nullopt,
                               std::vector<std::string> weakPasswordReasons = {});

  int statusCode() const { return statusCode_; }
  const std::string& message() const { return message_; }
  // The operation path, without the base path and the query.
  const std::string& path() const { return path_; }
  const std::optional<std::string>& code() const { return code_; }
  // Lower-case, trimmed, without empty entries or repeats.
  const std::vector<std::string>& weakPasswordReasons() const { return weakPasswordReasons_; }

  // The code is "weak_password".
  bool isWeakPassword() const;
  // A weak password whose reasons contain "pwned".
  bool isLeakedPassword() const;
  // A 422 on "/auth/v1/factors" whose lower-cased message speaks of the
  // friendly name ("friendly name", "friendly_name" or "mfa_factor_name_conflict").
  bool isMfaFactorFriendlyNameConflict() const;

 private:
  int statusCode_;
  std::string message_;
  std::string path_;
  std::optional<std::string> code_;
  std::vector<std::string> weakPasswordReasons_;
};

// Text form: "ZelvaneSupabaseAuthConfigurationException: <message>".
class ZelvaneSupabaseAuthConfigurationException : public ZelvaneException {
 public:
  explicit ZelvaneSupabaseAuthConfigurationException(std::string message);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace zelvane
