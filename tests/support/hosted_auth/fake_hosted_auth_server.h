// A stand-in for the hosted authentication service (Supabase Auth) in tests:
// a QHttpServer on 127.0.0.1 that checks each request as the service does
// (the "apikey" header, the bearer, the content type and the exact body
// members) and answers from its own state. It serves the password and
// refresh-token grants (a refresh token works once), sign-up, the user and
// its password, local sign-out, the recovery token, and TOTP enrolment (with
// a friendly-name conflict on demand), challenge, verification and removal.
// Verification checks an RFC 6238 code on the fake's clock and raises the
// session's "aal" to "aal2"; a verified factor is removed only with a session
// at "aal2" (else 422 "insufficient_aal"). Sign-up and password updates check the new
// password's strength as the service does when told to (a minimum length, a
// list of breached passwords) and refuse a weak one with 422 "weak_password"
// and its reason ("length" or "pwned").
//
// Its access tokens are JWT-shaped (HS256 under a key of its own) with the
// claims sub, email, session_id, aal, amr, iat and exp; they can be handed to
// FakeAppServer::addAccessToken through `onAccessTokenIssued`. Every answer
// is built from the fake's own literal lines.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/clock.h"

class QHttpServer;
class QHttpServerRequest;

namespace zelvane {

class FakeHostedAuthServer {
 public:
  struct ReceivedRequest {
    std::string method;
    std::string target;  // path and query as received (escapes of delimiters kept)
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::vector<std::string> headerNames() const;
    std::optional<std::string> header(std::string_view name) const;
  };

  static constexpr std::string_view kDefaultPublishableKey = "sb_publishable_fakeHostedAuthKey0123456789ABCDEFGHIJ";

  // Token times and TOTP steps come from `clock`, which must outlive the server.
  explicit FakeHostedAuthServer(const Clock& clock, std::string publishableKey = std::string(kDefaultPublishableKey));
  ~FakeHostedAuthServer();
  FakeHostedAuthServer(const FakeHostedAuthServer&) = delete;
  FakeHostedAuthServer& operator=(const FakeHostedAuthServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string baseUrl() const;
  const std::string& publishableKey() const { return publishableKey_; }

  // ---- State

  // A confirmed user; answers its id.
  std::string addUser(const std::string& email, const std::string& password);
  std::optional<std::string> passwordOf(const std::string& email) const;
  // A password-recovery token hash for the user, usable once.
  void addRecoveryTokenHash(const std::string& tokenHash, const std::string& email);
  // Sign-up answers the new user without a session (confirmation e-mail sent).
  void setSignUpConfirmationRequired(bool required) { signUpConfirmationRequired_ = required; }
  // The next `count` enrolments that name a friendly name are refused as name conflicts.
  void conflictNextNamedEnrollments(int count = 1) { conflictingNamedEnrollments_ = count; }
  // Whether enrolment answers carry "uri" (off: the client builds it).
  void setSendTotpUri(bool send) { sendTotpUri_ = send; }
  // Passwords shorter than `length` characters are refused as weak (reason
  // "length"); 0, the default, checks no length.
  void setMinimumPasswordLength(int length) { minimumPasswordLength_ = length; }
  // The password counts as found in a data breach (reason "pwned").
  void addBreachedPassword(const std::string& password) { breachedPasswords_.insert(password); }
  // Password grants of the user answer sessions at "aal2" (amr password and
  // totp), as a session that already carries the second factor would be.
  void answerPasswordGrantsAtAal2(const std::string& email) { aal2PasswordGrants_.insert(email); }
  // What sign-up received as "redirect_to", decoded.
  const std::vector<std::string>& signUpRedirects() const { return signUpRedirects_; }
  // Password updates (PUT /auth/v1/user with a well-formed body) received
  // from a live session, whether or not they changed the password.
  int passwordUpdateRequests() const { return passwordUpdateRequests_; }
  // Whether the access token is one the fake issued and has not revoked.
  bool isAccessTokenLive(const std::string& token) const;

  // Called with every access token issued, its user id and e-mail.
  std::function<void(const std::string& token, const std::string& userId, const std::string& email)>
      onAccessTokenIssued;

  const std::vector<ReceivedRequest>& requests() const { return requests_; }
  void clearRequests() { requests_.clear(); }

  // ---- TOTP

  // The RFC 6238 code (HMAC-SHA1, 30 s steps, `digits` digits) of the base32
  // secret at the given Unix time.
  static std::string totpCode(std::string_view base32Secret, std::int64_t unixSeconds, int digits = 6);

 private:
  using Json = nlohmann::ordered_json;
  struct Factor {
    std::string id;
    std::optional<std::string> friendlyName;
    std::string status;
    std::string secret;
  };
  struct User {
    std::string id;
    std::string email;
    std::string password;
    std::vector<Factor> factors;
  };
  struct Session {
    std::string userEmail;
    std::string sessionId;
    std::string aal;
    std::vector<Json> amr;
    bool revoked = false;
  };
  struct Challenge {
    std::string factorId;
    std::string userEmail;
    std::int64_t expiresAt = 0;
    bool used = false;
  };
  struct Answer {
    int status = 200;
    std::string body;  // empty: no body
  };

  Answer dispatch(const ReceivedRequest& request, const std::string& path, const std::string& query);
  std::optional<Answer> refuseHeaders(const ReceivedRequest& request, bool bearerIsKey, bool jsonBody,
                                      std::string* sessionTokenOut);
  std::optional<Json> bodyWithKeys(const ReceivedRequest& request, std::set<std::string> required,
                                   std::set<std::string> optional = {});
  Answer sessionAnswer(const std::string& email, const std::string& sessionId, const std::string& aal,
                       std::vector<Json> amr);
  Json userJson(const User& user) const;
  std::string issueAccessToken(const User& user, const std::string& sessionId, const std::string& aal,
                               const std::vector<Json>& amr);
  User* userByEmail(const std::string& email);
  const Session* liveSession(const std::string& accessToken) const;
  std::string nextId();
  std::int64_t nowSeconds() const;

  // The weak-password refusal of a new password, if the strength checks refuse it.
  std::optional<Answer> refuseWeakPassword(const std::string& password) const;

  static Answer error(int status, const std::string& code, const std::string& message);
  static Answer json(int status, const Json& body);

  const Clock& clock_;
  std::string publishableKey_;
  std::unique_ptr<QHttpServer> server_;
  std::uint16_t port_ = 0;
  std::map<std::string, User> users_;                              // by e-mail
  std::map<std::string, Session> accessTokens_;                    // token -> session
  std::map<std::string, std::pair<Session, bool>> refreshTokens_;  // token -> session, used
  std::map<std::string, std::string> recoveryTokenHashes_;         // hash -> e-mail
  std::map<std::string, Challenge> challenges_;
  std::vector<std::string> signUpRedirects_;
  bool signUpConfirmationRequired_ = false;
  int conflictingNamedEnrollments_ = 0;
  int passwordUpdateRequests_ = 0;
  bool sendTotpUri_ = false;
  int minimumPasswordLength_ = 0;
  std::set<std::string> breachedPasswords_;
  std::set<std::string> aal2PasswordGrants_;
  std::uint64_t counter_ = 0;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace zelvane
