// The time-locked Share A that a level-2 owner-key release hands back: a
// ciphertext that opens only after a drand round, with its commitment. The
// ciphertext is key material: the text form shows "<redacted>".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct ZelvaneZ7Level2ReleasedShareA {
  std::string materialFormat;
  std::string drandNetwork;
  std::int64_t timeLockRound = 0;
  UtcInstant notBefore;
  std::string ciphertextBase64Url;
  std::string shareACommitmentSha256;

  // Exactly the seven keys. FormatException "Z7 Level 2 Share-A round must be
  // positive.", the bounded ciphertext messages (1 to 65536 bytes), "Z7 Level 2
  // Share-A ciphertext digest does not match." or the readers' messages.
  static ZelvaneZ7Level2ReleasedShareA fromJson(const Json& object);
  std::string text() const;

  bool operator==(const ZelvaneZ7Level2ReleasedShareA&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7Level2ReleasedShareA& shareA);

}  // namespace zelvane
