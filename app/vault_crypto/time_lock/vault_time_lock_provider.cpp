/*
 * Locks a key or share to a future drand quicknet round and opens a share again once that round's
 * signature is out. Locking asks the relay for the latest round, checks it against the clock, adds
 * the days asked for and has the native library encrypt; opening checks the stored round and time,
 * fetches the round's signature and has the library decrypt. Answers are compared with what was
 * asked for before they are used. Secrets are held in short-lived copies that are wiped before a
 * caught failure is rethrown, so steps that can throw between copy and wipe belong inside the try
 * blocks.
 */
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <QCoreApplication>
#include <QDir>

#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_build_settings.h"
#include "app/api/client/zelvane_uri.h"
#include "app/core/base64.h"
#include "app/core/clock.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/hex.h"
#include "app/core/json.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/platform/http_client.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "app/vault_crypto/vault_local_package_key.h"

#ifndef ZELVANE_TLOCK_LIBRARY_NAME
#define ZELVANE_TLOCK_LIBRARY_NAME "libzelvane_tlock_ffi.so"
#endif

namespace zelvane {

namespace {

constexpr std::string_view kLatestRoundPath = "/v2/beacons/quicknet/rounds/latest";
constexpr std::string_view kRoundPathPrefix = "/v2/beacons/quicknet/rounds/";
constexpr std::size_t kShareAArmorMinBytes = 64;
constexpr std::size_t kShareAArmorMaxBytes = 16384;
constexpr std::size_t kDecryptCiphertextMaxBytes = 65536;
// 65536 bytes are 21845 groups of three and one byte over, so unpadded base64 needs 21845 * 4 + 2
// = 87382 characters.
constexpr std::size_t kDecryptCiphertextMaxCharacters = 87382;
constexpr std::size_t kSignatureBytes = 48;
constexpr std::size_t kSecretBytes = 32;

[[noreturn]] void unavailable(std::string message) {
  throw VaultTimeLockProviderUnavailableException(std::move(message));
}

std::string lowerCase(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 0x7f can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Rethrows to find the type, since an exception_ptr can't be inspected directly. ZelvaneException
// is tried first so that its text() is taken.
std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneException& e) {
    return e.text();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Plain http is accepted for these hosts only (a relay on this machine).
bool isLoopbackRelayHost(std::string_view host) {
  const std::string lowered = lowerCase(std::string(host));
  return lowered == "localhost" || lowered == "127.0.0.1" || lowered == "::1";
}

// A native buffer the provider fills, wipes and frees on every path.
class NativeBuffer {
 public:
  // calloc may return null for a length of 0, which would pass for a lack of memory, so one byte
  // is asked for while size() still answers 0.
  explicit NativeBuffer(std::size_t length)
      : data_(static_cast<std::uint8_t*>(std::calloc(length == 0 ? 1 : length, 1))), length_(length) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~NativeBuffer() {
    wipeBytes(std::span<std::uint8_t>(data_, length_));
    std::free(data_);
  }
  NativeBuffer(const NativeBuffer&) = delete;
  NativeBuffer& operator=(const NativeBuffer&) = delete;
  std::uint8_t* data() { return data_; }
  std::size_t size() const { return length_; }
  // Copies no more than the buffer holds; shorter input leaves the tail untouched, which after
  // construction is zero.
  void fill(ByteView bytes) { std::memcpy(data_, bytes.data(), std::min(bytes.size(), length_)); }

 private:
  std::uint8_t* data_;
  std::size_t length_;
};

// A reply string of the library, released with the library's own free.
class NativeReply {
 public:
  // Takes over `text`, which may be null. The bindings are held by reference and must outlive the
  // reply, because its destructor calls back into them.
  NativeReply(ZelvaneTlockNativeBindings& bindings, char* text) : bindings_(bindings), text_(text) {}
  ~NativeReply() {
    if (text_ != nullptr) bindings_.stringFree(text_);
  }
  NativeReply(const NativeReply&) = delete;
  NativeReply& operator=(const NativeReply&) = delete;
  bool isNull() const { return text_ == nullptr; }
  std::string text() const { return std::string(text_); }

 private:
  ZelvaneTlockNativeBindings& bindings_;
  char* text_;
};

std::string sanitizedMember(const Json& reply, std::string_view key) {
  const auto it = reply.find(std::string(key));
  if (it == reply.end() || it->is_null()) return "unknown error";
  return sanitizeTimeLockErrorText(it->is_string() ? it->get<std::string>() : writeJson(*it));
}

std::string requireReplyText(const Json& reply, std::string_view key) {
  const auto it = reply.find(std::string(key));
  // Text made of white space alone counts as missing, but the value is returned untrimmed:
  // timeLockCiphertext is kept as the library wrote it, while the caller trims drandNetwork
  // itself.
  if (it == reply.end() || !it->is_string() || trimZelvaneText(it->get<std::string>()).empty()) {
    unavailable("Native tlock provider response field \"" + std::string(key) + "\" must be a string.");
  }
  return it->get<std::string>();
}

// Calls encrypt with a native copy of `secret` and decodes the reply. The
// native buffer is wiped and freed and the reply released on every path.
VaultTimeLockMaterials nativeEncrypt(ZelvaneTlockNativeBindings& bindings, ByteView secret, std::int64_t targetRound,
                                     const std::string& network) {
  std::string replyText;
  {
    // The reply is copied out so that this block can end before parsing starts; by then the native
    // secret is wiped and the library's string is released.
    NativeBuffer buffer(secret.size());
    buffer.fill(secret);
    NativeReply reply(bindings, bindings.encrypt(buffer.data(), buffer.size(), static_cast<std::uint64_t>(targetRound),
                                                 network.c_str()));
    if (reply.isNull()) unavailable("Native tlock provider returned a null response.");
    replyText = reply.text();
  }
  const std::optional<Json> parsed = tryParseJson(replyText);
  if (!parsed.has_value() || !parsed->is_object()) unavailable("Native tlock provider response must be a JSON object.");
  const Json& reply = *parsed;
  const auto ok = reply.find("ok");
  // An explicit false carries the library's own error text. A missing member or one of another
  // type, such as the string "true", falls to the next check instead.
  if (ok != reply.end() && ok->is_boolean() && !ok->get<bool>()) {
    unavailable("Native tlock provider failed: " + sanitizedMember(reply, "error"));
  }
  if (ok == reply.end() || !ok->is_boolean() || !ok->get<bool>()) {
    unavailable("Native tlock provider response field \"ok\" must be true.");
  }
  VaultTimeLockMaterials materials;
  materials.timeLockCiphertext = requireReplyText(reply, "timeLockCiphertext");
  const auto round = reply.find("timeLockRound");
  if (round == reply.end() || !isJsonInteger(*round) || !round->is_number_integer() ||
      (round->is_number_unsigned() &&
       round->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) ||
      round->get<std::int64_t>() <= 0) {
    unavailable("Native tlock provider response field \"timeLockRound\" must be a positive int.");
  }
  materials.timeLockRound = round->get<std::int64_t>();
  materials.drandNetwork = trimZelvaneText(requireReplyText(reply, "drandNetwork"));
  return materials;
}

// The relay's "round" member: a positive integer within 64 bits, or a positive
// whole number; anything larger is refused rather than converted.
std::optional<std::int64_t> positiveRound(const Json& value) {
  // Unsigned comes first because is_number_integer() is true for unsigned values too. 0 is
  // refused, 5 and 5.0 both give 5, and 5.5, a negative number or a string gives nothing.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v == 0 || v > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v <= 0) return std::nullopt;
    return v;
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    // 2^63 is the first double beyond the signed 64-bit range.
    if (!std::isfinite(v) || v < 1 || v >= 9223372036854775808.0 || std::floor(v) != v) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

}  // namespace

// Keeps messages on one line. A run of CR, LF and tab becomes a single space, so "a\r\n\tb" turns
// into "a b"; ordinary spaces are kept and end a run.
std::string sanitizeTimeLockErrorText(std::string_view text) {
  std::string out;
  bool inRun = false;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\t') {
      if (!inRun) out.push_back(' ');
      inRun = true;
    } else {
      out.push_back(c);
      inRun = false;
    }
  }
  return trimZelvaneText(out);
}

// Accepts the short and the full name in either letter case and answers the full one. Later
// comparisons with kDrandQuicknetNetwork rely on that exact spelling.
std::string normalizeDrandNetwork(std::string_view network) {
  const std::string normalized = lowerCase(trimZelvaneText(network));
  if (normalized == "quicknet" || normalized == kDrandQuicknetNetwork) return std::string(kDrandQuicknetNetwork);
  unavailable("Unsupported drand network: " + sanitizeTimeLockErrorText(network) + ".");
}

// Counts the days in rounds from the current round, not from the wall clock. With a current round
// of 1000 and 2 days the target is 1000 + 2 * kDrandQuicknetRoundsPerDay.
std::int64_t vaultTimeLockTargetRound(std::int64_t currentRound, std::int64_t frequencyDays) {
  if (currentRound < 1) throw ArgumentError("currentRound", "Current drand round must be positive.");
  if (frequencyDays < 1) throw ArgumentError("frequencyDays", "Heartbeat frequency must be positive.");
  return currentRound + kDrandQuicknetRoundsPerDay * frequencyDays;
}

// Round 1 falls on genesis itself, hence targetRound - 1: round 11 starts ten periods after
// genesis. Stored times are compared with this value exactly, so a changed formula would make
// existing shares fail to open.
UtcInstant vaultTimeLockNotBeforeUtc(std::int64_t targetRound, std::string_view drandNetwork) {
  if (targetRound < 1) throw ArgumentError("targetRound", "Target drand round must be positive.");
  const std::string normalized = lowerCase(trimZelvaneText(drandNetwork));
  if (normalized != "quicknet" && normalized != kDrandQuicknetNetwork) {
    unavailable("Z7 Share A requires drand quicknet, got " + std::string(drandNetwork) + ".");
  }
  return UtcInstant::fromSeconds(kDrandQuicknetGenesisSeconds + (targetRound - 1) * kDrandQuicknetPeriodSeconds);
}

std::int64_t drandQuicknetRoundAt(UtcInstant now) {
  const std::int64_t elapsed = now.secondsSinceEpoch() - kDrandQuicknetGenesisSeconds;
  // Rounds down before genesis as well, where plain integer division would round towards zero.
  // With a period of 3, an elapsed time of -1 gives -((1 + 2) / 3) = -1 and so round 0, while 0 to
  // 2 give round 1.
  const std::int64_t periods = elapsed >= 0
                                   ? elapsed / kDrandQuicknetPeriodSeconds
                                   : -((-elapsed + kDrandQuicknetPeriodSeconds - 1) / kDrandQuicknetPeriodSeconds);
  return periods + 1;
}

// Checks the values against each other before a share exists. The round is tested before the time,
// since vaultTimeLockNotBeforeUtc answers a round below 1 with an ArgumentError instead. The
// ciphertext is decoded just to prove its form and size; the share keeps the encoded text.
Z7TimeLockedShareA Z7TimeLockedShareA::create(std::string scheme, std::int64_t round, UtcInstant notBefore,
                                              std::string ciphertext) {
  const auto invalid = []() { unavailable("Z7 Share A time-lock material is invalid."); };
  if (scheme != kZ7TimeLockedShareAScheme || round < 1) invalid();
  if (notBefore != vaultTimeLockNotBeforeUtc(round)) invalid();
  if (ciphertext.empty() || ciphertext.find('=') != std::string::npos) invalid();
  std::optional<Bytes> decoded = base64UrlDecodeCanonical(ciphertext);
  if (!decoded.has_value() || decoded->size() < kShareAArmorMinBytes || decoded->size() > kShareAArmorMaxBytes) {
    if (decoded.has_value()) wipeBytes(*decoded);
    invalid();
  }
  wipeBytes(*decoded);
  Z7TimeLockedShareA share;
  share.scheme_ = std::move(scheme);
  share.round_ = round;
  share.notBefore_ = notBefore;
  share.ciphertext_ = std::move(ciphertext);
  return share;
}

// A bad relay URL doesn't throw here. It is noted in relayError_ and thrown by relayOrigin() once
// a request is built, so the provider can be constructed without a usable relay.
NativeLibraryVaultTimeLockProvider::NativeLibraryVaultTimeLockProvider(HttpClient& http, const Clock& clock,
                                                                       VaultTimeLockProviderSettings settings,
                                                                       BindingsOpener openBindings)
    : http_(http), clock_(clock), settings_(std::move(settings)), openBindings_(std::move(openBindings)) {
  const std::string url = trimZelvaneText(settings_.drandRelayUrl);
  const std::optional<ZelvaneUri> uri = url.empty() ? std::nullopt : tryParseZelvaneUri(url);
  // Only the origin and the path are kept, so a URL with user info, a query or a fragment is
  // refused rather than shortened without notice.
  if (!uri.has_value() || !uri->scheme.has_value() || !uri->hasAuthority || uri->host.empty() ||
      uri->userInfo.has_value() || uri->query.has_value() || uri->fragment.has_value()) {
    relayError_ = url.empty() ? "ZELVANE_DRAND_RELAY_URL is required" : "ZELVANE_DRAND_RELAY_URL is invalid";
    return;
  }
  const std::string scheme = lowerCase(*uri->scheme);
  if (scheme != "https" && !(scheme == "http" && isLoopbackRelayHost(uri->host))) {
    relayError_ = "ZELVANE_DRAND_RELAY_URL must use https outside loopback";
    return;
  }
  relayOrigin_ = uri->origin();
  // The base path must end without a slash because the round paths begin with one: "/relay//"
  // becomes "/relay", and "/" becomes empty.
  relayBasePath_ = uri->path;
  while (!relayBasePath_.empty() && relayBasePath_.back() == '/') relayBasePath_.pop_back();
}

// The opener given to the constructor wins over the library path. A null result and a thrown
// exception end as the same unavailable error, with the loader's text flattened to one line.
std::unique_ptr<ZelvaneTlockNativeBindings> NativeLibraryVaultTimeLockProvider::openLibrary() const {
  static constexpr std::string_view kNotAvailable =
      "Native tlock library is not available. Build and package the native time-lock library before enabling "
      "heartbeat refresh. Native loader error: ";
  try {
    std::unique_ptr<ZelvaneTlockNativeBindings> bindings =
        openBindings_ ? openBindings_() : DynamicLibraryZelvaneTlockNativeBindings::open(settings_.libraryPath);
    if (bindings == nullptr) throw TlockLibraryLoadError("no library");
    return bindings;
  } catch (...) {
    unavailable(std::string(kNotAvailable) + sanitizeTimeLockErrorText(errorText(std::current_exception())));
  }
}

std::string NativeLibraryVaultTimeLockProvider::relayOrigin() const {
  if (relayError_.has_value()) unavailable(*relayError_);
  return relayOrigin_;
}

// Doesn't look at relayError_; callers take relayOrigin() first, which throws when the URL was
// refused.
std::string NativeLibraryVaultTimeLockProvider::relayPathPrefix() const { return relayBasePath_; }

QCoro::Task<std::int64_t> NativeLibraryVaultTimeLockProvider::fetchLatestDrandRound(std::string network) {
  normalizeDrandNetwork(network);
  HttpRequest request;
  request.method = "GET";
  request.url = relayOrigin();
  request.pathAndQuery = relayPathPrefix() + std::string(kLatestRoundPath);
  request.headers = {{"Accept", "application/json"}};
  // The Part's "no time-out" would let a stalled relay hang a check-in.
  request.timeout = std::chrono::seconds(60);
  request.maxResponseBytes = kDrandResponseMaxBytes;
  std::optional<HttpResponse> response;
  std::exception_ptr transportFailure;
  try {
    response.emplace(co_await http_.send(std::move(request)));
  } catch (const HttpTransportException&) {
    transportFailure = std::current_exception();
  }
  if (transportFailure) {
    unavailable("drand latest round fetch failed: " + sanitizeTimeLockErrorText(errorText(transportFailure)));
  }
  if (response->statusCode < 200 || response->statusCode > 299) {
    unavailable("drand latest round fetch failed: HTTP " + std::to_string(response->statusCode) + ".");
  }
  const std::string body(response->body.begin(), response->body.end());
  const Json parsed = parseJson(body, "drand latest round response is not JSON.");
  if (!parsed.is_object()) unavailable("drand latest round response must be a JSON object.");
  const auto member = parsed.find("round");
  const std::optional<std::int64_t> round = member == parsed.end() ? std::nullopt : positiveRound(*member);
  if (!round.has_value()) unavailable("drand latest round response field \"round\" must be a positive integer.");
  // A relay that answers an old round would have the secret locked to a
  // round whose signature is already public.
  const std::int64_t expected = drandQuicknetRoundAt(clock_.now());
  // Measured in both directions: a round too far ahead is refused too, since it would push the
  // target beyond the days asked for.
  const std::int64_t distance = *round > expected ? *round - expected : expected - *round;
  if (distance > kDrandLatestRoundClockTolerance) unavailable("drand latest round does not match the clock.");
  co_return *round;
}

// Fetches the signature of one round and checks that the reply names that round. A null `client`
// selects the provider's own. Unlike in the latest-round fetch, whatever the client throws while
// sending becomes the unavailable error.
QCoro::Task<Bytes> NativeLibraryVaultTimeLockProvider::fetchDrandRoundSignature(std::string network, std::int64_t round,
                                                                                HttpClient* client, Duration timeout) {
  const std::string normalized = lowerCase(trimZelvaneText(network));
  if ((normalized != "quicknet" && normalized != kDrandQuicknetNetwork) || round < 1) {
    unavailable("The drand round signature request is invalid.");
  }
  HttpClient& http = client != nullptr ? *client : http_;
  HttpRequest request;
  request.method = "GET";
  request.url = relayOrigin();
  request.pathAndQuery = relayPathPrefix() + std::string(kRoundPathPrefix) + std::to_string(round);
  request.headers = {{"Accept", "application/json"}};
  request.timeout = timeout;
  request.maxResponseBytes = kDrandResponseMaxBytes;
  std::optional<HttpResponse> response;
  std::exception_ptr failure;
  try {
    response.emplace(co_await http.send(std::move(request)));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Singles out the oversized reply. A throw from inside a handler isn't caught by the handlers
    // beside it, so this error leaves the function, while other failures fall through to the
    // general message below.
    try {
      std::rethrow_exception(failure);
    } catch (const HttpTransportException& e) {
      if (e.kind() == HttpTransportException::Kind::responseTooLarge) {
        unavailable("drand round signature response is too large.");
      }
    } catch (...) {
    }
    unavailable("drand round signature fetch failed: " + sanitizeTimeLockErrorText(errorText(failure)));
  }
  Bytes& body = response->body;
  if (response->statusCode < 200 || response->statusCode > 299) {
    wipeBytes(body);
    unavailable("drand round signature fetch failed: HTTP " + std::to_string(response->statusCode) + ".");
  }
  // The request only asks the client for this limit; testing the body here holds for whichever
  // client was passed in.
  if (body.size() > kDrandResponseMaxBytes) {
    wipeBytes(body);
    unavailable("drand round signature response is too large.");
  }
  std::string text(body.begin(), body.end());
  wipeBytes(body);
  const std::optional<Json> parsed = tryParseJson(text);
  std::fill(text.begin(), text.end(), '\0');
  if (!parsed.has_value()) {
    unavailable("drand round signature fetch failed: " +
                sanitizeTimeLockErrorText("FormatException: drand round signature response is not JSON."));
  }
  const auto invalid = []() { unavailable("drand round signature response is invalid."); };
  if (!parsed->is_object()) invalid();
  const auto roundMember = parsed->find("round");
  const auto signatureMember = parsed->find("signature");
  if (roundMember == parsed->end() || !roundMember->is_number_integer() || signatureMember == parsed->end() ||
      !signatureMember->is_string()) {
    invalid();
  }
  if (roundMember->is_number_unsigned() ? roundMember->get<std::uint64_t>() != static_cast<std::uint64_t>(round)
                                        : roundMember->get<std::int64_t>() != round) {
    invalid();
  }
  const std::string& signatureHex = signatureMember->get_ref<const std::string&>();
  if (signatureHex.size() != kSignatureBytes * 2) invalid();
  std::optional<Bytes> signature = hexDecodeLowerCase(signatureHex);
  if (!signature.has_value() || signature->size() != kSignatureBytes) invalid();
  co_return std::move(*signature);
}

QCoro::Task<VaultTimeLockMaterials> NativeLibraryVaultTimeLockProvider::timeLockVaultKey(
    std::int64_t frequencyDays, const VaultLocalPackageKey& key) {
  const std::string network = normalizeDrandNetwork(kDrandQuicknetNetwork);
  // The library is checked before any network access.
  std::unique_ptr<ZelvaneTlockNativeBindings> bindings = openLibrary();
  const std::int64_t latest = co_await fetchLatestDrandRound(network);
  const std::int64_t target = vaultTimeLockTargetRound(latest, frequencyDays);
  // Copied after the relay has answered, so this copy of the key doesn't lie in the frame while
  // the coroutine waits on the network.
  Bytes secret = key.copyBytes();
  std::optional<VaultTimeLockMaterials> materials;
  std::exception_ptr failure;
  try {
    materials.emplace(nativeEncrypt(*bindings, secret, target, network));
  } catch (...) {
    failure = std::current_exception();
  }
  wipeBytes(secret);
  if (failure) std::rethrow_exception(failure);
  // A faulty library must not lock K_vault to another round or network
  // unnoticed: the same check as for Share A.
  if (materials->timeLockRound != target || materials->drandNetwork != kDrandQuicknetNetwork) {
    unavailable("Native vault-key time-lock binding is invalid.");
  }
  co_return std::move(*materials);
}

// Locks Share A much as timeLockVaultKey locks the key, but sets the observer's stage before the
// relay, library and encryption steps, so that a reported failure can be placed. Moving a step
// across a setStage call would file its failures under another stage.
QCoro::Task<Z7TimeLockedShareA> NativeLibraryVaultTimeLockProvider::timeLockShareA(
    ZelvaneAuthFlowFailureObserver& observer, std::int64_t frequencyDays, SensitiveBytes& shareA) {
  Bytes share;
  Bytes armored;
  std::optional<Z7TimeLockedShareA> result;
  std::exception_ptr failure;
  try {
    // Tested here because use() on a disposed holder would throw a StateError instead of the
    // unavailable error.
    if (shareA.isDisposed())
      throw VaultTimeLockProviderUnavailableException("Z7 Share A must contain exactly 32 bytes.");
    auto copyShare = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
      co_return Bytes(bytes.begin(), bytes.end());
    };
    // Only the copying happens under the loan. The holder is free again before the relay is asked,
    // so it can be borrowed or disposed during the wait.
    share = co_await shareA.use(copyShare);
    if (share.size() != kSecretBytes) unavailable("Z7 Share A must contain exactly 32 bytes.");
    const std::string network = normalizeDrandNetwork(kDrandQuicknetNetwork);
    if (network != kDrandQuicknetNetwork) unavailable("Z7 Share A requires drand quicknet.");
    observer.setStage(ZelvaneAuthFlowStage::z7ShareADrand);
    const std::int64_t latest = co_await fetchLatestDrandRound(network);
    const std::int64_t target = vaultTimeLockTargetRound(latest, frequencyDays);
    observer.setStage(ZelvaneAuthFlowStage::z7ShareAFfiOpen);
    std::unique_ptr<ZelvaneTlockNativeBindings> bindings = openLibrary();
    observer.setStage(ZelvaneAuthFlowStage::z7ShareAEncrypt);
    // The reply is decoded inside nativeEncrypt; its checks belong to the
    // decode stage, which the library's own failures do not reach.
    VaultTimeLockMaterials materials = nativeEncrypt(*bindings, share, target, network);
    observer.setStage(ZelvaneAuthFlowStage::z7ShareADecode);
    if (materials.timeLockRound != target || materials.drandNetwork != kDrandQuicknetNetwork) {
      unavailable("Native Share A time-lock binding is invalid.");
    }
    // The library's text is taken as raw bytes, to be encoded as a whole below, and the string it
    // came in is overwritten at once.
    armored.assign(materials.timeLockCiphertext.begin(), materials.timeLockCiphertext.end());
    std::fill(materials.timeLockCiphertext.begin(), materials.timeLockCiphertext.end(), '\0');
    if (armored.size() < kShareAArmorMinBytes || armored.size() > kShareAArmorMaxBytes) {
      unavailable("Z7 Share A time-lock ciphertext size is invalid.");
    }
    // create() refuses padding, so the encoding has to be the unpadded one. The time is derived
    // from `target`, which the library's round was just matched with.
    result.emplace(Z7TimeLockedShareA::create(std::string(kZ7TimeLockedShareAScheme), target,
                                              vaultTimeLockNotBeforeUtc(target), base64UrlEncodeUnpadded(armored)));
  } catch (...) {
    failure = std::current_exception();
  }
  wipeBytes(share);
  wipeBytes(armored);
  if (failure) {
    observer.report(failure);
    std::rethrow_exception(failure);
  }
  co_return std::move(*result);
}

