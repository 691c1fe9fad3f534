/*
 * Answers two GET routes of a loopback HTTP server from state the test sets. The handlers read
 * that state at each request, so a setter called between two requests changes the next answer. The
 * latest round comes from a stored status and body, the beacon from a switch over the chosen
 * answer.
 */
#include "tests/support/drand/fake_drand_relay.h"

namespace zelvane {

const char* const FakeDrandRelay::kBeaconSignatureHex =
    "b713718a38ae728dfd477991af2822e08d2f305e47718cef9f7848ce4050e7be41076862b98fad56e91a6b85b89cd97b";

namespace {

LoopbackHttpResponse json(int status, std::string body) {
  return LoopbackHttpResponse::text(status, std::move(body), "application/json");
}

// Raises a to f only, which is enough for hex: "b713" becomes "B713".
std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

FakeDrandRelay::FakeDrandRelay() {
  // Gives the latest route a valid body before the routes exist.
  setLatestRound(kBeaconRound);
  server_.route("GET", "/v2/beacons/quicknet/rounds/latest", [this](const LoopbackHttpRequest&) { return latest(); });
  // The path spells out kBeaconRound, as do the bodies in beacon(); they have to change together.
  server_.route("GET", "/v2/beacons/quicknet/rounds/657413", [this](const LoopbackHttpRequest&) { return beacon(); });
}

void FakeDrandRelay::setLatestRound(std::int64_t round) {
  latestStatus_ = 200;
  latestBody_ = "{\"round\":" + std::to_string(round) + ",\"signature\":\"" + kBeaconSignatureHex + "\"}";
  // Setting an answer also ends an earlier stall.
  latestStalls_ = false;
}

void FakeDrandRelay::setLatestBody(int status, std::string body) {
  latestStatus_ = status;
  latestBody_ = std::move(body);
  latestStalls_ = false;
}

// Status and body stay stored, but the stall takes precedence over them in latest().
void FakeDrandRelay::stallLatest() { latestStalls_ = true; }

std::vector<std::string> FakeDrandRelay::requestTargets() const {
  std::vector<std::string> targets;
  for (const auto& request : server_.requests()) targets.push_back(request.target);
  return targets;
}

LoopbackHttpResponse FakeDrandRelay::latest() const {
  if (latestStalls_) return LoopbackHttpResponse::stalled();
  return json(latestStatus_, latestBody_);
}

LoopbackHttpResponse FakeDrandRelay::beacon() const {
  const std::string published = std::string("{\"round\":657413,\"signature\":\"") + kBeaconSignatureHex + "\"}";
  switch (beaconAnswer_) {
    case BeaconAnswer::published:
      return json(200, published);
    case BeaconAnswer::stalled:
      return LoopbackHttpResponse::stalled();
    case BeaconAnswer::oversizedUndeclared: {
      // The published beacon padded with blanks to 16,385 bytes.
      std::string body = published;
      body.append(16385 - body.size(), ' ');
      LoopbackHttpResponse response = json(200, body);
      // Without a declared length, a client can find out the size only by reading the body.
      response.omitContentLength = true;
      return response;
    }
    case BeaconAnswer::upperCaseHex:
      return json(200, std::string("{\"round\":657413,\"signature\":\"") + upperCase(kBeaconSignatureHex) + "\"}");
    case BeaconAnswer::otherRound:
      // Only the round number differs; the signature is still the one served for round 657413.
      return json(200, std::string("{\"round\":657414,\"signature\":\"") + kBeaconSignatureHex + "\"}");
  }
  // Reached only for a value outside the enum. The switch has no default, so a compiler can warn
  // about an enumerator without a case.
  return json(500, "{}");
}

}  // namespace zelvane
