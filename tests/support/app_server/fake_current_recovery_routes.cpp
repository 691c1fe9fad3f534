/*
 * Plays the recovery service of the app's server in tests: it registers POST handlers on the fake
 * app server and keeps intakes, nonces, claim links and claims in memory. Each request goes
 * through `serve`, which logs it and applies a scripted fault, then `answerOf` and `handle`, which
 * pick an unsigned handler or pass the raw request to `handleSigned`. A recovery moves through
 * start, verify, prepare and the signed request, and each step needs what the one before stored.
 * The prepared target's Ed25519 key then checks the signed calls, each under a nonce that can be
 * spent once. A claim of such a recovery also needs the grace state and a claim link, which
 * `enterGrace` sets up.
 */
#include "tests/support/app_server/fake_current_recovery_routes.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/core/uuid.h"

namespace zelvane {
namespace {

using Route = FakeCurrentRecoveryRoutes::Route;

// One path segment, captured raw. In the patterns below it is the first group, so `captures[0]` is
// the intake id or the trigger id.
constexpr char kSegment[] = "([^/]+)";
// Compared as a whole string in `handleSigned`, so "application/json" without the charset gets
// 415.
constexpr char kJsonContentType[] = "application/json; charset=utf-8";
// Used both to admit the query and to write the query line of the signing input, so the two cannot
// drift apart.
constexpr char kRestartQuery[] = "view=level2_restart";
// How far the clock may lie before a nonce's issue time. A nonce issued at 1000 is accepted from
// 970 on.
constexpr std::int64_t kIssuedAtSkewSeconds = 30;

// State name and whether it is terminal, meaning that the intake takes no further steps.
// `setState` refuses a name that is not listed here. The array size has to grow with the list.
constexpr std::array<std::pair<std::string_view, bool>, 14> kStates = {{
    {"PENDING_EMAIL", false},
    {"EMAIL_VERIFIED", false},
    {"TARGET_PREPARED", false},
    {"RECOVERY_REQUESTED", false},
    {"RECOVERY_GRACE", false},
    {"RECOVERY_RELEASED", false},
    {"REKEY_GRACE", false},
    {"WITHDRAWN", true},
    {"EXPIRED", true},
    {"STALE", true},
    {"PURGED", true},
    {"RECOVERY_CANCELLED", true},
    {"RECOVERY_SUPERSEDED_BY_DEATH", true},
    {"COMPLETED", true},
}};

// The match is exact, upper case and underscores included.
bool knownState(const std::string& state) {
  return std::any_of(kStates.begin(), kStates.end(), [&](const auto& entry) { return entry.first == state; });
}

// A name that is not in the table counts as not terminal.
bool terminal(const std::string& state) {
  for (const auto& [name, isTerminal] : kStates) {
    if (name == state) return isTerminal;
  }
  return false;
}

// The text form of the digests compared and signed here: 32 bytes become 43 characters. It hashes
// exactly the bytes it gets, so callers must agree whether they pass encoded text or decoded
// bytes. Resume handles are hashed as text, public keys as decoded bytes.
std::string digestOf(ByteView bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }

// Drawn from the system's random source, so ids differ from run to run and a test has to read them
// back.
std::string newId() {
  SystemSecureRandom random;
  return generateUuidV4(random);
}

// `count` is in bytes, not characters: 32 gives a text of 43 characters, which passes
// `isEncodedBytes(value, 32)`.
std::string randomText(std::size_t count) {
  SystemSecureRandom random;
  return base64UrlEncodeUnpadded(random.bytes(count));
}

std::string iso(std::int64_t seconds) { return formatIso8601Utc(UtcInstant::fromSeconds(seconds)); }

// The text member `key`, or "" when it is missing or no text.
std::string text(const Json& object, const char* key) {
  // A value that is no object also reads as "", so handlers can read members before they check the
  // shape of the body.
  if (!object.is_object()) return "";
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// Exactly these keys: the sizes are equal and each key is present, so an extra member makes it
// false. This holds as long as `keys` has no duplicates.
bool hasKeys(const Json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](const char* key) { return object.contains(key); });
}

// True when the text decodes to exactly `size` bytes. Text that does not decode, "" for a missing
// member included when `size` is not 0, gives false.
bool isEncodedBytes(const std::string& value, std::size_t size) {
  std::optional<Bytes> bytes = base64UrlDecodeCanonical(value);
  return bytes && bytes->size() == size;
}

// A target in its five-key form, as this server accepts one.
bool validTarget(const Json& target) {
  // Comes first because the `at` calls below throw on a missing key.
  if (!hasKeys(target, {"target_device_id", "target_client_install_id", "candidate_generation",
                        "target_signing_public_key", "target_sealing_public_jwk"})) {
    return false;
  }
  const Json& generation = target.at("candidate_generation");
  const Json& jwk = target.at("target_sealing_public_jwk");
  // The integer check stands before `get`, and the key set of the JWK before its members. An
  // Ed25519 public key and each P-256 coordinate take 32 bytes. Exactly four JWK members are
  // allowed, so one that also carries "d" is refused.
  return isCanonicalUuid(text(target, "target_device_id")) &&
         isCanonicalUuid(text(target, "target_client_install_id")) && generation.is_number_integer() &&
         generation.get<std::int64_t>() > 0 && isEncodedBytes(text(target, "target_signing_public_key"), 32) &&
         hasKeys(jwk, {"crv", "kty", "x", "y"}) && text(jwk, "crv") == "P-256" && text(jwk, "kty") == "EC" &&
         isEncodedBytes(text(jwk, "x"), 32) && isEncodedBytes(text(jwk, "y"), 32);
}

// Both targets must have passed `validTarget`, since `at` throws on a missing member. "crv" and
// "kty" are not compared because `validTarget` admits one value for each. The order of the members
// in the JSON plays no part.
bool sameTarget(const Json& a, const Json& b) {
  for (const char* key : {"target_device_id", "target_client_install_id", "target_signing_public_key"}) {
    if (text(a, key) != text(b, key)) return false;
  }
  // Compared as JSON numbers, after the text members, because `text` would read a number as "" on
  // both sides and find them equal.
  if (a.at("candidate_generation") != b.at("candidate_generation")) return false;
  const Json& x = a.at("target_sealing_public_jwk");
  const Json& y = b.at("target_sealing_public_jwk");
  return text(x, "x") == text(y, "x") && text(x, "y") == text(y, "y");
}

std::string signingKeyDigest(const Json& target) {
  // Hashes the 32 decoded key bytes, not their base64url text. A key that does not decode would
  // give the digest of empty input, but `validTarget` keeps such a target from being stored.
  return digestOf(base64UrlDecodeCanonical(text(target, "target_signing_public_key")).value_or(Bytes{}));
}

// RFC 7638: the JWK's required members in lexical order, no white space.
std::string sealingKeyThumbprint(const Json& target) {
  const Json& jwk = target.at("target_sealing_public_jwk");
  // Written by hand because the digest depends on each byte: the client's own member order or
  // white space would change it. The coordinates need no escaping, as base64url has no quotes or
  // backslashes.
  const std::string input =
      "{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"" + text(jwk, "x") + "\",\"y\":\"" + text(jwk, "y") + "\"}";
  return digestOf(bytesOf(input));
}

// The five keys followed by the device generation and both digests.
Json receiptTarget(const Json& target) {
  Json out = Json::object();
  for (const char* key : {"target_device_id", "target_client_install_id", "candidate_generation",
                          "target_signing_public_key", "target_sealing_public_jwk"}) {
    out[key] = target.at(key);
  }
  // The same fixed generation as the "target-device-generation:1" line of both signing inputs.
  // Change all three together.
  out["target_device_generation"] = 1;
  out["target_signing_key_sha256"] = signingKeyDigest(target);
  out["target_sealing_key_sha256"] = sealingKeyThumbprint(target);
  return out;
}

// None for text that does not parse and for JSON that is no object, such as an array or a number.
// Handlers can therefore use `contains` and `size` as on an object.
std::optional<Json> jsonBody(const LoopbackHttpRequest& request) {
  std::optional<Json> body = tryParseJson(textOf(request.body));
  if (!body || !body->is_object()) return std::nullopt;
  return body;
}

// The raw text after the first question mark, not decoded. A target that ends in a bare "?" reads
// as having no query.
std::string queryOf(const LoopbackHttpRequest& request) {
  const std::size_t question = request.target.find('?');
  return question == std::string::npos ? std::string() : request.target.substr(question + 1);
}

// Any input that does not decode or has the wrong length makes this false. The lengths, 32 for the
// key and 64 for the signature, are checked before the verifier sees the bytes.
bool verifies(const std::string& publicKey, const std::string& input, const std::string& signature) {
  std::optional<Bytes> key = base64UrlDecodeCanonical(publicKey);
  std::optional<Bytes> bytes = base64UrlDecodeCanonical(signature);
  return key && key->size() == 32 && bytes && bytes->size() == 64 && ed25519Verify(*key, bytesOf(input), *bytes);
}

// The answer as it would go out, then the connection closes half-way
// through the body: the client never holds a complete answer.
LoopbackHttpResponse dropped(LoopbackHttpResponse response) {
  // Taken before the cut, so that the header announces the full length: a body of 101 bytes is
  // announced as 101 and sent as 50.
  const std::size_t full = response.body.size();
  response.headers.emplace_back("Content-Length", std::to_string(full));
  response.body.resize(full / 2);
  response.closeAfterAnswer = true;
  return response;
}

}  // namespace

