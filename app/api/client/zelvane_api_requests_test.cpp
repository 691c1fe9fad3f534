/*
 * Checks how ZelvaneApiRequests builds requests, signs them with a device key and turns replies
 * into JSON or exceptions, without a network. A test builds a Harness, installs a key where a
 * proof is needed, queues a reply on the scripted HTTP client, runs the coroutine to completion,
 * and then inspects the recorded request or the caught exception. The clock is fixed and the
 * random bytes simply count up, so nonces, timestamps and signed transcripts can be written out as
 * literals. Those literals depend on how many nonces a Harness has already drawn, so adding or
 * reordering signed requests inside a test changes the expected text. The diagnostics tests also
 * capture the log lines through a writer that is swapped in and restored.
 */
#include "app/api/client/zelvane_api_requests.h"

#include <functional>
#include <span>
#include <typeinfo>

#include <gtest/gtest.h>

#include "app/api/zelvane_api_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/clock.h"
#include "app/core/clock_fake.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/platform/http_client_fake.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {
namespace {

// The ids below are repeated as plain text inside the expected transcripts, so a changed constant
// needs the same change in each transcript literal.
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kOtherUser[] = "0c9a7b6d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
constexpr char kSession[] = "1b6d3c2e-5f4a-4b39-8e7d-2c1b0a9f8e7d";
constexpr char kDevice[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
// The "z1." tokens get a proof on user paths. The three differ from each other so that a test can
// tell from the authorization header which one was sent. The token-sha256 lines in the transcripts
// belong to kZ1 and kZ1Rotated, so editing either token invalidates those digests.
constexpr char kZ1[] = "z1.eyJzdWIiOiJhIn0.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
constexpr char kZ1Rotated[] = "z1.eyJzdWIiOiJiIn0.BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA";
constexpr char kZ1Third[] = "z1.eyJzdWIiOiJjIn0.CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCA";
// Without the "z1." prefix this token needs no device key, which lets the mapping and decoding
// tests run on a Harness that has none installed.
constexpr char kHostedToken[] = "eyJhbGciOiJIUzI1NiJ9.hosted.token";
// Appears again as "timestamp:1714550400" in the transcripts; the two must stay equal.
constexpr std::int64_t kNow = 1'714'550'400;

// Ed25519 seeds are 32 bytes long. Different fill values give different keys.
Bytes seed(std::uint8_t fill) { return Bytes(32, fill); }

// rest is appended as it stands, so it must be empty or begin with a slash: userPath("/devices")
// gives "/v1/users/<kUser>/devices".
std::string userPath(const std::string& rest = "") { return std::string("/v1/users/") + kUser + rest; }

// A client over a scripted HTTP client, a fake key store and a fixed clock.
struct Harness {
  // Members are initialised in the order they are declared, not in the order written here.
  // dependencies() reads http, keys, clock, random and gate, so these have to stay declared above
  // client, and client above requests.
  explicit Harness(std::string baseUrl = "https://api.zelvane.example")
      : client(dependencies(std::move(baseUrl))), requests(client.requests()) {}

  ZelvaneApiClient::Dependencies dependencies(std::string baseUrl) {
    ZelvaneApiClient::Dependencies d;
    d.deviceSigningKeyStore = keys;
    d.httpClient = http;
    // Must not throw for an empty or plain http URL: the precondition test builds such a Harness
    // outside its try block and expects the refusal when a request is made.
    d.config = ZelvaneApiConfig::fromSetting(baseUrl);
    d.clientHeaderValue = std::string("windows/0.1.0+920");
    // The client receives the address of a member, so a copied or moved Harness would leave its
    // client pointing at the old object's gate. Tests build each Harness in place.
    d.updateGate = &gate;
    d.clock = clock;
    d.random = random;
    return d;
  }

  // Installs a key for kUser that is bound to kDevice, generation 3 and kSession, the values the
  // proof tests look for. Returns the public key in the base64url form that proofSigns() decodes.
  std::string bindKey() { return keys->installBoundKey(kUser, seed(7), kDevice, 3, kSession); }

  // Bytes 0x00, 0x01, ... in turn: the proof nonces are 00010203-0405-4607-8809-0a0b0c0d0e0f,
  // 10111213-1415-4617-9819-1a1b1c1d1e1f, ... in the order the requests are signed.
  class CountingRandom final : public SecureRandom {
   public:
    // The counter carries on across calls instead of restarting, which is why consecutive requests
    // get different nonces. It is a single byte and wraps to 0x00 after 256 bytes, that is after
    // sixteen nonces of 16 bytes.
    void fill(std::span<std::uint8_t> out) override {
      for (auto& b : out) b = next++;
    }
    std::uint8_t next = 0;
  };

  // http, keys, clock and random are held by shared_ptr because the client takes them too. The
  // tests keep using them after construction, to queue replies, change keys and read back what was
  // sent.
  std::shared_ptr<ScriptedHttpClient> http = std::make_shared<ScriptedHttpClient>();
  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(UtcInstant::fromSeconds(kNow));
  std::shared_ptr<CountingRandom> random = std::make_shared<CountingRandom>();
  ZelvaneClientUpdateGate gate;
  ZelvaneApiClient client;
  ZelvaneApiRequests requests;
};

// Returns the first header whose name matches exactly, case included, so callers pass the
// lowercase names the client sends. An absent header gives nullopt, which is distinct from a
// header with an empty value.
std::optional<std::string> headerOf(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Keeps order and duplicates, so comparing the result with a full list also catches an extra,
// repeated or moved header.
std::vector<std::string> headerNames(const HttpRequest& request) {
  std::vector<std::string> names;
  for (const auto& header : request.headers) names.push_back(header.first);
  return names;
}

// ---------------------------------------------------------------------------
// Error mapping

enum class Op { post, get, getArray, put, patch, del, postPublic };

// Lets one table drive all seven request methods. The path is taken by value so that it lives in
// the coroutine frame, while requests is a reference and must outlive the task. The body {"a":1}
// goes to the four methods that take one here; get, getArray and del leave it unused.
QCoro::Task<Json> call(const ZelvaneApiRequests& requests, Op op, std::string path) {
  Json body = Json::object();
  body["a"] = 1;
  switch (op) {
    case Op::post: {
      ZelvaneApiPostOptions options;
      options.expectedStatusCode = 200;
      co_return co_await requests.postJson(path, body, kHostedToken, options);
    }
    case Op::get:
      co_return co_await requests.getJson(path, kHostedToken);
    case Op::getArray:
      co_return co_await requests.getJsonArray(path, kHostedToken);
    case Op::put:
      co_return co_await requests.putJson(path, body, kHostedToken);
    case Op::patch:
      co_return co_await requests.patchJson(path, body, kHostedToken);
    case Op::del:
      // 200 is the accepted status, so the 204 row in the mapping table is an error even though
      // 204 is a success code in HTTP.
      co_return co_await requests.deleteJson(path, kHostedToken, 200);
    case Op::postPublic: {
      ZelvaneApiPublicPostOptions options;
      options.expectedStatusCode = 200;
      co_return co_await requests.postJsonPublic(path, body, options);
    }
  }
  // Reached only if op holds a value outside the enumerators.
  co_return Json();
}

// The exception class a row expects. Since the test checks both derived classes on each row, api
// means that neither of them was thrown.
enum class Kind { api, kycProvider, freshKyc };

// One reply and the exception it must become. retryAfter comes last and has a default so that rows
// can leave it out; it is compared only when the provider exception was thrown.
struct MappingCase {
  Op op;
  int status;
  std::string body;
  HttpHeaders headers;
  Kind kind;
  std::string message;
  std::optional<std::string> code;
  std::optional<std::int64_t> retryAfter = std::nullopt;
};

// The same body can map differently depending on the method and the status. The provider body
// becomes a KycProviderException for post and postPublic at 429, but stays a plain API exception
// for post at 500 and for get at 429. The fresh-KYC body is recognised for postPublic and not for
// post.
TEST(ZelvaneApiRequestsTest, ErrorMappingTable) {
  const std::string provider = R"({"error_origin":"identity_provider","code":"identity_provider_rate_limited"})";
  const std::string rateLimited = "The identity verification provider rate-limited this request.";
  // check_in_due_at is a number on purpose: the exception must still be raised with its maturity
  // time, leaving the unusable field empty.
  const std::string freshKyc =
      R"({"error":"level2_fresh_kyc_required","matures_at":"2024-06-01T00:00:00Z","check_in_due_at":7})";
  // A blank error falls back to "HTTP <status>", yet a usable one keeps its surrounding spaces. A
  // body with code "x" yields that code for post but not for get, getArray or postPublic; put
  // keeps an empty code, and patch drops a numeric one. A repeated "error" key makes the whole
  // body unreadable, so the message is "HTTP 400" and neither "a" nor "b". Of the Retry-After
  // values, "30" gives 30, while "-1" and an HTTP date give nothing.
  const MappingCase cases[] = {
      {Op::get,
       403,
       R"({"error":" device_pairing_required "})",
       {},
       Kind::api,
       " device_pairing_required ",
       std::nullopt},
      {Op::get, 500, "<html>oops</html>", {}, Kind::api, "HTTP 500", std::nullopt},
      {Op::post, 500, "<html>oops</html>", {}, Kind::api, "HTTP 500", std::nullopt},
      {Op::post, 400, R"({"error":"   ","code":"x"})", {}, Kind::api, "HTTP 400", "x"},
      {Op::get, 400, R"({"error":"   ","code":"x"})", {}, Kind::api, "HTTP 400", std::nullopt},
      {Op::getArray, 404, R"({"error":"nope","code":"x"})", {}, Kind::api, "nope", std::nullopt},
      {Op::put, 409, R"({"error":"conflict","code":""})", {}, Kind::api, "conflict", ""},
      {Op::patch,
       403,
       R"({"error":"owner_change_code_invalid","code":7})",
       {},
       Kind::api,
       "owner_change_code_invalid",
       std::nullopt},
      {Op::del, 204, "", {}, Kind::api, "HTTP 204", std::nullopt},
      {Op::post, 422, R"({"error":7})", {}, Kind::api, "HTTP 422", std::nullopt},
      {Op::post, 400, R"(["error"])", {}, Kind::api, "HTTP 400", std::nullopt},
      {Op::post, 400, R"({"error":"a","error":"b"})", {}, Kind::api, "HTTP 400", std::nullopt},
      {Op::post, 429, provider, {{"retry-after", "30"}}, Kind::kycProvider, rateLimited, std::nullopt, 30},
      {Op::post, 429, provider, {{"retry-after", "-1"}}, Kind::kycProvider, rateLimited, std::nullopt},
      {Op::post,
       429,
       provider,
       {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}},
       Kind::kycProvider,
       rateLimited,
       std::nullopt},
      {Op::post,
       503,
       R"({"error_origin":"identity_provider","code":"identity_provider_configuration"})",
       {},
       Kind::kycProvider,
       "Identity verification provider is not configured.",
       std::nullopt},
      {Op::post,
       429,
       R"({"error_origin":"identity_provider","code":"identity_provider_unheard_of","error":"slow"})",
       {},
       Kind::api,
       "slow",
       "identity_provider_unheard_of"},
      {Op::post, 500, provider, {}, Kind::api, "HTTP 500", "identity_provider_rate_limited"},
      {Op::get, 429, provider, {}, Kind::api, "HTTP 429", std::nullopt},
      {Op::postPublic, 429, provider, {}, Kind::kycProvider, rateLimited, std::nullopt},
      {Op::postPublic, 409, freshKyc, {}, Kind::freshKyc, "level2_fresh_kyc_required", std::nullopt},
      {Op::post, 409, freshKyc, {}, Kind::api, "level2_fresh_kyc_required", std::nullopt},
      {Op::postPublic, 409, R"({"error":"conflict","code":"x"})", {}, Kind::api, "conflict", std::nullopt},
      {Op::postPublic, 409, "level2_fresh_kyc_required", {}, Kind::api, "HTTP 409", std::nullopt},
  };
  for (const auto& c : cases) {
    // op is printed as its number in the enum, so a failing postPublic row starts with 6.
    SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + " " + std::to_string(c.status) + " " + c.body);
    // A new Harness for each row keeps queued replies and recorded requests from carrying over
    // into the next one.
    Harness h;
    h.http->enqueueResponse(c.status, c.body, c.headers);
    try {
      runToCompletion(call(h.requests, c.op, "/v1/things/1"));
      ADD_FAILURE() << "accepted";
    } catch (const ZelvaneApiException& e) {
      EXPECT_EQ(e.statusCode(), c.status);
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.path(), "/v1/things/1");
      EXPECT_EQ(e.code(), c.code);
      // The text keeps the base class name for the derived exceptions too, since this check runs
      // on every row. The getArray row gives "ZelvaneApiException(404) /v1/things/1: nope".
      EXPECT_EQ(e.text(), "ZelvaneApiException(" + std::to_string(c.status) + ") /v1/things/1: " + c.message);
      // The handler catches by reference, so the thrown object keeps its real type and the casts
      // can tell the derived classes apart; a cast to the wrong class gives null.
      const auto* kyc = dynamic_cast<const KycProviderException*>(&e);
      const auto* fresh = dynamic_cast<const ZelvaneLevel2FreshKycRequiredApiException*>(&e);
      EXPECT_EQ(kyc != nullptr, c.kind == Kind::kycProvider);
      EXPECT_EQ(fresh != nullptr, c.kind == Kind::freshKyc);
      if (kyc != nullptr) {
        EXPECT_EQ(kyc->retryAfterSeconds(), c.retryAfter);
      }
      if (fresh != nullptr) {
        EXPECT_EQ(fresh->maturesAt(), parseIso8601("2024-06-01T00:00:00Z"));
        EXPECT_FALSE(fresh->checkInDueAt().has_value());
      }
    }
  }
}

