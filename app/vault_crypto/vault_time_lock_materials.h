// The time lock of a vault key as the time-lock library returned it: the
// armored ciphertext, the drand round it opens at and the network name.
#pragma once

#include <cstdint>
#include <string>

namespace zelvane {

struct VaultTimeLockMaterials {
  std::string timeLockCiphertext;  // exactly as the library returned it
  std::int64_t timeLockRound = 0;  // positive
  std::string drandNetwork;        // as the library returned it, trimmed

  bool operator==(const VaultTimeLockMaterials&) const = default;
};

}  // namespace zelvane