std::string recoveryRouteEmail(const std::string& email) {
  std::size_t first = 0;
  std::size_t last = email.size();
  while (first < last && std::isspace(static_cast<unsigned char>(email[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(email[last - 1]))) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    // The cast to unsigned char is needed: `tolower` and `isspace` are undefined for negative
    // values, which a plain char holds for non-ASCII bytes on many platforms.
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(email[i]))));
  }
  return out;
}

// These names begin the entries of `refusals_`, so a change here changes the text a test sees
// there.
std::string_view FakeCurrentRecoveryRoutes::nameOf(Route route) {
  switch (route) {
    case Route::start:
      return "start";
    case Route::reissue:
      return "reissue";
    case Route::verify:
      return "verify";
    case Route::prepare:
      return "prepare";
    case Route::request:
      return "request";
    case Route::challenge:
      return "challenge";
    case Route::progress:
      return "progress";
    case Route::withdraw:
      return "withdraw";
    case Route::preflight:
      return "preflight";
    case Route::claimStart:
      return "claimStart";
    case Route::pinnedClaimStart:
      return "pinnedClaimStart";
  }
  return "unknown";
}

FakeCurrentRecoveryRoutes::FakeCurrentRecoveryRoutes(FakeAppServer& server, const Clock& clock)
    : server_(server), clock_(clock) {
  // The handlers registered here capture `this`. The object must stay alive, at the same address,
  // for as long as the server may still answer a request on these paths.
  install();
}

// ---------------------------------------------------------------------------
// Test controls

void FakeCurrentRecoveryRoutes::addAccount(const std::string& email, const std::string& userId,
                                           std::int64_t currentAuthorityGeneration) {
  // A second call for the same address replaces the account. An intake that has already begun
  // keeps the user id it copied in `start`, while the generation is read at its first
  // verification. A generation changed between the two therefore takes effect, but a changed user
  // id makes `verify` answer 409.
  accounts_[recoveryRouteEmail(email)] = Account{userId, currentAuthorityGeneration};
}

// Expects an address already in the form of `recoveryRouteEmail`. Accounts added by hand win over
// the `accountLookup` hook, which is asked when there is none.
std::optional<FakeCurrentRecoveryRoutes::Account> FakeCurrentRecoveryRoutes::accountOf(const std::string& email) const {
  if (auto found = accounts_.find(email); found != accounts_.end()) return found->second;
  if (accountLookup) return accountLookup(email);
  return std::nullopt;
}

// Ids in the order the intakes were created, which `intakeOrder_` keeps. The argument may be in
// any spelling that normalizes to the stored address.
std::vector<std::string> FakeCurrentRecoveryRoutes::intakesOf(const std::string& email) const {
  const std::string normalized = recoveryRouteEmail(email);
  std::vector<std::string> out;
  for (const std::string& id : intakeOrder_) {
    // `at` finds each id because `start` fills both containers and nothing here erases an intake.
    if (intakes_.at(id).email == normalized) out.push_back(id);
  }
  return out;
}

const FakeCurrentRecoveryRoutes::Intake* FakeCurrentRecoveryRoutes::intake(const std::string& intakeId) const {
  auto found = intakes_.find(intakeId);
  return found == intakes_.end() ? nullptr : &found->second;
}

std::optional<std::string> FakeCurrentRecoveryRoutes::lastIntakeId() const { return lastIntakeId_; }

// The latest proof: a reissue replaces the one before. It throws for an unknown intake and also
// for an intake whose address has no account, since `mailProof` draws nothing for those.
std::string FakeCurrentRecoveryRoutes::emailProof(const std::string& intakeId) const {
  const Intake* found = intake(intakeId);
  if (found == nullptr || !found->emailProof) throw StateError("No recovery e-mail proof was mailed for this intake.");
  return *found->emailProof;
}

// Sets the state alone, without the data that goes with it. An intake put into "RECOVERY_GRACE"
// this way has no receipt and no claim link, so use `enterGrace` when a claim should follow.
void FakeCurrentRecoveryRoutes::setState(const std::string& intakeId, const std::string& state) {
  if (!knownState(state)) throw StateError("Unknown recovery state " + state + ".");
  requireIntake(intakeId).state = state;
}

void FakeCurrentRecoveryRoutes::enterGrace(const std::string& intakeId) {
  Intake& found = requireIntake(intakeId);
  // A receipt also means that the trigger id read below is set, because the nonce of a request
  // comes from `prepare`, which refuses an intake without one.
  if (!found.receipt) throw StateError("A recovery without a request has no grace period.");
  found.state = "RECOVERY_GRACE";
  const std::string& triggerId = *found.reservedTriggerId;
  // A link made by an earlier call or given to `setClaimLink` stays as it is, and `onClaimLink`
  // does not run for it.
  if (claimLinks_.contains(triggerId)) return;
  ClaimLink link;
  link.token = randomText(32);
  // Stored before the callback runs, so the callback can already look the link up or make a claim
  // with it.
  claimLinks_[triggerId] = link;
  if (onClaimLink) onClaimLink(found.email, triggerId, link);
}

// Times are seconds since the epoch. The view shows up in a progress answer when the client asks
// for it, the state is "RECOVERY_GRACE" and no KYC outcome is set. While it is set,
// `pinnedClaimStart` refuses the claim.
void FakeCurrentRecoveryRoutes::setRestartView(const std::string& intakeId, std::int64_t maturesAt,
                                               std::optional<std::int64_t> checkInDueAt) {
  requireIntake(intakeId).restart = Intake::Restart{maturesAt, checkInDueAt};
}

// Makes a recovery in its grace state claimable again and takes the restart withdrawal away.
void FakeCurrentRecoveryRoutes::clearRestartView(const std::string& intakeId) {
  requireIntake(intakeId).restart.reset();
}

// While an outcome is set, progress shows it instead of the restart view and a restart withdrawal
// is refused. Pass none to remove it.
void FakeCurrentRecoveryRoutes::setKycOutcome(const std::string& intakeId, std::optional<std::string> wire) {
  requireIntake(intakeId).kycOutcome = std::move(wire);
}

// Replaces any link of the trigger and does not call `onClaimLink`. Set before `enterGrace`, it is
// the link that stays.
void FakeCurrentRecoveryRoutes::setClaimLink(const std::string& triggerId, ClaimLink link) {
  claimLinks_[triggerId] = std::move(link);
}

std::optional<FakeCurrentRecoveryRoutes::ClaimLink> FakeCurrentRecoveryRoutes::claimLink(
    const std::string& triggerId) const {
  auto found = claimLinks_.find(triggerId);
  if (found == claimLinks_.end()) return std::nullopt;
  return found->second;
}

// For a trigger that no intake reserved, which `publicClaimStart` serves. A claim must then name
// the next generation: with `currentGeneration` 5 its target has to say 6.
void FakeCurrentRecoveryRoutes::addLevel2Trigger(const std::string& triggerId, const std::string& userId,
                                                 std::int64_t currentGeneration) {
  level2Triggers_[triggerId] = Level2Trigger{userId, currentGeneration};
}

std::optional<Json> FakeCurrentRecoveryRoutes::claimSession(const std::string& triggerId) const {
  auto found = claims_.find(triggerId);
  if (found == claims_.end()) return std::nullopt;
  // Each entry is a pair of the claimed target and the answer body. This is the body as first
  // made, before any change by `editAnswer`.
  return found->second.second;
}

