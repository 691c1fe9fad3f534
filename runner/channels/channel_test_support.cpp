/*
 * Gives the runner's tests their means of checking: recorded channel answers, an ECDH peer built
 * on OpenSSL alone, exception texts and file access. A recorder writes into a RecordedAnswer that
 * the test also holds, and expectFixedError then judges that block. The peer makes its key pair
 * when constructed, hands out x and y, and derives the secret from the other side's coordinates.
 */
#include "runner/channels/channel_test_support.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace zelvane {

void RecordingMethodResult::success(ChannelValue value) {
  // The count goes up on every answer, so a second one makes expectFixedError fail even if its
  // content is right.
  ++answer_->answers;
  answer_->kind = RecordedAnswer::Kind::success;
  answer_->value = std::move(value);
}

void RecordingMethodResult::error(std::string code, std::string message, ChannelValue details) {
  ++answer_->answers;
  answer_->kind = RecordedAnswer::Kind::error;
  answer_->code = std::move(code);
  answer_->message = std::move(message);
  answer_->details = std::move(details);
}

void RecordingMethodResult::notImplemented() {
  ++answer_->answers;
  answer_->kind = RecordedAnswer::Kind::notImplemented;
}

void expectFixedError(const RecordedAnswer& answer, const std::string& code, const std::string& message,
                      const std::string& name) {
  // EXPECT rather than ASSERT, so one run shows all mismatches of a case; the name tells which
  // case of a table failed.
  EXPECT_EQ(answer.kind, RecordedAnswer::Kind::error) << name;
  EXPECT_EQ(answer.code, code) << name;
  EXPECT_EQ(answer.message, message) << name;
  EXPECT_TRUE(answer.details.isNull()) << name;
  EXPECT_EQ(answer.answers, 1) << name;
}

IndependentEcdhPeer::IndependentEcdhPeer() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")) {
  if (key_ == nullptr) throw std::runtime_error("P-256 key generation failed");
  // An uncompressed P-256 point takes 65 bytes: the marker 0x04, then 32 bytes of x and 32 of y.
  Bytes point(65);
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(static_cast<EVP_PKEY*>(key_), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                      point.size(), &length) != 1 ||
      length != 65 || point[0] != 0x04) {
    throw std::runtime_error("P-256 public key export failed");
  }
  // Offsets 1 to 32 hold x and 33 to 64 hold y, both with leading zeros kept, so each is 32 bytes
  // long.
  x_.assign(point.begin() + 1, point.begin() + 33);
  y_.assign(point.begin() + 33, point.end());
}

// The object owns the key; copying is deleted in the class because two copies would free it twice.
IndependentEcdhPeer::~IndependentEcdhPeer() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

// Expects x and y as 32 bytes each, big-endian. Coordinates that do not form a point on the curve
// fail at the import and throw.
Bytes IndependentEcdhPeer::sharedSecretWith(const Bytes& x, const Bytes& y) const {
  Bytes point{0x04};
  point.insert(point.end(), x.begin(), x.end());
  point.insert(point.end(), y.begin(), y.end());
  // A writable array, since the OSSL_PARAM constructor takes a non-const pointer; prime256v1 is
  // OpenSSL's name for P-256.
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY_CTX* fromData = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* peer = nullptr;
  const bool imported = fromData != nullptr && EVP_PKEY_fromdata_init(fromData) == 1 &&
                        EVP_PKEY_fromdata(fromData, &peer, EVP_PKEY_PUBLIC_KEY, params) == 1;
  // The outcome is held in a bool so that the context is freed before any throw; freeing null does
  // nothing.
  EVP_PKEY_CTX_free(fromData);
  if (!imported) throw std::runtime_error("P-256 peer import failed");
  EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new_from_pkey(nullptr, static_cast<EVP_PKEY*>(key_), nullptr);
  Bytes secret(32);
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which must
  // again be 32.
  std::size_t length = secret.size();
  const bool derived = derive != nullptr && EVP_PKEY_derive_init(derive) == 1 &&
                       EVP_PKEY_derive_set_peer(derive, peer) == 1 &&
                       EVP_PKEY_derive(derive, secret.data(), &length) == 1 && length == 32;
  EVP_PKEY_CTX_free(derive);
  EVP_PKEY_free(peer);
  if (!derived) throw std::runtime_error("P-256 ECDH failed");
  return secret;
}

std::string failureOf(const std::function<void()>& routine) {
  try {
    routine();
  } catch (const std::invalid_argument& error) {
    return std::string("invalid_argument: ") + error.what();
  } catch (const std::logic_error& error) {
    return std::string("logic_error: ") + error.what();
  } catch (const std::runtime_error& error) {
    return std::string("runtime_error: ") + error.what();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
  return "";
}

Bytes readFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Stream-buffer iterators take the raw bytes, whitespace included. A file that cannot be opened
  // gives an empty result, just as an empty file does.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::filesystem::path& file, const Bytes& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

unsigned fileModeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100600 becomes 0600. If
  // lstat fails, the expectation records it and the zeroed struct yields 0.
  return info.st_mode & 07777;
}

}  // namespace zelvane
