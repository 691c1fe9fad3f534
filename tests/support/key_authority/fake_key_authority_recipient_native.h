// The native side of the recipient channel for the app's tests: it answers
// "zelvane/z7_key_authority_recipient" on a FakeMethodChannel the way the
// host program does, from its own literal replies, with P-256 keys kept in
// memory by the identity transcript it writes itself. The ephemeral key of
// "deriveSecret" is checked to lie on the curve before any ECDH.
//
// Scripts shape the next answers: an unavailable key storage, an error code
// for the next call of a method, a hold on the next call of a method for
// some virtual time, and a tamper hook over every reply map.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QVariant>

#include "app/core/async/scheduler.h"
#include "app/core/crypto/p256.h"
#include "app/core/secure_random.h"
#include "app/platform/method_channel_fake.h"

namespace zelvane::test {

class FakeKeyAuthorityRecipientNative {
 public:
  // Installs itself as the channel's native handler; both must outlive it.
  FakeKeyAuthorityRecipientNative(FakeMethodChannel& channel, Scheduler& scheduler);
  ~FakeKeyAuthorityRecipientNative();

  // The transcript the native side names a key after.
  static std::string transcriptOf(const std::string& owner, const std::string& device, const std::string& install,
                                  std::int64_t generation);

  void setAvailable(bool available) { available_ = available; }
  // The next call of `method` fails with this error code.
  void failNext(const QString& method, std::string code);
  // The next call of `method` answers only after `delay` of virtual time.
  void holdNext(const QString& method, Duration delay);
  // Changes every later reply map before it is sent.
  void setTamper(std::function<void(const QString& method, QVariantMap& reply)> tamper) { tamper_ = std::move(tamper); }
  // Adds a key under the transcript without a call.
  void createKey(const std::string& transcript);

  bool hasKey(const std::string& transcript) const { return keys_.count(transcript) != 0; }
  std::size_t keyCount() const { return keys_.size(); }
  std::optional<P256PublicKey> publicKeyOf(const std::string& transcript) const;
  // The methods called, in order.
  const std::vector<QString>& methods() const { return methods_; }
  int callsOf(const QString& method) const;
  // The transcripts "deleteKey" was called for, in order.
  const std::vector<std::string>& deleteCalls() const { return deleteCalls_; }
  // The buffer the last "deriveSecret" reply carried (shared with the reply).
  const QByteArray& lastSecret() const { return lastSecret_; }
  // The shared secret the last "deriveSecret" computed, kept aside.
  const Bytes& lastSecretValue() const { return lastSecretValue_; }

 private:
  QCoro::Task<QVariant> answer(QString method, QVariant arguments);
  QVariantMap reply(const QString& method, const QVariant& arguments);

  FakeMethodChannel& channel_;
  Scheduler& scheduler_;
  SystemSecureRandom random_;
  std::map<std::string, std::unique_ptr<P256PrivateKey>> keys_;
  bool available_ = true;
  std::map<QString, std::string> failures_;
  std::map<QString, Duration> holds_;
  std::function<void(const QString&, QVariantMap&)> tamper_;
  std::vector<QString> methods_;
  std::vector<std::string> deleteCalls_;
  QByteArray lastSecret_;
  Bytes lastSecretValue_;
};

}  // namespace zelvane::test