// Calls are counted from 1 for each route. A second fault for the same route and call replaces the
// first.
void FakeCurrentRecoveryRoutes::script(Route route, int call, Fault fault) {
  faults_[{route, call}] = std::move(fault);
}

void FakeCurrentRecoveryRoutes::scriptNext(Route route, Fault fault) {
  // With two requests seen so far this scripts call 3. Two calls in a row, with no request between
  // them, name the same call, so the later fault wins.
  script(route, count(route) + 1, std::move(fault));
}

// Counts each request that reached the route, those refused or hit by a fault included, because
// `serve` logs before it does anything else.
int FakeCurrentRecoveryRoutes::count(Route route) const {
  auto found = requests_.find(route);
  return found == requests_.end() ? 0 : static_cast<int>(found->second.size());
}

const std::vector<LoopbackHttpRequest>& FakeCurrentRecoveryRoutes::requests(Route route) const {
  // Static, so that the returned reference stays valid for a route that has had no request.
  static const std::vector<LoopbackHttpRequest> kNone;
  auto found = requests_.find(route);
  return found == requests_.end() ? kNone : found->second;
}

std::vector<Json> FakeCurrentRecoveryRoutes::bodies(Route route) const {
  std::vector<Json> out;
  for (const LoopbackHttpRequest& request : requests(route)) {
    // A body that is empty or does not parse becomes a null value rather than being left out, so
    // the indexes match those of `requests(route)`.
    out.push_back(request.body.empty() ? Json() : tryParseJson(textOf(request.body)).value_or(Json()));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Dispatch

void FakeCurrentRecoveryRoutes::install() {
  using Access = FakeAppServer::Access;
  const std::string intakes = "/v1/recovery-intakes/";
  const std::string intake = intakes + kSegment;
  const std::string trigger = std::string("/v1/recovery-requests/") + kSegment;
  const auto add = [this](const std::string& pattern, Route route) {
    // The routes are open to the app server, so it makes no session or proof check for them. This
    // class does its own checks. `route` is captured by value because the handler outlives this
    // function.
    server_.route("POST", pattern, Access::open,
                  [this, route](const FakeAppServerRequest& request) { return serve(route, request); });
  };
  add(intake + "/email/verify", Route::verify);
  add(intake + "/target/prepare", Route::prepare);
  add(intake + "/request", Route::request);
  add(intake + "/action/challenge", Route::challenge);
  add(intake + "/progress", Route::progress);
  add(intake + "/withdraw", Route::withdraw);
  add(trigger + "/claim/preflight", Route::preflight);
  // One path for both claim starts: the signed one carries the recovery signature.
  server_.route("POST", trigger + "/claim/start", Access::open, [this](const FakeAppServerRequest& request) {
    // The presence of the header decides, not its validity. A malformed signature thus counts as a
    // pinned claim and gets 401 from `handleSigned`, and the two kinds have separate call counts.
    const bool signed_ = request.http.header("x-zelvane-recovery-signature").has_value();
    return serve(signed_ ? Route::pinnedClaimStart : Route::claimStart, request);
  });
  // After the intake patterns, so that these two literal paths win.
  add(intakes + "start", Route::start);
  add(intakes + "email/reissue", Route::reissue);
}

LoopbackHttpResponse FakeCurrentRecoveryRoutes::serve(Route route, const FakeAppServerRequest& request) {
  // Logged before the count is taken, so the first request is call 1, the number that `script`
  // uses.
  requests_[route].push_back(request.http);
  const int call = count(route);
  // Runs before the fault is looked up and before any handler, so the hook can still script this
  // very call or change the state it will meet.
  if (onRequest) onRequest(route, request.http);
  auto scripted = faults_.find({route, call});
  if (scripted == faults_.end()) return answerOf(route, request);
  // A copy, so a hook that scripts this call anew while the answer is made does not change the
  // fault in use.
  const Fault fault = scripted->second;
  switch (fault.kind) {
    // No handler runs, so nothing is stored or spent, yet the refusal is noted in the same form as
    // a real one.
    case Fault::Kind::refused:
      refusals_.push_back(std::string(nameOf(route)) + " " + std::to_string(fault.status) + " " +
                          text(fault.body, "error"));
      return FakeAppServer::json(fault.status, fault.body);
    // The handler's effects stay while the client gets half an answer. This is the case in which a
    // client has to resend and meet the idempotency rules below.
    case Fault::Kind::lostAfterActing:
      return dropped(answerOf(route, request));
    // The client waits just as in the next case, but here the intake is left untouched.
    case Fault::Kind::heldBeforeActing:
      return LoopbackHttpResponse::stalled();
    // The answer is made for its effects and then thrown away.
    case Fault::Kind::heldAfterActing:
      answerOf(route, request);
      return LoopbackHttpResponse::stalled();
  }
  // A fault kind that has no case above is answered as if nothing were scripted.
  return answerOf(route, request);
}

LoopbackHttpResponse FakeCurrentRecoveryRoutes::answerOf(Route route, const FakeAppServerRequest& request) {
  LoopbackHttpResponse response = handle(route, request);
  // Refusals are passed on unedited. A success is edited in a parsed copy, so receipts, claims and
  // the kept answer of a withdrawal hold the body as the handler made it.
  if (!editAnswer || response.statusCode < 200 || response.statusCode > 299) return response;
  std::optional<Json> body = tryParseJson(textOf(response.body));
  if (!body) return response;
  editAnswer(route, *body);
  return FakeAppServer::json(response.statusCode, *body);
}

LoopbackHttpResponse FakeCurrentRecoveryRoutes::handle(Route route, const FakeAppServerRequest& request) {
  const LoopbackHttpRequest& http = request.http;
  // Only the progress takes a query, and only the restart view.
  const std::string query = queryOf(http);
  // The text must match exactly: the restart view on another route, or the same query with one
  // more parameter, gets 400.
  if (!query.empty() && (route != Route::progress || query != kRestartQuery)) {
    return refuse(route, 400, "invalid_query");
  }
  // A withdrawal has two forms and its signature header picks one. The other three are signed
  // calls even when the header is missing, and are then refused in `handleSigned`.
  const bool signedRoute = route == Route::request || route == Route::progress || route == Route::pinnedClaimStart ||
                           (route == Route::withdraw && http.header("x-zelvane-recovery-signature").has_value());
  if (signedRoute) return handleSigned(route, request);

  // The signed calls have left by now, because they compare and hash the raw bytes of the body and
  // parse it themselves.
  const std::optional<Json> body = jsonBody(http);
  if (!body) return refuse(route, 400, "invalid_request");
  // Empty for start and reissue, whose patterns have no group.
  const std::string capture = request.captures.empty() ? std::string() : request.captures[0];
  switch (route) {
    case Route::start:
      return start(*body);
    case Route::reissue:
      return reissue(*body);
    case Route::verify:
      return verify(capture, *body);
    case Route::prepare:
      return prepare(capture, *body);
    case Route::challenge:
      return actionChallenge(capture, *body);
    case Route::withdraw:
      return unsignedWithdraw(capture, *body);
    case Route::preflight:
      return preflight(capture, *body);
    case Route::claimStart:
      return publicClaimStart(capture, http, *body);
    default:
      break;
  }
  // Reached by a route that has no unsigned handler. The signed ones returned above, so this
  // guards a route added without a case.
  return refuse(route, 404, "not_found");
}

// The way a handler here refuses: it leaves a line such as "verify 403 email_proof_invalid" for
// the test, then gives the client the same status and error.
LoopbackHttpResponse FakeCurrentRecoveryRoutes::refuse(Route route, int status, const std::string& error) {
  refusals_.push_back(std::string(nameOf(route)) + " " + std::to_string(status) + " " + error);
  return FakeAppServer::error(status, error);
}

// For handlers, which turn null into a 404 answer. The test controls use `requireIntake`, which
// throws instead.
FakeCurrentRecoveryRoutes::Intake* FakeCurrentRecoveryRoutes::findIntake(const std::string& intakeId) {
  auto found = intakes_.find(intakeId);
  return found == intakes_.end() ? nullptr : &found->second;
}

FakeCurrentRecoveryRoutes::Intake& FakeCurrentRecoveryRoutes::requireIntake(const std::string& intakeId) {
  Intake* found = findIntake(intakeId);
  if (found == nullptr) throw StateError("Unknown recovery intake " + intakeId + ".");
  return *found;
}

FakeCurrentRecoveryRoutes::Intake* FakeCurrentRecoveryRoutes::intakeOfTrigger(const std::string& triggerId) {
  for (auto& [id, candidate] : intakes_) {
    // An intake not yet verified has no trigger id, and an empty optional equals no string, so it
    // cannot match.
    if (candidate.reservedTriggerId == triggerId) return &candidate;
  }
  return nullptr;
}

void FakeCurrentRecoveryRoutes::mailProof(Intake& intake) {
  // An address without an account gets no mail, while `start` and `reissue` still answer 202. The
  // answer does not tell the client whether the account exists.
  if (!intake.userId) return;
  // Replaces the proof before it. An earlier proof that was not used yet now gets 403 from
  // `verify`.
  intake.emailProof = randomText(32);
  if (onEmailProof) onEmailProof(intake.email, intake.intakeId, *intake.emailProof);
}

// Needs a verified intake, since the user id and the trigger id are dereferenced. `verify` calls
// it once both are set, and `progress` once there is a target, which implies them.
Json FakeCurrentRecoveryRoutes::context(const Intake& intake) const {
  Json out = Json::object();
  out["user_id"] = *intake.userId;
  out["reserved_trigger_id"] = *intake.reservedTriggerId;
  out["current_authority_generation"] = intake.currentAuthorityGeneration;
  out["candidate_generation"] = intake.candidateGeneration;
  out["preparation_expires_at"] = iso(intake.preparationExpiresAt);
  return out;
}

Json FakeCurrentRecoveryRoutes::receiptJson(const Intake& intake) const {
  Json out = *intake.receipt;
  // The stored receipt keeps the state it was made with, so the current one is written over it in
  // each answer.
  out["state"] = intake.state;
  return out;
}

// The caller fills in the intake, the action and what binds the body; the secret and the times are
// set here. With a lifetime of 300, a nonce issued at 1000 expires at 1300. Entries are not erased
// here, so a spent nonce is still found and refused as used.
std::string FakeCurrentRecoveryRoutes::issueNonce(Nonce nonce) {
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  nonce.nonce = randomText(32);
  nonce.issuedAt = now;
  nonce.expiresAt = now + challengeLifetimeSeconds;
  const std::string nonceId = newId();
  nonces_[nonceId] = std::move(nonce);
  return nonceId;
}

// The times are plain numbers of seconds, the same numbers that go into the signing input, unlike
// the ISO texts of the other answers. `at` throws for an id that was not issued.
Json FakeCurrentRecoveryRoutes::challengeJson(const std::string& nonceId) const {
  const Nonce& nonce = nonces_.at(nonceId);
  Json out = Json::object();
  out["nonce_id"] = nonceId;
  out["nonce"] = nonce.nonce;
  out["issued_at"] = nonce.issuedAt;
  out["expires_at"] = nonce.expiresAt;
  return out;
}

// ---------------------------------------------------------------------------
// Intake, mail and verification

LoopbackHttpResponse FakeCurrentRecoveryRoutes::start(const Json& body) {
  const std::string email = recoveryRouteEmail(text(body, "email"));
  const std::string startKey = text(body, "start_idempotency_key");
  const std::string handle = text(body, "resume_handle");
  // The values read above are "" when missing or no text, and the checks on them fail then. No
  // state has changed yet at this point.
  if (!hasKeys(body, {"email", "start_idempotency_key", "resume_handle"}) || email.empty() ||
      !isCanonicalUuid(startKey) || !isEncodedBytes(handle, 32)) {
    return refuse(Route::start, 400, "invalid_request");
  }
  // The intake keeps this digest of the handle's text, and later calls prove that they hold the
  // handle by matching it.
  const std::string capability = digestOf(bytesOf(handle));
  Json accepted = Json::object();
  accepted["accepted"] = true;
  // A resend of the same start gets the same intake id and no second mail. The same key with
  // another address or handle gets 409.
  for (auto& [id, existing] : intakes_) {
    if (existing.startKey != startKey) continue;
    // Compares the digest kept from the start, not the current one, because `verify` may replace
    // the current one and a late resend must still match.
    if (existing.email != email || existing.startCapabilitySha256 != capability) {
      return refuse(Route::start, 409, "idempotency_key_reused");
    }
    accepted["intake_id"] = id;
    return FakeAppServer::json(202, accepted);
  }
  Intake created;
  created.intakeId = newId();
  created.email = email;
  created.startKey = startKey;
  created.capabilitySha256 = capability;
  created.startCapabilitySha256 = capability;
  // The intake is made even without an account. It then has no user id, gets no proof, and cannot
  // pass `verify`.
  if (std::optional<Account> account = accountOf(email)) created.userId = account->userId;
  // Copied before the move below, which leaves `created` without a dependable value.
  const std::string intakeId = created.intakeId;
  Intake& stored = intakes_[intakeId] = std::move(created);
  lastIntakeId_ = intakeId;
  intakeOrder_.push_back(intakeId);
  // Comes after the intake is stored and listed, so the mail hook can already find it through
  // `intake`, `intakesOf` or `lastIntakeId`.
  mailProof(stored);
  accepted["intake_id"] = intakeId;
  return FakeAppServer::json(202, accepted);
}

LoopbackHttpResponse FakeCurrentRecoveryRoutes::reissue(const Json& body) {
  const std::string email = recoveryRouteEmail(text(body, "email"));
  const std::string startKey = text(body, "start_idempotency_key");
  const std::string reissueKey = text(body, "reissue_idempotency_key");
  const bool named = body.contains("intake_id");
  const std::string intakeId = text(body, "intake_id");
  // "intake_id" is optional, but if it is present it belongs to the exact key set, and a value
  // that is no UUID is refused rather than ignored.
  const bool keysValid = named
                             ? hasKeys(body, {"email", "start_idempotency_key", "reissue_idempotency_key", "intake_id"})
                             : hasKeys(body, {"email", "start_idempotency_key", "reissue_idempotency_key"});
  if (!keysValid || email.empty() || !isCanonicalUuid(startKey) || !isCanonicalUuid(reissueKey) ||
      (named && !isCanonicalUuid(intakeId))) {
    return refuse(Route::reissue, 400, "invalid_request");
  }
  Intake* found = nullptr;
  if (named) {
    found = findIntake(intakeId);
  } else {
    for (auto& [id, candidate] : intakes_) {
      // At most one intake matches, because `start` does not make a second one for a key already
      // in use.
      if (candidate.startKey == startKey) found = &candidate;
    }
  }
  // An unknown id, a wrong start key and another address all get the same answer.
  if (found == nullptr || found->startKey != startKey || found->email != email) {
    return refuse(Route::reissue, 404, "intake_not_found");
  }
  Json out = Json::object();
  out["accepted"] = true;
  out["intake_id"] = found->intakeId;
  // A resend with a known key is accepted without another mail. This stands before the terminal
  // check, so the resend gets the same answer even if the intake has ended meanwhile.
  if (auto owner = reissueOwners_.find(reissueKey); owner != reissueOwners_.end()) {
    if (owner->second != found->intakeId) return refuse(Route::reissue, 409, "idempotency_key_reused");
    return FakeAppServer::json(202, out);
  }
  if (terminal(found->state)) return refuse(Route::reissue, 409, "intake_terminal");
  // Recorded after the terminal check, so a refused reissue does not use up its key, and before
  // the mail hook runs.
  reissueOwners_[reissueKey] = found->intakeId;
  found->reissueKeys.insert(reissueKey);
  mailProof(*found);
  return FakeAppServer::json(202, out);
}

LoopbackHttpResponse FakeCurrentRecoveryRoutes::verify(const std::string& intakeId, const Json& body) {
  Intake* found = findIntake(intakeId);
  // A wrong start key looks like an unknown intake. This comes before the shape check, so a body
  // without the key gets 404 rather than 400.
  if (found == nullptr || text(body, "start_idempotency_key") != found->startKey) {
    return refuse(Route::verify, 404, "intake_not_found");
  }
  const std::string key = text(body, "verification_idempotency_key");
  const std::string proof = text(body, "email_proof");
  const std::string handle = text(body, "resume_handle");
  if (!hasKeys(body, {"start_idempotency_key", "verification_idempotency_key", "email_proof", "resume_handle"}) ||
      !isCanonicalUuid(key) || !isEncodedBytes(proof, 32) || !isEncodedBytes(handle, 32)) {
    return refuse(Route::verify, 400, "invalid_request");
  }
  // Holds for resends too: once the intake has ended, even a repeated verification gets 409.
  if (terminal(found->state)) return refuse(Route::verify, 409, "intake_terminal");
  const std::string capability = digestOf(bytesOf(handle));
  // The resend must match in proof and handle. It changes nothing and returns the context, so
  // trigger id and expiry stay as they were.
  if (found->verificationKey == key) {
    // The answer of a verification already made, for a client that lost it.
    if (found->verifiedProof != proof || found->capabilitySha256 != capability) {
      return refuse(Route::verify, 409, "idempotency_key_reused");
    }
    return FakeAppServer::json(200, context(*found));
  }
  // The intake keeps `emailProof` after use, so this line is what stops one proof from being used
  // again under a new key.
  if (found->verifiedProof == proof) return refuse(Route::verify, 409, "idempotency_key_reused");
  if (!found->emailProof || *found->emailProof != proof) return refuse(Route::verify, 403, "email_proof_invalid");
  std::optional<Account> account;
  // The account is looked up at the first verification. A later one, made with a reissued proof,
  // keeps the trigger id, both generations and the expiry.
  if (!found->reservedTriggerId) {
    account = accountOf(found->email);
    // The user id can be dereferenced here: the proof matched above, and `mailProof` draws one
    // just for intakes that have a user id.
    if (!account || account->userId != *found->userId || account->currentAuthorityGeneration < 1) {
      return refuse(Route::verify, 409, "recovery_unavailable");
    }
  }

  found->verificationKey = key;
  found->verifiedProof = proof;
  // A later verification may bring a new resume handle, which takes over from here on. `prepare`,
  // the request and the unsigned withdrawal then refuse the old one.
  found->capabilitySha256 = capability;
  if (account) {
    found->reservedTriggerId = newId();
    found->currentAuthorityGeneration = account->currentAuthorityGeneration;
    // The recovery aims at the next generation: with the current one at 5, the target has to name
    // 6.
    found->candidateGeneration = account->currentAuthorityGeneration + 1;
    found->preparationExpiresAt = clock_.now().secondsSinceEpoch() + preparationSeconds;
  }
  // A further verification leaves a later state, such as "TARGET_PREPARED", where it is.
  if (found->state == "PENDING_EMAIL") found->state = "EMAIL_VERIFIED";
  return FakeAppServer::json(200, context(*found));
}

// ---------------------------------------------------------------------------
// Target and request

std::string FakeCurrentRecoveryRoutes::requestSigningInput(const Intake& intake, const Nonce& nonce,
                                                           const std::string& nonceId) const {
  // `prepare` sends this text to the client and `submitRequest` builds it again to check the
  // signature, so both must see the same values. Order, labels and the newline after the last line
  // are all signed. The target, the request key and the nonce's body must be set before the call.
  const Json& target = *intake.target;
  std::string s;
  s += "zelvane.z7.current-recovery-intake.request.v1\n";
  s += "audience:zelvane-api\n";
  s += "method:POST\n";
  s += "path:/v1/recovery-intakes/" + intake.intakeId + "/request\n";
  s += "query:\n";
  s += "intake:" + intake.intakeId + "\n";
  s += "user:" + *intake.userId + "\n";
  s += "trigger:" + *intake.reservedTriggerId + "\n";
  s += "current-authority-generation:" + std::to_string(intake.currentAuthorityGeneration) + "\n";
  s += "candidate-generation:" + std::to_string(intake.candidateGeneration) + "\n";
  s += "target-device:" + text(target, "target_device_id") + "\n";
  s += "target-client-install:" + text(target, "target_client_install_id") + "\n";
  s += "target-device-generation:1\n";
  s += "target-signing-key-sha256:" + signingKeyDigest(target) + "\n";
  s += "target-sealing-key-sha256:" + sealingKeyThumbprint(target) + "\n";
  // The current digest is read, so a verification with a new handle between `prepare` and the
  // request makes the earlier signature fail.
  s += "intake-capability-sha256:" + intake.capabilitySha256 + "\n";
  s += "request-idempotency:" + *intake.requestKey + "\n";
  // Covers the body that the server wrote in `prepare`, which the client has to send back
  // unchanged.
  s += "body-sha256:" + digestOf(nonce.requestBody) + "\n";
  s += "nonce-id:" + nonceId + "\n";
  s += "nonce:" + nonce.nonce + "\n";
  s += "issued-at:" + std::to_string(nonce.issuedAt) + "\n";
  s += "expires-at:" + std::to_string(nonce.expiresAt) + "\n";
  return s;
}

std::string FakeCurrentRecoveryRoutes::actionSigningInput(const Intake& intake, const std::string& action,
                                                          const std::string& path, bool restartView, ByteView body,
                                                          const std::string& nonceId, const Nonce& nonce) const {
  // Differs from the request's text in its first line, so a signature of one kind cannot pass as
  // the other. It also names the action, the path and the query. The client builds this text
  // itself, since `actionChallenge` returns no signing input.
  const Json& target = *intake.target;
  std::string s;
  s += "zelvane.z7.current-recovery-intake.action.v1\n";
  s += "audience:zelvane-api\n";
  s += "action:" + action + "\n";
  s += "method:POST\n";
  s += "path:" + path + "\n";
  // The line stays when there is no query, with nothing after the colon. A signature for the plain
  // progress therefore does not hold for the restart view.
  s += std::string("query:") + (restartView ? kRestartQuery : "") + "\n";
  s += "intake:" + intake.intakeId + "\n";
  s += "user:" + *intake.userId + "\n";
  s += "trigger:" + *intake.reservedTriggerId + "\n";
  s += "current-authority-generation:" + std::to_string(intake.currentAuthorityGeneration) + "\n";
  s += "candidate-generation:" + std::to_string(intake.candidateGeneration) + "\n";
  s += "target-device:" + text(target, "target_device_id") + "\n";
  s += "target-client-install:" + text(target, "target_client_install_id") + "\n";
  s += "target-device-generation:1\n";
  s += "target-signing-key-sha256:" + signingKeyDigest(target) + "\n";
  s += "target-sealing-key-sha256:" + sealingKeyThumbprint(target) + "\n";
  // A fixed dash in place of a digest: these calls rest on the target's key and carry no resume
  // handle.
  s += "intake-capability-sha256:-\n";
  s += "request-idempotency:" + *intake.requestKey + "\n";
  // The digest of the bytes received, not of a body the server wrote.
  s += "body-sha256:" + digestOf(body) + "\n";
  s += "nonce-id:" + nonceId + "\n";
  s += "nonce:" + nonce.nonce + "\n";
  s += "issued-at:" + std::to_string(nonce.issuedAt) + "\n";
  s += "expires-at:" + std::to_string(nonce.expiresAt) + "\n";
  return s;
}

LoopbackHttpResponse FakeCurrentRecoveryRoutes::prepare(const std::string& intakeId, const Json& body) {
  Intake* found = findIntake(intakeId);
  if (found == nullptr) return refuse(Route::prepare, 404, "intake_not_found");
  if (!hasKeys(body, {"resume_handle", "request_idempotency_key", "level2"})) {
    return refuse(Route::prepare, 400, "invalid_request");
  }
  const std::string handle = text(body, "resume_handle");
  // The handle is checked by its digest against the one from the last verification, so an intake
  // that was not verified still accepts the handle of its start and fails further down.
  if (!isEncodedBytes(handle, 32) || digestOf(bytesOf(handle)) != found->capabilitySha256) {
    return refuse(Route::prepare, 403, "resume_handle_invalid");
  }
  const std::string requestKey = text(body, "request_idempotency_key");
  if (!isCanonicalUuid(requestKey)) return refuse(Route::prepare, 400, "invalid_request");
  if (terminal(found->state)) return refuse(Route::prepare, 409, "intake_terminal");
  if (!found->reservedTriggerId) return refuse(Route::prepare, 409, "intake_not_verified");
  const Json& target = body.at("level2");
  if (!validTarget(target)) return refuse(Route::prepare, 400, "invalid_target");
  if (target.at("candidate_generation").get<std::int64_t>() != found->candidateGeneration) {
    return refuse(Route::prepare, 409, "target_generation_mismatch");
  }
  // A resend must repeat the key and the target, and gets a fresh nonce each time. This is also
  // the way on for a client whose nonce has expired or whose request answer was lost.
  if (found->requestKey) {
    if (*found->requestKey != requestKey || !sameTarget(*found->target, target)) {
      return refuse(Route::prepare, 409, "idempotency_key_reused");
    }
  } else {
    // Checked for the first preparation, not for a resend. The end is exclusive: with an expiry of
    // 1900, a call at 1900 is refused.
    if (clock_.now().secondsSinceEpoch() >= found->preparationExpiresAt) {
      return refuse(Route::prepare, 410, "preparation_expired");
    }
    found->requestKey = requestKey;
    found->target = target;
    // A state that a test has set by hand is left alone.
    if (found->state == "EMAIL_VERIFIED") found->state = "TARGET_PREPARED";
  }

  Nonce nonce;
  nonce.intakeId = intakeId;
  nonce.action = "request";
  // The nonce comes first because its id is part of the request text. The entry is then completed
  // through the reference below.
  const std::string nonceId = issueNonce(std::move(nonce));
  Nonce& issued = nonces_.at(nonceId);
  // The request as this server writes it: the intake, its pinned bindings,
  // the nonce and the target as prepared.
  const std::string requestText =
      "{\"intake_id\":\"" + intakeId + "\",\"user_id\":\"" + *found->userId + "\",\"reserved_trigger_id\":\"" +
      *found->reservedTriggerId +
      "\",\"current_authority_generation\":" + std::to_string(found->currentAuthorityGeneration) +
      ",\"request_idempotency_key\":\"" + requestKey + "\",\"nonce_id\":\"" + nonceId +
      "\",\"level2\":" + writeJson(*found->target) + "}";
  // These exact bytes are what `submitRequest` compares with the body it receives. They hold the
  // target as first prepared, even when a resend orders its members differently.
  issued.requestBody = bytesOf(requestText);
  Json out = challengeJson(nonceId);
  out["request_body_base64url"] = base64UrlEncodeUnpadded(issued.requestBody);
  // Must follow the assignment of `requestBody`, whose digest is one of its lines.
  out["signing_input"] = requestSigningInput(*found, issued, nonceId);
  return FakeAppServer::json(200, out);
}

LoopbackHttpResponse FakeCurrentRecoveryRoutes::actionChallenge(const std::string& intakeId, const Json& body) {
  Intake* found = findIntake(intakeId);
  if (found == nullptr) return refuse(Route::challenge, 404, "intake_not_found");
  const std::string action = text(body, "action");
  const std::string bodySha256 = text(body, "body_sha256");
  // The client commits to a body before it sends one. `handleSigned` compares this digest with
  // that of the bytes received.
  if (!hasKeys(body, {"action", "body_sha256"}) || !isEncodedBytes(bodySha256, 32)) {
    return refuse(Route::challenge, 400, "invalid_request");
  }
  if (action != "progress" && action != "withdraw" && action != "claim_start") {
    return refuse(Route::challenge, 400, "invalid_action");
  }
  // Without a target there would be no public key to check the signature with.
  if (!found->target) return refuse(Route::challenge, 409, "target_not_prepared");
  Nonce nonce;
  nonce.intakeId = intakeId;
  nonce.action = action;
  // Together with the intake and the action this ties the nonce to one call: a nonce for a
  // progress does not serve a withdrawal.
  nonce.bodySha256 = bodySha256;
  return FakeAppServer::json(200, challengeJson(issueNonce(std::move(nonce))));
}

// ---------------------------------------------------------------------------
// Signed calls

LoopbackHttpResponse FakeCurrentRecoveryRoutes::handleSigned(Route route, const FakeAppServerRequest& request) {
  const LoopbackHttpRequest& http = request.http;
  const std::string capture = request.captures.empty() ? std::string() : request.captures[0];
  // Each kind of call has its own exact Accept value. The request and the signed withdrawal use
  // the plain one.
  const char* accept = "application/json";
  if (route == Route::progress) accept = "application/json; zelvane-level2-kyc-outcome=v1";
  if (route == Route::pinnedClaimStart) accept = "application/json; zelvane-level2-completion=v2";
  if (http.header("content-type") != kJsonContentType) return refuse(route, 415, "unsupported_media_type");
  if (http.header("accept") != accept) return refuse(route, 406, "not_acceptable");
  // A missing header becomes "", which does not decode to 64 bytes and so gets the same refusal as
  // a malformed signature.
  const std::string signature = http.header("x-zelvane-recovery-signature").value_or("");
  if (!isEncodedBytes(signature, 64)) return refuse(route, 401, "recovery_signature_invalid");
  // Leaves here because the request finds its nonce in the body and is checked against a body that
  // the server wrote.
  if (route == Route::request) return submitRequest(capture, http, signature);

  // The path of a claim names the trigger, those of the other calls the intake.
  Intake* found = route == Route::pinnedClaimStart ? intakeOfTrigger(capture) : findIntake(capture);
  if (found == nullptr) {
    return refuse(route, 404, route == Route::pinnedClaimStart ? "recovery_request_not_found" : "intake_not_found");
  }
  if (!found->target) return refuse(route, 409, "target_not_prepared");
  const std::string action = route == Route::progress   ? "progress"
                             : route == Route::withdraw ? "withdraw"
                                                        : "claim_start";
  const std::string nonceId = http.header("x-zelvane-recovery-nonce-id").value_or("");
  auto issued = nonces_.find(nonceId);
  // An unknown id, a nonce of another intake and one for another action are not told apart.
  if (issued == nonces_.end() || issued->second.intakeId != found->intakeId || issued->second.action != action) {
    return refuse(route, 401, "recovery_nonce_invalid");
  }
  Nonce& nonce = issued->second;
  // Checked before the times, so the resend of a withdrawal gets its answer even after the nonce
  // has expired. A progress or a claim has no such replay and needs a new nonce.
  if (nonce.spent) {
    // The identical resend of a withdrawal whose answer was lost.
    if (action == "withdraw" && nonce.spentAnswer && nonce.spentSignature == signature &&
        nonce.spentBody == http.body) {
      return *nonce.spentAnswer;
    }
    return refuse(route, 401, "recovery_nonce_used");
  }
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  // With an issue time of 1000 and a lifetime of 300, calls from 970 to 1299 pass.
  if (now < nonce.issuedAt - kIssuedAtSkewSeconds || now >= nonce.expiresAt) {
    return refuse(route, 401, "recovery_nonce_expired");
  }
  if (digestOf(http.body) != nonce.bodySha256) return refuse(route, 401, "recovery_body_mismatch");
  const bool restartView = queryOf(http) == kRestartQuery;
  // Built from the path as received and the stored bindings, so a signature made for other values
  // fails.
  const std::string input = actionSigningInput(*found, action, http.path(), restartView, http.body, nonceId, nonce);
  if (!verifies(text(*found->target, "target_signing_public_key"), input, signature)) {
    return refuse(route, 401, "recovery_signature_invalid");
  }
  // Spent once the signature holds and before the body is acted on. The refusals above leave the
  // nonce usable, while a refusal by a handler below uses it up.
  nonce.spent = true;

  const std::optional<Json> body = jsonBody(http);
  LoopbackHttpResponse answer;
  // Still possible here, since the digest and the signature cover bytes and say nothing of whether
  // they are JSON.
  if (!body) {
    answer = refuse(route, 400, "invalid_request");
  } else if (route == Route::progress) {
    answer = progress(*found, *body, restartView);
  } else if (route == Route::withdraw) {
    answer = signedWithdraw(*found, *body);
  } else {
    answer = pinnedClaimStart(*found, capture, *body);
  }
  // Refusals are kept too, so an identical resend gets the same refusal. `refusals_` gets no
  // second entry for it.
  if (action == "withdraw") {
    Nonce& spent = nonces_.at(nonceId);
    spent.spentSignature = signature;
    spent.spentBody = http.body;
    spent.spentAnswer = answer;
  }
  return answer;
}

LoopbackHttpResponse FakeCurrentRecoveryRoutes::submitRequest(const std::string& intakeId,
                                                              const LoopbackHttpRequest& http,
                                                              const std::string& signature) {
  Intake* found = findIntake(intakeId);
  if (found == nullptr) return refuse(Route::request, 404, "intake_not_found");
  const std::string capability = http.header("x-zelvane-recovery-capability").value_or("");
  // The header carries the resume handle itself, not its digest.
  if (!isEncodedBytes(capability, 32) || digestOf(bytesOf(capability)) != found->capabilitySha256) {
    return refuse(Route::request, 403, "resume_handle_invalid");
  }
  const std::optional<Json> body = jsonBody(http);
  // A body that does not parse or names no nonce gives "", which is refused as an invalid nonce.
  const std::string nonceId = body ? text(*body, "nonce_id") : std::string();
  auto issued = nonces_.find(nonceId);
  if (issued == nonces_.end() || issued->second.intakeId != intakeId || issued->second.action != "request") {
    return refuse(Route::request, 401, "recovery_nonce_invalid");
  }
  Nonce& nonce = issued->second;
  // Byte for byte: the same JSON with other spacing or member order is refused.
  if (http.body != nonce.requestBody) return refuse(Route::request, 401, "recovery_body_mismatch");
  // No stored answer is replayed here. A client that lost the answer prepares again, signs the new
  // nonce and gets the existing receipt below.
  if (nonce.spent) return refuse(Route::request, 401, "recovery_nonce_used");
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  if (now < nonce.issuedAt - kIssuedAtSkewSeconds || now >= nonce.expiresAt) {
    return refuse(Route::request, 401, "recovery_nonce_expired");
  }
  // The target is set because "request" nonces come from `prepare`, which stores it first.
  if (!verifies(text(*found->target, "target_signing_public_key"), requestSigningInput(*found, nonce, nonceId),
                signature)) {
    return refuse(Route::request, 401, "recovery_signature_invalid");
  }
  nonce.spent = true;
  if (terminal(found->state)) return refuse(Route::request, 409, "intake_terminal");
  // The request is made once. A further one, under a new nonce, gets 200 with the first receipt
  // and the current state, so its grace deadline does not move.
  if (found->receipt) return FakeAppServer::json(200, receiptJson(*found));

  const std::string requestedAt = iso(now);
  // Counted from the same `now` as the request time, so the two differ by exactly `graceSeconds`.
  const std::string deadline = iso(now + graceSeconds);
  const Json target = receiptTarget(*found->target);
  // The receipt's digest over its bindings, as this server lines them up.
  const std::string digestInput = "zelvane.z7.current-recovery-receipt.v1\nintake:" + intakeId +
                                  "\ntrigger:" + *found->reservedTriggerId + "\nrequested-at:" + requestedAt +
                                  "\ngrace-deadline:" + deadline +
                                  "\ntarget-device:" + text(target, "target_device_id") +
                                  "\ntarget-signing-key-sha256:" + text(target, "target_signing_key_sha256") +
                                  "\ntarget-sealing-key-sha256:" + text(target, "target_sealing_key_sha256") + "\n";
  Json receipt = Json::object();
  receipt["intake_id"] = intakeId;
  receipt["trigger_id"] = *found->reservedTriggerId;
  receipt["requested_at"] = requestedAt;
  receipt["recovery_grace_deadline_at"] = deadline;
  receipt["target"] = target;
  receipt["receipt_digest"] = digestOf(bytesOf(digestInput));
  receipt["state"] = "RECOVERY_REQUESTED";
  // From here on an ordinary withdrawal is refused, and `enterGrace` becomes possible.
  found->receipt = receipt;
  found->state = "RECOVERY_REQUESTED";
  return FakeAppServer::json(201, receiptJson(*found));
}

LoopbackHttpResponse FakeCurrentRecoveryRoutes::progress(Intake& intake, const Json& body, bool restartView) {
  if (!hasKeys(body, {"intake_id"}) || text(body, "intake_id") != intake.intakeId) {
    return refuse(Route::progress, 400, "invalid_request");
  }
  // Before the request, the answer shows the verified context and the target in its five-key form.
  // Afterwards it is the receipt, whose target also has the digests.
  if (!intake.receipt) {
    Json out = Json::object();
    out["intake_id"] = intake.intakeId;
    out["state"] = intake.state;
    out["context"] = context(intake);
    out["target"] = *intake.target;
    return FakeAppServer::json(200, out);
  }
  Json out = receiptJson(intake);
  // An outcome wins over the restart view, so an answer holds at most one of the two.
  if (intake.kycOutcome) {
    out["level2_kyc_outcome"] = *intake.kycOutcome;
  } else if (restartView && intake.restart && intake.state == "RECOVERY_GRACE") {
    // A fresh challenge of the restart withdrawal, whose body this server
    // writes itself.
    const std::string restartBody = "{\"intake_id\":\"" + intake.intakeId + "\",\"intent\":\"restart\"}";
    Nonce nonce;
    nonce.intakeId = intake.intakeId;
    nonce.action = "withdraw";
    // The client must send exactly this text to the withdraw route, as the digest ties the nonce
    // to its bytes.
    nonce.bodySha256 = digestOf(bytesOf(restartBody));
    Json restart = Json::object();
    restart["matures_at"] = iso(intake.restart->maturesAt);
    // Null when there is no due time, so the member itself is present either way.
    restart["check_in_due_at"] = intake.restart->checkInDueAt ? Json(iso(*intake.restart->checkInDueAt)) : Json();
    // Each view issues a new nonce, and the earlier ones stay usable until they are spent or
    // expire.
    restart["challenge"] = challengeJson(issueNonce(std::move(nonce)));
    out["level2_restart"] = restart;
  }
  return FakeAppServer::json(200, out);
}

// ---------------------------------------------------------------------------
// Withdrawals

LoopbackHttpResponse FakeCurrentRecoveryRoutes::unsignedWithdraw(const std::string& intakeId, const Json& body) {
  Intake* found = findIntake(intakeId);
  if (found == nullptr) return refuse(Route::withdraw, 404, "intake_not_found");
  if (!hasKeys(body, {"intake_id", "resume_handle"}) || text(body, "intake_id") != intakeId) {
    return refuse(Route::withdraw, 400, "invalid_request");
  }
  const std::string handle = text(body, "resume_handle");
  // Without a target there is no key to sign with, so the resume handle is what proves the caller
  // here.
  if (!isEncodedBytes(handle, 32) || digestOf(bytesOf(handle)) != found->capabilitySha256) {
    return refuse(Route::withdraw, 403, "resume_handle_invalid");
  }
  // Once a target is prepared, the handle alone no longer suffices and the signed form has to be
  // used.
  if (found->target) return refuse(Route::withdraw, 409, "signed_withdrawal_required");
  // An intake already withdrawn passes, so a repeated withdrawal gets 200 again. The other
  // terminal states are refused.
  if (terminal(found->state) && found->state != "WITHDRAWN") return refuse(Route::withdraw, 409, "intake_terminal");
  found->state = "WITHDRAWN";
  Json out = Json::object();
  out["intake_id"] = intakeId;
  out["state"] = "WITHDRAWN";
  return FakeAppServer::json(200, out);
}

LoopbackHttpResponse FakeCurrentRecoveryRoutes::signedWithdraw(Intake& intake, const Json& body) {
  // The presence of "intent" selects the restart form, and any value but "restart" is then
  // refused.
  const bool restart = body.contains("intent");
  const bool shaped = restart ? hasKeys(body, {"intake_id", "intent"}) && text(body, "intent") == "restart"
                              : hasKeys(body, {"intake_id"});
  if (!shaped || text(body, "intake_id") != intake.intakeId) return refuse(Route::withdraw, 400, "invalid_request");
  if (restart) {
    // The same conditions under which `progress` offers the restart. They are checked again
    // because the state may have changed since the nonce was issued.
    if (intake.state != "RECOVERY_GRACE" || !intake.restart || intake.kycOutcome || !intake.receipt) {
      return refuse(Route::withdraw, 409, "restart_not_available");
    }
    // A terminal state: the intake takes no further steps, and its trigger's preflight answers
    // 410.
    intake.state = "RECOVERY_CANCELLED";
    intake.restart.reset();
    return FakeAppServer::json(200, receiptJson(intake));
  }
  // After the request, the restart form above is the one withdrawal this route still accepts.
  if (intake.receipt) return refuse(Route::withdraw, 409, "withdrawal_requires_cancellation_link");
  if (terminal(intake.state) && intake.state != "WITHDRAWN") return refuse(Route::withdraw, 409, "intake_terminal");
  intake.state = "WITHDRAWN";
  Json out = Json::object();
  out["intake_id"] = intake.intakeId;
  out["state"] = "WITHDRAWN";
  return FakeAppServer::json(200, out);
}

// ---------------------------------------------------------------------------
// Claims

std::optional<std::string> FakeCurrentRecoveryRoutes::credentialRefusal(const std::string& triggerId,
                                                                        const Json& body) const {
  auto link = claimLinks_.find(triggerId);
  const bool token = body.contains("token");
  const bool handle = body.contains("handle");
  // Equal flags mean that both credentials are present or neither is, and exactly one is wanted.
  if (link == claimLinks_.end() || token == handle) return "recovery_link_invalid";
  const std::optional<std::string>& expected = token ? link->second.token : link->second.handle;
  const std::string given = text(body, token ? "token" : "handle");
  // A link may lack one of its two credentials, and the missing one is refused like a wrong value.
  // None as the result means that the credential holds.
  if (!expected || given.empty() || given != *expected) return "recovery_link_invalid";
  return std::nullopt;
}

LoopbackHttpResponse FakeCurrentRecoveryRoutes::preflight(const std::string& triggerId, const Json& body) {
  if (!isCanonicalUuid(triggerId)) return refuse(Route::preflight, 404, "recovery_request_not_found");
  // With the check below, this leaves one member in the body, either "token" or "handle".
  if (body.size() != 1) return refuse(Route::preflight, 403, "recovery_link_invalid");
  if (std::optional<std::string> refusal = credentialRefusal(triggerId, body)) {
    return refuse(Route::preflight, 403, *refusal);
  }
  Json out = Json::object();
  // A trigger reserved by an intake is answered from that intake, even if `addLevel2Trigger` named
  // the same id.
  if (const Intake* found = intakeOfTrigger(triggerId)) {
    if (terminal(found->state)) return refuse(Route::preflight, 410, "recovery_request_closed");
    if (!found->target) return refuse(Route::preflight, 404, "recovery_request_not_found");
    out["intake_id"] = found->intakeId;
    out["user_id"] = *found->userId;
    out["trigger_id"] = triggerId;
    out["current_authority_generation"] = found->currentAuthorityGeneration;
    out["candidate_generation"] = found->candidateGeneration;
    // The form with both digests, so the claiming device can compare the pinned target with its
    // own keys.
    out["target"] = receiptTarget(*found->target);
    return FakeAppServer::json(200, out);
  }
  auto level2 = level2Triggers_.find(triggerId);
  if (level2 == level2Triggers_.end()) return refuse(Route::preflight, 404, "recovery_request_not_found");
  out["user_id"] = level2->second.userId;
  out["trigger_id"] = triggerId;
  out["current_authority_generation"] = level2->second.currentGeneration;
  out["candidate_generation"] = level2->second.currentGeneration + 1;
  return FakeAppServer::json(200, out);
}

LoopbackHttpResponse FakeCurrentRecoveryRoutes::publicClaimStart(const std::string& triggerId,
                                                                 const LoopbackHttpRequest& http, const Json& body) {
  // The unsigned claim does not pass through `handleSigned`, so it checks its own Accept value.
  if (http.header("accept") != "application/json; zelvane-level2-completion=v2") {
    return refuse(Route::claimStart, 406, "not_acceptable");
  }
  if (!isCanonicalUuid(triggerId)) return refuse(Route::claimStart, 404, "recovery_request_not_found");
  // Two members: the target and one credential, which `credentialRefusal` checks.
  if (body.size() != 2 || !body.contains("level2")) return refuse(Route::claimStart, 403, "recovery_link_invalid");
  if (std::optional<std::string> refusal = credentialRefusal(triggerId, body)) {
    return refuse(Route::claimStart, 403, *refusal);
  }
  // After the credential check, so a caller without the link does not learn that the trigger
  // belongs to an intake.
  if (intakeOfTrigger(triggerId) != nullptr) return refuse(Route::claimStart, 409, "pinned_claim_required");
  auto level2 = level2Triggers_.find(triggerId);
  if (level2 == level2Triggers_.end()) return refuse(Route::claimStart, 404, "recovery_request_not_found");
  const Json& target = body.at("level2");
  if (!validTarget(target)) return refuse(Route::claimStart, 400, "invalid_target");
  // With a current generation of 5 the target has to name 6, as the preflight told the client.
  if (target.at("candidate_generation").get<std::int64_t>() != level2->second.currentGeneration + 1) {
    return refuse(Route::claimStart, 409, "target_generation_mismatch");
  }
  return claimSessionFor(Route::claimStart, triggerId, level2->second.userId, target);
}

LoopbackHttpResponse FakeCurrentRecoveryRoutes::pinnedClaimStart(Intake& intake, const std::string& triggerId,
                                                                 const Json& body) {
  if (body.size() != 2 || !body.contains("level2")) {
    return refuse(Route::pinnedClaimStart, 403, "recovery_link_invalid");
  }
  if (std::optional<std::string> refusal = credentialRefusal(triggerId, body)) {
    return refuse(Route::pinnedClaimStart, 403, *refusal);
  }
  const Json& target = body.at("level2");
  // The claim must come from the device that was prepared: same ids, generation and both keys. An
  // invalid target gets the same refusal, and the order matters because `sameTarget` needs a valid
  // one.
  if (!validTarget(target) || !sameTarget(target, *intake.target)) {
    return refuse(Route::pinnedClaimStart, 409, "claim_target_mismatch");
  }
  // A restart view blocks the claim even in the grace state, until `clearRestartView` removes it.
  // This also holds for the resend of a claim already made.
  if (intake.state != "RECOVERY_GRACE" || intake.restart) {
    return refuse(Route::pinnedClaimStart, 409, "recovery_not_claimable");
  }
  return claimSessionFor(Route::pinnedClaimStart, triggerId, *intake.userId, target);
}

LoopbackHttpResponse FakeCurrentRecoveryRoutes::claimSessionFor(Route route, const std::string& triggerId,
                                                                const std::string& userId, const Json& target) {
  // One claim for each trigger, shared by both claim routes. A resend with the same target gets
  // the stored body with 200, so its ids and resume token do not change. Another target gets 409.
  if (auto started = claims_.find(triggerId); started != claims_.end()) {
    if (!sameTarget(started->second.first, target)) return refuse(route, 409, "claim_target_mismatch");
    return FakeAppServer::json(200, started->second.second);
  }
  // A copy, so the values drawn below do not end up in `claimAnswer` and the next trigger gets its
  // own.
  ClaimSessionAnswer a = claimAnswer;
  const auto draw = [](std::string& value) {
    // A value that the test has set is kept, and an empty one is drawn at random.
    if (value.empty()) value = newId();
  };
  draw(a.claimId);
  draw(a.authorizationId);
  draw(a.operationId);
  draw(a.idempotencyKey);
  if (a.authorityBindingSha256.empty()) a.authorityBindingSha256 = randomText(32);
  if (a.resumeToken.empty()) a.resumeToken = randomText(32);
  const std::int64_t now = clock_.now().secondsSinceEpoch();

  Json authorization = Json::object();
  authorization["authorization_id"] = a.authorizationId;
  authorization["material_class"] = "Z7_FACTOR_SPLIT";
  authorization["state"] = a.authorizationState;
  // Echoes the claimed target, so the client can see that the authorization is for its own device.
  authorization["target_device_id"] = target.at("target_device_id");
  authorization["target_client_install_id"] = target.at("target_client_install_id");
  authorization["candidate_generation"] = target.at("candidate_generation");
  authorization["operation_id"] = a.operationId;
  authorization["idempotency_key"] = a.idempotencyKey;
  authorization["authority_binding_sha256"] = a.authorityBindingSha256;
  // A day after the claim: with `now` at 1000 the text stands for second 87400.
  authorization["expires_at"] = iso(now + 24 * 3600);
  Json out = Json::object();
  out["claim_id"] = a.claimId;
  out["trigger_id"] = triggerId;
  out["user_id"] = userId;
  out["provider"] = a.provider;
  out["provider_session_id"] = a.providerSessionId;
  out["status"] = a.status;
  out["verification_url"] = a.verificationUrl;
  out["failed_attempts"] = 0;
  out["updated_at"] = iso(now);
  out["level2_recovery"] = authorization;
  out["level2_resume_token"] = a.resumeToken;
  // Stores the target for the comparison above and the body for resends and `claimSession`.
  claims_[triggerId] = {target, out};
  return FakeAppServer::json(201, out);
}

}  // namespace zelvane