// Bodies from a megabyte on are read on a worker, UTF-8 ones straight from
// the body's bytes: the same values and refusals as small ones.
TEST(ZelvaneApiRequestsTest, LargeBodiesAreReadAsSmallOnes) {
  // The padding alone is 1,048,576 bytes, so each body ends up slightly over one megabyte whatever
  // surrounds it.
  const std::string padding(1024 * 1024, 'a');
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Compared with text(), which is why the expected strings carry the "FormatException: "
    // prefix. The table in the next test compares message() and omits it.
    std::string failure;  // "" accepted
  };
  const Case cases[] = {
      {"UTF-8", "{\"name\":\"Zo\xC3\xAB\",\"pad\":\"" + padding + "\"}", {{"content-type", "application/json"}}, ""},
      {"Latin-1",
       "{\"name\":\"Zo\xEB\",\"pad\":\"" + padding + "\"}",
       {{"Content-Type", "application/json; charset=latin1"}},
       ""},
      {"not JSON", "{\"name\":\"" + padding, {}, "FormatException: API response is not valid JSON"},
      {"not an object", "[\"" + padding + "\"]", {}, "FormatException: API response must be a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.http->enqueueResponse(200, c.body, c.headers);
    try {
      const Json value = runToCompletion(h.requests.getJson("/v1/x", kHostedToken));
      // Fails when a body that should be refused is accepted, because failure is then not empty.
      EXPECT_EQ(c.failure, "");
      // Both accepted bodies must end up as the same UTF-8 text: the Latin-1 body holds the single
      // byte EB, which has to arrive as the two bytes C3 AB.
      EXPECT_EQ(value["name"], "Zo\xC3\xAB");
      EXPECT_EQ(value["pad"], padding);
    } catch (const ZelvaneException& e) {
      EXPECT_EQ(e.text(), c.failure);
    }
  }
}

