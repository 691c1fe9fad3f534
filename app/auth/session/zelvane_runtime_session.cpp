#include "app/auth/session/zelvane_runtime_session.h"

#include <utility>

#include "app/api/client/zelvane_api_text.h"
#include "app/auth/zelvane_device_session_configuration_exception.h"
#include "app/core/ascii_text.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

std::string requiredTrimmedString(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) throw FormatException(std::string(key) + " is required");
  const std::string& value = it->get_ref<const std::string&>();
  if (value.empty() || trimZelvaneText(value) != value) throw FormatException(std::string(key) + " is required");
  return value;
}

UtcInstant requiredInstant(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) throw FormatException(std::string(key) + " is required");
  // A text without a zone designator is read as local time, as older records were written.
  auto instant = parseIso8601(it->get_ref<const std::string&>(), Iso8601ReadOptions{.allowLocalTime = true});
  if (!instant) throw FormatException(std::string(key) + " is invalid");
  return *instant;
}

// The longest session token read. An issued token ("z1.", its claims and a
// 32-byte signature, each in base64url) has a few hundred characters; a longer
// one is refused like any other malformed token.
constexpr std::size_t kMaxSessionTokenLength = 4096;

// "z1." then two non-empty runs of base64url characters joined by one ".".
bool isLiveBearerForm(std::string_view token) {
  constexpr std::string_view kPrefix = "z1.";
  if (token.size() > kMaxSessionTokenLength || !token.starts_with(kPrefix)) return false;
  token.remove_prefix(kPrefix.size());
  const std::size_t dot = token.find('.');
  if (dot == std::string_view::npos) return false;
  return ascii::isRunOf(token.substr(0, dot), 1, token.size(), ascii::isBase64Url) &&
         ascii::isRunOf(token.substr(dot + 1), 1, token.size(), ascii::isBase64Url);
}

void requireSessionUuid(std::string_view value, std::string_view fieldName) {
  try {
    requireCanonicalZelvaneUuid(value, fieldName);
  } catch (const ZelvaneException& error) {
    throw ZelvaneDeviceSessionConfigurationException(error.text());
  }
}

}  // namespace

ZelvaneRuntimeSession::ZelvaneRuntimeSession(std::string userId, std::string sessionId, std::string deviceId,
                                             std::int64_t deviceGeneration, std::string audience,
                                             std::string sessionToken, UtcInstant expiresAt, UtcInstant leaseExpiresAt)
    : userId_(std::move(userId)),
      sessionId_(std::move(sessionId)),
      deviceId_(std::move(deviceId)),
      deviceGeneration_(deviceGeneration),
      audience_(std::move(audience)),
      sessionToken_(std::move(sessionToken)),
      expiresAt_(expiresAt),
      leaseExpiresAt_(leaseExpiresAt) {}

ZelvaneRuntimeSession ZelvaneRuntimeSession::fromZ2Token(const ZelvaneUserSessionToken& token, UtcInstant now) {
  ZelvaneRuntimeSession session(token.userId, token.sessionId, token.deviceId, token.deviceGeneration,
                                std::string(kZelvaneApiAudience), token.sessionToken, token.expiresAt,
                                token.leaseExpiresAt);
  session.validate(now, true);
  return session;
}

ZelvaneRuntimeSession ZelvaneRuntimeSession::fromJson(const Json& record, UtcInstant now, bool requireLiveLease) {
  if (!record.is_object()) throw FormatException("device_generation is required");
  auto generation = record.find("device_generation");
  if (generation == record.end() || !isJsonInteger(*generation)) {
    throw FormatException("device_generation is required");
  }
  const std::int64_t deviceGeneration = generation->get<std::int64_t>();
  std::string userId = requiredTrimmedString(record, "user_id");
  std::string sessionId = requiredTrimmedString(record, "session_id");
  std::string deviceId = requiredTrimmedString(record, "device_id");
  std::string audience = requiredTrimmedString(record, "audience");
  std::string sessionToken = requiredTrimmedString(record, "session_token");
  const UtcInstant expiresAt = requiredInstant(record, "expires_at");
  const UtcInstant leaseExpiresAt = requiredInstant(record, "lease_expires_at");
  ZelvaneRuntimeSession session(std::move(userId), std::move(sessionId), std::move(deviceId), deviceGeneration,
                                std::move(audience), std::move(sessionToken), expiresAt, leaseExpiresAt);
  session.validate(now, requireLiveLease);
  return session;
}

void ZelvaneRuntimeSession::validate(UtcInstant now, bool requireLiveLease) const {
  requireSessionUuid(userId_, "userId");
  requireSessionUuid(sessionId_, "sessionId");
  requireSessionUuid(deviceId_, "deviceId");
  const bool valid = deviceGeneration_ >= 1 && audience_ == kZelvaneApiAudience && isLiveBearerForm(sessionToken_) &&
                     (!requireLiveLease || leaseExpiresAt_ > now) &&
                     expiresAt_.millisecondsSinceEpoch() / 1000 >= leaseExpiresAt_.millisecondsSinceEpoch() / 1000;
  if (!valid) throw ZelvaneDeviceSessionConfigurationException(std::string(kZelvaneInvalidLiveBearerMessage));
}

Json ZelvaneRuntimeSession::toJson() const {
  Json object = Json::object();
  object["user_id"] = userId_;
  object["session_id"] = sessionId_;
  object["device_id"] = deviceId_;
  object["device_generation"] = deviceGeneration_;
  object["audience"] = audience_;
  object["session_token"] = sessionToken_;
  object["expires_at"] = formatIso8601Utc(expiresAt_);
  object["lease_expires_at"] = formatIso8601Utc(leaseExpiresAt_);
  return object;
}

bool ZelvaneRuntimeSession::sameSessionFamily(const ZelvaneRuntimeSession& other) const {
  return userId_ == other.userId_ && sessionId_ == other.sessionId_ && deviceId_ == other.deviceId_ &&
         deviceGeneration_ == other.deviceGeneration_ && audience_ == other.audience_;
}

bool ZelvaneRuntimeSession::sameTokenInstance(const ZelvaneRuntimeSession& other) const {
  return sameSessionFamily(other) && sessionToken_ == other.sessionToken_;
}

bool ZelvaneRuntimeSession::isExpired(UtcInstant now) const { return !(expiresAt_ > now) || !(leaseExpiresAt_ > now); }

std::string ZelvaneRuntimeSession::text() const {
  return "ZelvaneRuntimeSession(userId: " + userId_ + ", sessionId: " + sessionId_ + ", deviceId: " + deviceId_ +
         ", deviceGeneration: " + std::to_string(deviceGeneration_) + ", audience: " + audience_ +
         ", sessionToken: <redacted>, expiresAt: " + formatIso8601Utc(expiresAt_) +
         ", leaseExpiresAt: " + formatIso8601Utc(leaseExpiresAt_) + ")";
}

std::ostream& operator<<(std::ostream& out, const ZelvaneRuntimeSession& session) { return out << session.text(); }

}  // namespace zelvane