// Goes from local checks to the network and then to the library, so bad input costs no request.
// The decoded ciphertext and the signature are wiped on success and failure alike, and the opened
// share leaves in a new holder.
QCoro::Task<std::unique_ptr<SensitiveBytes>> NativeLibraryVaultTimeLockProvider::openTimeLockedShare(
    std::string ciphertext, std::string scheme, UtcInstant notBefore, std::int64_t round) {
  // The time must be exactly the one the round implies, since the next check relies on it to
  // decide whether opening is allowed yet.
  if (scheme != kZ7TimeLockedShareAScheme || round < 1 || notBefore != vaultTimeLockNotBeforeUtc(round)) {
    unavailable("The quicknet time-lock is not currently openable.");
  }
  if (clock_.now() < notBefore) throw VaultTimeLockNotYetOpenException(notBefore);
  const std::string network = normalizeDrandNetwork(kDrandQuicknetNetwork);
  if (network != kDrandQuicknetNetwork) unavailable("Only drand quicknet Share A is supported.");
  std::optional<Bytes> decoded;
  // The character limit is tested before decoding, so an overlong text is never decoded; it ends
  // in the same error as text that fails to decode.
  if (!ciphertext.empty() && ciphertext.size() <= kDecryptCiphertextMaxCharacters &&
      ciphertext.find('=') == std::string::npos) {
    decoded = base64UrlDecodeCanonical(ciphertext);
  }
  if (!decoded.has_value() || decoded->size() < 64 || decoded->size() > kDecryptCiphertextMaxBytes) {
    if (decoded.has_value()) wipeBytes(*decoded);
    unavailable("time-lock ciphertext must be canonical base64url.");
  }
  Bytes ciphertextBytes = std::move(*decoded);
  Bytes signature;
  Bytes opened;
  std::exception_ptr failure;
  try {
    signature = co_await fetchDrandRoundSignature(network, round);
    if (signature.size() != kSignatureBytes) unavailable("The quicknet beacon signature is invalid.");
    std::unique_ptr<ZelvaneTlockNativeBindings> bindings = openLibrary();
    std::string replyText;
    {
      // The native copies are wiped when this block ends. The output must be read before that, so
      // the reply is parsed inside the block, unlike in nativeEncrypt.
      NativeBuffer ciphertextBuffer(ciphertextBytes.size());
      ciphertextBuffer.fill(ciphertextBytes);
      NativeBuffer signatureBuffer(signature.size());
      signatureBuffer.fill(signature);
      NativeBuffer output(kSecretBytes);
      NativeReply reply(*bindings, bindings->decrypt(ciphertextBuffer.data(), ciphertextBuffer.size(),
                                                     static_cast<std::uint64_t>(round), network.c_str(),
                                                     signatureBuffer.data(), signatureBuffer.size(),
                                                     notBefore.secondsSinceEpoch(), output.data(), output.size()));
      if (reply.isNull()) unavailable("Native tlock provider returned a null response.");
      replyText = reply.text();
      const std::optional<Json> parsed = tryParseJson(replyText);
      if (!parsed.has_value() || !parsed->is_object())
        unavailable("Native tlock decrypt response must be a JSON object.");
      const auto ok = parsed->find("ok");
      if (ok != parsed->end() && ok->is_boolean() && !ok->get<bool>()) {
        unavailable("Native tlock decrypt failed: " + sanitizedMember(*parsed, "error"));
      }
      // Success is exactly {"ok": true}. A further member is refused; the opened bytes come back
      // through `output` and not through the reply.
      if (parsed->size() != 1 || ok == parsed->end() || !ok->is_boolean() || !ok->get<bool>()) {
        unavailable("Native tlock decrypt response is invalid.");
      }
      opened.assign(output.data(), output.data() + output.size());
    }
    if (opened.size() != kSecretBytes) {
      wipeBytes(opened);
      unavailable("The native library returned an invalid Share A.");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  wipeBytes(ciphertextBytes);
  wipeBytes(signature);
  if (failure) {
    wipeBytes(opened);
    std::rethrow_exception(failure);
  }
  // The holder makes its own copy, so the local one is wiped separately.
  auto holder = std::make_unique<SensitiveBytes>(opened);
  wipeBytes(opened);
  co_return holder;
}

std::unique_ptr<VaultTimeLockProvider> createVaultTimeLockProvider(HttpClient& http, const Clock& clock) {
  VaultTimeLockProviderSettings settings;
  settings.drandRelayUrl = std::string(zelvaneDrandRelayUrlSetting());
  // The library is named by its full path beside the executable, so the working directory plays no
  // part. No opener is passed, which makes openLibrary() use this path.
  settings.libraryPath =
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(ZELVANE_TLOCK_LIBRARY_NAME)).toStdString();
  return std::make_unique<NativeLibraryVaultTimeLockProvider>(http, clock, std::move(settings));
}

}  // namespace zelvane