// One Harness serves the whole test, so each reply is queued directly before the request that uses
// it up.
TEST(ZelvaneApiRequestsTest, AcceptedStatusesAndBodyDecoding) {
  Harness h;
  // No charset: JSON is UTF-8 ("Zoë" must not arrive garbled).
  h.http->enqueueResponse(200, "{\"name\":\"Zo\xC3\xAB\"}", {{"content-type", "application/json"}});
  EXPECT_EQ(runToCompletion(h.requests.getJson("/v1/x", kHostedToken))["name"], "Zo\xC3\xAB");
  // An explicit Latin-1 charset is honoured.
  h.http->enqueueResponse(200, "{\"name\":\"Zo\xEB\"}", {{"Content-Type", "application/json; charset=\"ISO-8859-1\""}});
  EXPECT_EQ(runToCompletion(h.requests.getJson("/v1/x", kHostedToken))["name"], "Zo\xC3\xAB");
  // Error texts are read the same way.
  h.http->enqueueResponse(400, "{\"error\":\"d\xC3\xA9j\xC3\xA0\"}");
  try {
    // The error text in the reply has no charset header, so its bytes must come through as UTF-8
    // unchanged.
    runToCompletion(h.requests.getJson("/v1/x", kHostedToken));
    ADD_FAILURE();
  } catch (const ZelvaneApiException& e) {
    EXPECT_EQ(e.message(), "d\xC3\xA9j\xC3\xA0");
  }

  struct Case {
    // Holds the call itself, so that post, delete and array requests with different options can
    // share one loop.
    std::function<QCoro::Task<Json>(const ZelvaneApiRequests&)> run;
    int status;
    std::string body;
    std::string failure;  // "" accepted; "api" for ZelvaneApiException
    Json result;
  };
  // Builds a row's call from a single accepted status, a list of them, or neither. The inner
  // lambda is a coroutine that reads its captures from the lambda object, so that object must stay
  // alive until the task ends; here the table row holds it.
  auto post = [](std::optional<int> one, std::optional<std::vector<int>> many) {
    return [one, many](const ZelvaneApiRequests& r) -> QCoro::Task<Json> {
      ZelvaneApiPostOptions options;
      options.expectedStatusCode = one;
      options.expectedStatusCodes = many;
      co_return co_await r.postJson("/v1/x", Json::object(), kHostedToken, options);
    };
  };
  // Not a coroutine: it hands back the task that deleteJson makes, so accepted is read before the
  // task is returned.
  auto del = [](int accepted) {
    return [accepted](const ZelvaneApiRequests& r) { return r.deleteJson("/v1/x", kHostedToken, accepted); };
  };
  auto array = [](const ZelvaneApiRequests& r) { return r.getJsonArray("/v1/x", kHostedToken); };
  // With neither option set, even 200 is an error. With both set the list wins: 200 alongside
  // {201, 202} refuses a 200 reply and accepts 202. An empty body is invalid JSON for a post, but
  // for a delete an empty or blank body becomes {}. A repeated key counts as invalid JSON, not as
  // last value wins.
  const Case cases[] = {
      {post(std::nullopt, std::nullopt), 200, "{}", "api", nullptr},
      {post(201, std::nullopt), 201, R"({"ok":true})", "", *tryParseJson(R"({"ok":true})")},
      {post(200, std::vector<int>{201, 202}), 200, "{}", "api", nullptr},
      {post(200, std::vector<int>{201, 202}), 202, "{}", "", Json::object()},
      {post(200, std::nullopt), 200, "", "API response is not valid JSON", nullptr},
      {post(200, std::nullopt), 200, "[]", "API response must be a JSON object", nullptr},
      {post(200, std::nullopt), 200, R"({"a":1,"a":2})", "API response is not valid JSON", nullptr},
      {del(204), 204, "", "", Json::object()},
      {del(204), 204, " \r\n", "", Json::object()},
      {del(200), 200, "[]", "API response must be a JSON object", nullptr},
      {array, 200, "[1,2]", "", *tryParseJson("[1,2]")},
      {array, 200, "{}", "API response must be a JSON array", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    h.http->enqueueResponse(c.status, c.body);
    try {
      Json result = runToCompletion(c.run(h.requests));
      EXPECT_EQ(c.failure, "");
      EXPECT_EQ(result, c.result);
    } catch (const ZelvaneApiException&) {
      // An unaccepted status must surface as the API exception, whereas an accepted status with an
      // unsuitable body must surface as a FormatException. The two handlers keep these outcomes
      // apart.
      EXPECT_EQ(c.failure, "api");
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), c.failure);
    }
  }

  // A decoder replaces the JSON object reading.
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 200;
  // The reply "plain text" is not JSON, so this request succeeds only if the decoder gets the raw
  // text before any parsing. It wraps the text in a JSON string.
  options.decodeResponse = [](const std::string& text) { return Json(text); };
  h.http->enqueueResponse(200, "plain text");
  EXPECT_EQ(runToCompletion(h.requests.postJson("/v1/x", Json::object(), kHostedToken, options)), Json("plain text"));
}

