// SHA-256 (FIPS 180-4) through OpenSSL.
#pragma once

#include <memory>
#include <string_view>

#include "app/core/bytes.h"

namespace zelvane {

inline constexpr std::size_t sha256Length = 32;

// The 32-byte SHA-256 digest of the data.
Bytes sha256(ByteView data);

// The SHA-256 digest of data given in parts, as sha256 of the parts joined
// (for a text of tens of megabytes made of a few pieces, hashed without
// being joined). One digest per stream: update after finish is a StateError.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(ByteView part);
  void update(std::string_view part);
  // The 32-byte digest of every part so far.
  Bytes finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool finished_ = false;
};

}  // namespace zelvane
