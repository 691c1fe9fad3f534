// A drand relay on 127.0.0.1 for the time-lock provider's tests: it serves
// the quicknet "latest" round and the published beacon of round 657413, and
// can be told to misbehave (stall, oversize, reshape or replace an answer).
// Its answers are written from its own literal texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/loopback_http_server.h"

namespace zelvane {

class FakeDrandRelay {
 public:
  // The published quicknet beacon the relay serves.
  static constexpr std::int64_t kBeaconRound = 657413;
  static const char* const kBeaconSignatureHex;

  enum class BeaconAnswer {
    published,            // the round's real beacon
    stalled,              // never answers
    oversizedUndeclared,  // 16,385 bytes, no Content-Length
    upperCaseHex,         // the signature in upper-case hex
    otherRound,           // a beacon naming round 657414
  };

  FakeDrandRelay();

  // "http://127.0.0.1:<port>"
  std::string baseUrl() const { return server_.origin(); }

  // What "latest" answers: {"round":N,...} for a round, or a raw body.
  void setLatestRound(std::int64_t round);
  void setLatestBody(int status, std::string body);
  void stallLatest();
  void setBeaconAnswer(BeaconAnswer answer) { beaconAnswer_ = answer; }

  // The request targets received, in order.
  std::vector<std::string> requestTargets() const;
  std::size_t requestCount() const { return server_.requests().size(); }

 private:
  LoopbackHttpResponse latest() const;
  LoopbackHttpResponse beacon() const;

  LoopbackHttpServer server_;
  int latestStatus_ = 200;
  std::string latestBody_;
  bool latestStalls_ = false;
  BeaconAnswer beaconAnswer_ = BeaconAnswer::published;
};

}  // namespace zelvane