// ---------------------------------------------------------------------------
// Request assembly

TEST(ZelvaneApiRequestsTest, RequestsWithoutProofCarryExactlyTheOrdinaryHeaders) {
  // The base URL has a path and a trailing slash. The path must be put in front of the request
  // path with one slash between them, so "/base/" and "/v1/things" become "/base/v1/things", while
  // url keeps only the origin.
  Harness h("https://api.zelvane.example/base/");
  Json body = Json::object();
  body["name"] = "Zo\xC3\xAB";
  body["n"] = 1;

  h.http->enqueueResponse(200, "{}");
  ZelvaneApiPostOptions post;
  post.expectedStatusCode = 200;
  // This token and the bearer token below are padded with spaces, and the expected headers show
  // them trimmed.
  post.supabaseStepUpAccessToken = " step.up.token ";
  runToCompletion(h.requests.postJson("/v1/things", body, " " + std::string(kHostedToken) + " ", post));
  const HttpRequest& sent = h.http->requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://api.zelvane.example");
  EXPECT_EQ(sent.pathAndQuery, "/base/v1/things");
  EXPECT_EQ(textOf(sent.body), "{\"name\":\"Zo\xC3\xAB\",\"n\":1}");
  const HttpHeaders expected = {
      {"accept", "application/json"},
      {"authorization", std::string("Bearer ") + kHostedToken},
      {"content-type", "application/json; charset=utf-8"},
      {"x-zelvane-supabase-step-up-authorization", "Bearer step.up.token"},
      {"x-zelvane-client", "windows/0.1.0+920"},
  };
  // Compares names, values and order together, so an unexpected additional header fails here.
  EXPECT_EQ(sent.headers, expected);

  // GET: no body, no content type; the query in the given order, percent-encoded.
  h.http->enqueueResponse(200, "{}");
  ZelvaneApiGetOptions get;
  // Unsigned requests may have an unsorted query: z stays ahead of a. A space becomes %20 and not
  // "+", the two bytes of the accented letter become %C3%A9, and "/" and "+" become %2F and %2B.
  get.queryParameters = {{"z", "a b"}, {"a", "\xC3\xA9/+"}};
  runToCompletion(h.requests.getJson("/v1/things", kHostedToken, get));
  EXPECT_EQ(h.http->requests().back().pathAndQuery, "/base/v1/things?z=a%20b&a=%C3%A9%2F%2B");
  EXPECT_EQ(headerNames(h.http->requests().back()),
            (std::vector<std::string>{"accept", "authorization", "x-zelvane-client"}));
  EXPECT_TRUE(h.http->requests().back().body.empty());

  // DELETE: a payload brings its content type; without one, none.
  h.http->enqueueResponse(200, "");
  // The empty reply is accepted here at status 200, so an empty delete reply does not depend on
  // the status being 204.
  runToCompletion(h.requests.deleteJson("/v1/things/1", kHostedToken, 200, body));
  EXPECT_EQ(headerOf(h.http->requests().back(), "content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(textOf(h.http->requests().back().body), "{\"name\":\"Zo\xC3\xAB\",\"n\":1}");
  h.http->enqueueResponse(200, "");
  runToCompletion(h.requests.deleteJson("/v1/things/1", kHostedToken, 200));
  EXPECT_FALSE(headerOf(h.http->requests().back(), "content-type"));
  EXPECT_TRUE(h.http->requests().back().body.empty());

  // Public POST: exactly accept and content type (and the step-up bearer when given).
  h.http->enqueueResponse(200, "{}");
  // There is no token argument for a public post, so no authorization header is expected. The
  // step-up bearer travels in its own header, the same one the authenticated post uses.
  ZelvaneApiPublicPostOptions open;
  open.accept = "application/json; zelvane-level2-completion=v2";
  open.expectedStatusCodes = std::vector<int>{200};
  open.supabaseStepUpBearer = "recovery.bearer";
  runToCompletion(h.requests.postJsonPublic("/v1/public/claims", body, open));
  const HttpHeaders publicHeaders = {
      {"accept", "application/json; zelvane-level2-completion=v2"},
      {"content-type", "application/json; charset=utf-8"},
      {"x-zelvane-supabase-step-up-authorization", "Bearer recovery.bearer"},
      {"x-zelvane-client", "windows/0.1.0+920"},
  };
  EXPECT_EQ(h.http->requests().back().headers, publicHeaders);
}

// Each row breaks one precondition and leaves the others valid, so the message shows which check
// fired. The token with a leading space is still recognised as a placeholder, which means that
// trimming comes before the comparison.
TEST(ZelvaneApiRequestsTest, LocalPreconditionsFailBeforeAnythingIsSent) {
  struct Case {
    std::string baseUrl;
    std::string token;
    std::optional<std::string> stepUp;
    std::string message;
  };
  const Case cases[] = {
      {"", kHostedToken, std::nullopt, "ZELVANE_API_BASE_URL is required"},
      {"http://api.zelvane.example", kHostedToken, std::nullopt,
       "ZELVANE_API_BASE_URL must use https outside loopback or Tailscale development"},
      {"https://api.zelvane.example", "tok en", std::nullopt, "bearer token is required and must not be a placeholder"},
      {"https://api.zelvane.example", " change-me-before-deploy", std::nullopt,
       "bearer token is required and must not be a placeholder"},
      {"https://api.zelvane.example", kHostedToken, "replace-with-random-32-byte-token",
       "Supabase step-up access token is required and must not be a placeholder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Harness h(c.baseUrl);
    ZelvaneApiGetOptions options;
    options.supabaseStepUpAccessToken = c.stepUp;
    try {
      runToCompletion(h.requests.getJson("/v1/x", c.token, options));
      ADD_FAILURE() << "sent";
    } catch (const ZelvaneApiConfigurationException& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    // The exception alone would not show when the check ran; the empty request list shows that
    // nothing reached the HTTP client.
    EXPECT_TRUE(h.http->requests().empty());
  }
  // A public post needs no token, but it still needs a base URL.
  Harness unconfigured("");
  EXPECT_FALSE(unconfigured.client.isConfigured());
  ZelvaneApiPublicPostOptions open;
  open.expectedStatusCode = 200;
  EXPECT_THROW(runToCompletion(unconfigured.requests.postJsonPublic("/v1/p", Json::object(), open)),
               ZelvaneApiConfigurationException);
}

// ---------------------------------------------------------------------------
// Proof headers

// Whether the request's proof signature verifies over `transcript` (the
// text the server writes for it) with the device key.
bool proofSigns(const HttpRequest& sent, const std::string& publicKey, std::string_view transcript) {
  const std::optional<Bytes> signature = base64UrlDecodeCanonical(headerOf(sent, "x-zelvane-proof-signature").value());
  return signature && ed25519Verify(*base64UrlDecodeCanonical(publicKey), bytesOf(transcript), *signature);
}

TEST(ZelvaneApiRequestsTest, SignedRequestCarriesTheEightProofHeadersInOrder) {
  Harness h("https://api.zelvane.example/base");
  // The key must be in place before the request, because signing happens while the request is
  // being built.
  const std::string publicKey = h.bindKey();
  h.http->enqueueResponse(200, "[]");
  runToCompletion(h.requests.getJsonArray(userPath("/devices"), kZ1));
  const HttpRequest& sent = h.http->requests().back();
  EXPECT_EQ(headerNames(sent),
            (std::vector<std::string>{"accept", "authorization", "x-zelvane-proof-version", "x-zelvane-proof-algorithm",
                                      "x-zelvane-proof-key-id", "x-zelvane-proof-generation",
                                      "x-zelvane-proof-body-sha256", "x-zelvane-proof-created-at",
                                      "x-zelvane-proof-nonce", "x-zelvane-proof-signature", "x-zelvane-client"}));
  EXPECT_EQ(headerOf(sent, "authorization"), std::string("Bearer ") + kZ1);
  EXPECT_EQ(headerOf(sent, "x-zelvane-proof-version"), "v2");
  EXPECT_EQ(headerOf(sent, "x-zelvane-proof-algorithm"), "ed25519");
  EXPECT_EQ(headerOf(sent, "x-zelvane-proof-key-id"), kDevice);
  EXPECT_EQ(headerOf(sent, "x-zelvane-proof-generation"), "3");
  // SHA-256 of zero bytes.
  EXPECT_EQ(headerOf(sent, "x-zelvane-proof-body-sha256"), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  EXPECT_EQ(headerOf(sent, "x-zelvane-proof-created-at"), std::to_string(kNow));
  // Copied into a string because it is compared again further down, after another request has been
  // recorded.
  const std::string nonce = *headerOf(sent, "x-zelvane-proof-nonce");
  // In the 8-4-4-4-12 layout of a UUID, index 14 is the first digit of the third group, which
  // holds the version.
  EXPECT_EQ(nonce[14], '4');
  EXPECT_NO_THROW(requireCanonicalZelvaneUuid(nonce, "nonce"));
  // The signed path includes the base path.
  EXPECT_EQ(nonce, "00010203-0405-4607-8809-0a0b0c0d0e0f");
  // The transcript has one "name:value" line per item and a newline after the last one as well. An
  // empty query still keeps its line. The token appears only as its digest, and session, device
  // and generation are the values given to bindKey().
  EXPECT_TRUE(proofSigns(sent, publicKey,
                         "zelvane-proof-v2\n"
                         "audience:zelvane-api\n"
                         "session:1b6d3c2e-5f4a-4b39-8e7d-2c1b0a9f8e7d\n"
                         "method:GET\n"
                         "path:/base/v1/users/6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f/devices\n"
                         "query:\n"
                         "body-sha256:47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU\n"
                         "timestamp:1714550400\n"
                         "nonce:00010203-0405-4607-8809-0a0b0c0d0e0f\n"
                         "user:6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f\n"
                         "device:9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b\n"
                         "generation:3\n"
                         "token-sha256:rYWFASSWKvOG9Ji0HOnlVzEsDLRuBARr7RoFjFqsNYI\n"));

  // A canonical query and a body are covered too; every request has its own nonce.
  h.http->enqueueResponse(200, "{}");
  ZelvaneApiGetOptions get;
  // Sorted by name, as signed requests require; the reverse order is refused in
  // ProofFailuresStopTheRequest.
  get.queryParameters = {{"a", "x y"}, {"b", "1"}};
  runToCompletion(h.requests.getJson(userPath("/items"), kZ1, get));
  const HttpRequest& withQuery = h.http->requests().back();
  EXPECT_EQ(withQuery.pathAndQuery, std::string("/base/v1/users/") + kUser + "/items?a=x%20y&b=1");
  // The query is signed in the encoded form in which it is sent, x%20y and not "x y". The nonce
  // uses the next sixteen bytes, 10 to 1f, with 16 turned into 46 and 18 into 98.
  EXPECT_TRUE(proofSigns(withQuery, publicKey,
                         "zelvane-proof-v2\n"
                         "audience:zelvane-api\n"
                         "session:1b6d3c2e-5f4a-4b39-8e7d-2c1b0a9f8e7d\n"
                         "method:GET\n"
                         "path:/base/v1/users/6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f/items\n"
                         "query:a=x%20y&b=1\n"
                         "body-sha256:47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU\n"
                         "timestamp:1714550400\n"
                         "nonce:10111213-1415-4617-9819-1a1b1c1d1e1f\n"
                         "user:6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f\n"
                         "device:9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b\n"
                         "generation:3\n"
                         "token-sha256:rYWFASSWKvOG9Ji0HOnlVzEsDLRuBARr7RoFjFqsNYI\n"));
  EXPECT_NE(*headerOf(withQuery, "x-zelvane-proof-nonce"), nonce);

  Json body = Json::object();
  body["label"] = "Laptop";
  h.http->enqueueResponse(200, "{}");
  runToCompletion(h.requests.patchJson(userPath("/devices/") + kDevice, body, kZ1));
  const HttpRequest& patched = h.http->requests().back();
  // The digest covers the serialised body, so a change in key order, spacing or escaping would
  // change it, and the signature with it.
  EXPECT_EQ(headerOf(patched, "x-zelvane-proof-body-sha256"), "eydI8b7V-DAQu93LKWzQ78_GdVcH06mudQvz8iDCBwI");
  // Names 0 and 1 are accept and authorization. With a body, content-type comes next and the proof
  // headers move down by one.
  EXPECT_EQ(headerNames(patched)[2], "content-type");
  // Third request, third nonce: bytes 20 to 2f, where 26 becomes 46 and 28 becomes a8. The device
  // id occurs twice because the path addresses the same device whose key signs.
  EXPECT_TRUE(proofSigns(patched, publicKey,
                         "zelvane-proof-v2\n"
                         "audience:zelvane-api\n"
                         "session:1b6d3c2e-5f4a-4b39-8e7d-2c1b0a9f8e7d\n"
                         "method:PATCH\n"
                         "path:/base/v1/users/6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f/devices/"
                         "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b\n"
                         "query:\n"
                         "body-sha256:eydI8b7V-DAQu93LKWzQ78_GdVcH06mudQvz8iDCBwI\n"
                         "timestamp:1714550400\n"
                         "nonce:20212223-2425-4627-a829-2a2b2c2d2e2f\n"
                         "user:6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f\n"
                         "device:9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b\n"
                         "generation:3\n"
                         "token-sha256:rYWFASSWKvOG9Ji0HOnlVzEsDLRuBARr7RoFjFqsNYI\n"));
}

// A proof needs both a "z1." token and a path with a user id in it. The rows lack one or the
// other: no id at all, an empty id between two slashes, a path outside /v1/users/, and a token of
// the other kind.
TEST(ZelvaneApiRequestsTest, ProofIsOnlyAddedForZ1TokensOnUserPaths) {
  struct Case {
    std::string path;
    std::string token;
  };
  const Case cases[] = {
      {"/v1/users", kZ1},
      {"/v1/users//devices", kZ1},
      {"/v1/public/recovery", kZ1},
      {userPath("/devices"), kHostedToken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.token);
    Harness h;  // no key at all: a proof attempt would fail
    h.http->enqueueResponse(200, "{}");
    runToCompletion(h.requests.getJson(c.path, c.token));
    // The exact list shows that none of the proof headers slipped in.
    EXPECT_EQ(headerNames(h.http->requests().back()),
              (std::vector<std::string>{"accept", "authorization", "x-zelvane-client"}));
  }
}

// Covers the steps that can fail between finding the key and sending: key lookup, canonical checks
// on query and user id, the signing call itself and the form of the signature it returns.
TEST(ZelvaneApiRequestsTest, ProofFailuresStopTheRequest) {
  struct Case {
    std::string name;
    // Runs on the new Harness before the request and leaves it in the state the row describes.
    std::function<void(Harness&)> arrange;
    std::vector<std::pair<std::string, std::string>> query;
    std::string path;
    std::string failure;
  };
  // A key that is installed but not bound, or bound without a session, gives the same message as
  // having no key. The "User-1" row installs a key under that very id, so the lookup can succeed
  // and the refusal comes from the UUID check.
  const Case cases[] = {
      {"no key", [](Harness&) {}, {}, userPath("/devices"), "Device-bound Z2 session key is unavailable."},
      {"unbound key",
       [](Harness& h) { h.keys->installUnboundKey(kUser, seed(1), "00000000-0000-4000-8000-000000000009"); },
       {},
       userPath("/devices"),
       "Device-bound Z2 session key is unavailable."},
      {"bound without session",
       [](Harness& h) {
         h.bindKey();
         // The session id is part of the signed transcript, so a bound key without one cannot
         // produce a proof.
         h.keys->keyOf(kUser)->metadata.sessionId.reset();
       },
       {},
       userPath("/devices"),
       "Device-bound Z2 session key is unavailable."},
      {"unsorted query",
       [](Harness& h) { h.bindKey(); },
       {{"b", "1"}, {"a", "2"}},
       userPath("/devices"),
       "Query must already be canonical."},
      {"user id not canonical",
       [](Harness& h) { h.keys->installBoundKey("User-1", seed(7), kDevice, 3, kSession); },
       {},
       "/v1/users/User-1/devices",
       "userId must be a canonical lowercase UUID."},
      {"short signature",
       [](Harness& h) {
         h.bindKey();
         // A 64-byte signature takes 86 base64url characters without padding. The first 84 decode
         // to exactly 63 bytes, so the text is still well formed and the length check is what
         // refuses it.
         h.keys->signatureFilter = [](std::string s) { return s.substr(0, 84); };
       },
       {},
       userPath("/devices"),
       "signature must encode exactly 64 bytes."},
      {"padded signature",
       [](Harness& h) {
         h.bindKey();
         // 86 characters plus "==" is ordinary padded base64 of the right 64 bytes; it is refused
         // for the padding alone.
         h.keys->signatureFilter = [](std::string s) { return s + "=="; };
       },
       {},
       userPath("/devices"),
       "signature must be canonical base64url without padding."},
      {"guard refuses",
       [](Harness& h) {
         h.bindKey();
         // Thrown from inside the signing call, and expected to reach the caller unchanged instead
         // of being wrapped in a configuration exception.
         h.keys->onSign = [](const std::string&) { throw StateError("Device authentication was cancelled."); };
       },
       {},
       userPath("/devices"),
       "Bad state: Device authentication was cancelled."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.arrange(h);
    ZelvaneApiGetOptions options;
    options.queryParameters = c.query;
    try {
      runToCompletion(h.requests.getJson(c.path, kZ1, options));
      ADD_FAILURE() << "sent";
    } catch (const ZelvaneApiConfigurationException& e) {
      EXPECT_EQ(e.message(), c.failure);
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), c.failure);
    } catch (const StateError& e) {
      // text() adds "Bad state: " in front of the message, so this row's expected string includes
      // it. The two handlers above compare the bare message.
      EXPECT_EQ(e.text(), c.failure);
    }
    EXPECT_TRUE(h.http->requests().empty());
  }
}

// ---------------------------------------------------------------------------
// Initialization-session continuation

TEST(ZelvaneApiRequestsTest, ContinuationSignsWithTheCurrentTokenAndResignsAfterRotation) {
  Harness h;
  const std::string publicKey = h.bindKey();
  auto current = std::make_shared<std::string>(kZ1Rotated);
  auto resolver = [current] { return *current; };

  // The token captured at the start is swapped for the current one.
  auto operation = [](ZelvaneApiClient scoped) -> QCoro::Task<Json> {
    co_return co_await scoped.requests().getJson(userPath("/devices"), kZ1);
  };
  h.http->enqueueResponse(200, "{}");
  runToCompletion(h.client.withInitializationSessionContinuation(kUser, kZ1, resolver, operation));
  EXPECT_EQ(headerOf(h.http->requests().back(), "authorization"), std::string("Bearer ") + kZ1Rotated);
  // The resolver's answer did not change, so a single signature was enough.
  EXPECT_EQ(h.keys->signCount(), 1);

  // The session rotates while the first pass signs: one more pass, with the new token.
  int resolves = 0;
  // The first call returns kZ1 and later calls return kZ1Rotated, which makes the first signature
  // outdated by the time it is ready. resolves is captured by reference and outlives the run.
  auto rotating = [&resolves] { return ++resolves <= 1 ? std::string(kZ1) : std::string(kZ1Rotated); };
  h.http->enqueueResponse(200, "{}");
  runToCompletion(h.client.withInitializationSessionContinuation(kUser, kZ1, rotating, operation));
  const HttpRequest& resigned = h.http->requests().back();
  EXPECT_EQ(headerOf(resigned, "authorization"), std::string("Bearer ") + kZ1Rotated);
  // One signature from the first request and two from this one.
  EXPECT_EQ(h.keys->signCount(), 3);
  // The nonce shows that the second pass signs afresh: the first request used bytes 00 to 0f, the
  // discarded pass 10 to 1f, and this one 20 to 2f. The token-sha256 line now belongs to
  // kZ1Rotated, while session, device and generation still come from the same key.
  EXPECT_TRUE(proofSigns(resigned, publicKey,
                         "zelvane-proof-v2\n"
                         "audience:zelvane-api\n"
                         "session:1b6d3c2e-5f4a-4b39-8e7d-2c1b0a9f8e7d\n"
                         "method:GET\n"
                         "path:/v1/users/6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f/devices\n"
                         "query:\n"
                         "body-sha256:47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU\n"
                         "timestamp:1714550400\n"
                         "nonce:20212223-2425-4627-a829-2a2b2c2d2e2f\n"
                         "user:6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f\n"
                         "device:9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b\n"
                         "generation:3\n"
                         "token-sha256:jQIpIJZ8KBxeiO3HDoeC81GWhUNqnfMhdlt5MT5ihqc\n"));

  // It rotates again during the second pass: refused, nothing sent.
  int calls = 0;
  // Returns kZ1, then kZ1Rotated, then kZ1Third from the third call on, since the index stops at
  // 2. The token therefore changes twice within one request.
  auto restless = [&calls] {
    const char* tokens[] = {kZ1, kZ1Rotated, kZ1Third};
    return std::string(tokens[std::min(calls++, 2)]);
  };
  const std::size_t sentBefore = h.http->requests().size();
  try {
    runToCompletion(h.client.withInitializationSessionContinuation(kUser, kZ1, restless, operation));
    ADD_FAILURE();
  } catch (const ZelvaneApiConfigurationException& e) {
    EXPECT_EQ(e.message(), "Initialization session changed repeatedly during request signing.");
  }
  // Compared with the count taken beforehand because this Harness has already sent two requests.
  EXPECT_EQ(h.http->requests().size(), sentBefore);
}

TEST(ZelvaneApiRequestsTest, ContinuationScopeRules) {
  Harness h;
  h.bindKey();
  // The other user needs a bound key as well, or the request below would fail for want of a proof
  // before its token could be checked.
  h.keys->installBoundKey(kOtherUser, seed(9), kDevice, 3, kSession);
  // Returns something other than kZ1, so a swap that should not happen would be visible.
  auto resolver = [] { return std::string(kZ1Rotated); };

  // Another user's request with this token is left alone.
  auto otherUser = [](ZelvaneApiClient scoped) -> QCoro::Task<Json> {
    co_return co_await scoped.requests().getJson(std::string("/v1/users/") + kOtherUser, kZ1);
  };
  h.http->enqueueResponse(200, "{}");
  runToCompletion(h.client.withInitializationSessionContinuation(kUser, kZ1, resolver, otherUser));
  EXPECT_EQ(headerOf(h.http->requests().back(), "authorization"), std::string("Bearer ") + kZ1);

  // The root's own handle never sees the scope.
  auto kept = std::make_shared<std::optional<ZelvaneApiClient>>();
  auto keep = [kept](ZelvaneApiClient scoped) -> QCoro::Task<void> {
    *kept = scoped;
    // Makes the lambda a coroutine, as its Task return type needs.
    co_return;
  };
  runToCompletion(h.client.withInitializationSessionContinuation(kUser, kZ1, resolver, keep));
  // The root client gives kZ1 back unchanged, where the scope's resolver would have given
  // kZ1Rotated.
  EXPECT_EQ(h.client.resolveInitializationSessionToken(kZ1, kUser), kZ1);

  // After the operation: its tokens are refused through the kept handle, others pass.
  const ZelvaneApiClient late = **kept;
  try {
    // Refused even though kZ1 and the key are otherwise usable: silently sending the old token
    // after the scope has closed would bypass the rotation it existed for.
    runToCompletion(late.requests().getJson(userPath(), kZ1));
    ADD_FAILURE();
  } catch (const ZelvaneApiConfigurationException& e) {
    EXPECT_EQ(e.message(), "Initialization session continuation is closed.");
  }
  h.http->enqueueResponse(200, "{}");
  // kZ1Third is not a token of this scope, so the closed scope does not affect it and it is sent
  // as given.
  runToCompletion(late.requests().getJson(userPath(), kZ1Third));
  EXPECT_EQ(headerOf(h.http->requests().back(), "authorization"), std::string("Bearer ") + kZ1Third);

  // A failing operation closes the scope as well and its failure passes through.
  auto failing = [kept](ZelvaneApiClient scoped) -> QCoro::Task<void> {
    *kept = scoped;
    // The client is stored before the throw so that the scope can be examined afterwards. The
    // co_return below is never reached, but it makes this a coroutine, so the exception travels
    // through the task and not out of the call that creates it.
    throw StateError("step failed");
    co_return;
  };
  EXPECT_THROW(runToCompletion(h.client.withInitializationSessionContinuation(kUser, kZ1, resolver, failing)),
               StateError);
  // Shows that the scope was closed on the failure path too; an open one would have returned the
  // resolver's token.
  EXPECT_THROW((*kept)->resolveInitializationSessionToken(kZ1, kUser), ZelvaneApiConfigurationException);

  // The resolver must give a Z2 token; its own failure passes through.
  struct Case {
    std::function<std::string()> resolver;
    std::string failure;
  };
  // Three bad resolvers: a token of the wrong kind, a placeholder, and one that throws. The last
  // needs its explicit return type, since a body without a return statement would be deduced as
  // void.
  const Case cases[] = {
      {[] { return std::string(kHostedToken); }, "Initialization continuation did not resolve an Z2 token."},
      {[] { return std::string("change-me-before-deploy"); },
       "Current Z2 token is required and must not be a placeholder"},
      {[]() -> std::string { throw StateError("superseded"); }, "Bad state: superseded"},
  };
  auto plain = [](ZelvaneApiClient scoped) -> QCoro::Task<Json> {
    co_return co_await scoped.requests().getJson(userPath(), kZ1);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    try {
      runToCompletion(h.client.withInitializationSessionContinuation(kUser, kZ1, c.resolver, plain));
      ADD_FAILURE();
    } catch (const ZelvaneException& e) {
      // Looks for a part of the text because the rows raise different exception types and text()
      // may put a type-specific prefix before the message.
      EXPECT_NE(e.text().find(c.failure), std::string::npos) << e.text();
    }
  }

  // Opening: a canonical user id and a Z2 token.
  EXPECT_THROW(runToCompletion(h.client.withInitializationSessionContinuation("User", kZ1, resolver, plain)),
               FormatException);
  try {
    runToCompletion(h.client.withInitializationSessionContinuation(kUser, kHostedToken, resolver, plain));
    ADD_FAILURE();
  } catch (const ZelvaneApiConfigurationException& e) {
    EXPECT_EQ(e.message(), "Initialization continuation requires an exact Z2 token.");
  }
}

// ---------------------------------------------------------------------------
// Sign-in diagnostics

class AuthFlowLines {
 public:
  AuthFlowLines() {
    // Each line arrives as a string_view and is stored as a string, so it stays readable after the
    // writer returns.
    previous_ = setZelvaneAuthFlowLineWriter([this](std::string_view line) { lines.emplace_back(line); });
    beginZelvaneAuthFlowObservation();
  }
  ~AuthFlowLines() { setZelvaneAuthFlowLineWriter(previous_); }
  std::vector<std::string> lines;

 private:
  ZelvaneAuthFlowLineWriter previous_;
};

// A post to one of these paths reports its proof and its sending as separate stages. The last path
// segments select the stage names: "operations" gives z7OperationProof,
// "factor-leases/authorizations" gives z7FactorProof and z7FactorPost.
TEST(ZelvaneApiRequestsTest, KeyAuthorityPostsWriteProofAndPostLines) {
  Harness h;
  AuthFlowLines trace;
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 201;
  // The key is not bound: the proof fails and nothing is sent.
  EXPECT_THROW(
      runToCompletion(h.requests.postJson(userPath("/key-authority/operations"), Json::object(), kZ1, options)),
      ZelvaneApiConfigurationException);
  EXPECT_TRUE(h.http->requests().empty());
  // A failed proof ends the sequence: there is a start and a failure line but no post line,
  // matching the empty request list.
  EXPECT_EQ(
      trace.lines,
      (std::vector<std::string>{
          R"(ZELVANE_AUTH_FLOW {"stage":"z7OperationProof","outcome":"start"})",
          R"(ZELVANE_AUTH_FLOW {"stage":"z7OperationProof","outcome":"failure","errorCategory":"configuration"})"}));

  trace.lines.clear();
  // The same Harness now gets its key, so this second post passes the proof stage and goes on to
  // "sent" and "response".
  h.bindKey();
  h.http->enqueueResponse(201, "{}");
  runToCompletion(
      h.requests.postJson(userPath("/key-authority/factor-leases/authorizations"), Json::object(), kZ1, options));
  EXPECT_EQ(trace.lines, (std::vector<std::string>{
                             R"(ZELVANE_AUTH_FLOW {"stage":"z7FactorProof","outcome":"start"})",
                             R"(ZELVANE_AUTH_FLOW {"stage":"z7FactorProof","outcome":"ready"})",
                             R"(ZELVANE_AUTH_FLOW {"stage":"z7FactorPost","outcome":"sent"})",
                             R"(ZELVANE_AUTH_FLOW {"stage":"z7FactorPost","outcome":"response","httpStatus":201})"}));

  // Other paths and other methods write nothing.
  trace.lines.clear();
  h.http->enqueueResponse(201, "{}");
  // One extra path segment is enough to stop the post from matching. The GET below has a path
  // without the extra segment, and stays silent because of its method.
  runToCompletion(h.requests.postJson(userPath("/key-authority/challenges/extra"), Json::object(), kZ1, options));
  h.http->enqueueResponse(200, "{}");
  runToCompletion(h.requests.getJson(userPath("/key-authority/challenges"), kZ1));
  EXPECT_TRUE(trace.lines.empty());
}

// requestFamily comes from the path. For the two device paths the purpose comes from the body,
// with unlisted values reported as "unknown"; for the two session paths it is issueSession
// whatever the body says, as the "rebind" and empty rows show. errorCode appears on the refused
// replies only, and a body that is not JSON gives "unknown".
TEST(ZelvaneApiRequestsTest, DeviceSessionPostsWriteOneResponseLine) {
  struct Case {
    std::string path;
    std::string purpose;
    int status;
    std::string body;
    std::string line;
  };
  const std::string prefix = "ZELVANE_AUTH_FLOW ";
  const Case cases[] = {
      {userPath("/devices/challenges"), "pair_device", 403, R"({"error":"forbidden"})",
       R"({"stage":"z2BootstrapPost","outcome":"response","httpStatus":403,"requestFamily":"deviceChallenge","purpose":"pairDevice","errorCode":"forbidden"})"},
      {userPath("/devices"), "register_initial", 201, "{}",
       R"({"stage":"z2BootstrapPost","outcome":"response","httpStatus":201,"requestFamily":"deviceRegistration","purpose":"registerInitial"})"},
      {userPath("/devices"), "something", 409, R"({"error":"email confirmation locked"})",
       R"({"stage":"z2BootstrapPost","outcome":"response","httpStatus":409,"requestFamily":"deviceRegistration","purpose":"unknown","errorCode":"emailConfirmationLocked"})"},
      {userPath("/devices/") + kDevice + "/session-challenges", "rebind", 500, "oops",
       R"({"stage":"z2BootstrapPost","outcome":"response","httpStatus":500,"requestFamily":"sessionChallenge","purpose":"issueSession","errorCode":"unknown"})"},
      {userPath("/session-token"), "", 201, "{}",
       R"({"stage":"z2BootstrapPost","outcome":"response","httpStatus":201,"requestFamily":"sessionIssue","purpose":"issueSession"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Harness h;
    AuthFlowLines trace;
    Json body = Json::object();
    // Set on every row, even where the path decides the purpose, to show that the body's value is
    // then ignored.
    body["purpose"] = c.purpose;
    h.http->enqueueResponse(c.status, c.body);
    ZelvaneApiPostOptions options;
    options.expectedStatusCode = 201;
    try {
      // The hosted token keeps proofs out of this test, so no key is installed.
      runToCompletion(h.requests.postJson(c.path, body, kHostedToken, options));
    } catch (const ZelvaneApiException&) {
    }
    // Rows with a status other than 201 throw and the others return, so the exception is dropped
    // above and the line is what counts. Comparing the whole vector also requires that exactly one
    // line was written.
    EXPECT_EQ(trace.lines, std::vector<std::string>{prefix + c.line});
  }
}

}  // namespace
}  // namespace zelvane
