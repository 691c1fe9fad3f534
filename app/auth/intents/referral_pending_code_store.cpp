/*
 * Normalises invite codes from typed text or a registration link and keeps the single pending one
 * in the preferences, beside a flag that restricts its use. Public operations validate their
 * input, then queue a step on one named chain, so a step sees the finished result of the step
 * before it. The steps order their two writes so that stopping half-way does not leave a link code
 * without its flag. Submissions queue separately, under a name made from their key.
 */
#include "app/auth/intents/referral_pending_code_store.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <exception>

#include "app/records/record_text.h"

namespace zelvane {

namespace {

const std::string kCodeKey(kPendingReferralCodeKey);
const std::string kFlagKey(kPendingReferralRequiresUnattributedKey);
// The preference operations share this one name, which is what puts them in a single queue. A
// second name would let a save run between the check and the write of saveIfEmpty.
const char* const kOperationChain = "referral-pending-code";

// Expects text that referralCodeCandidate has already cleaned: "$" also matches before a final
// line break, and lower-case letters do not match at all.
bool isValidReferralCode(const QString& code) {
  static const QRegularExpression pattern(QStringLiteral("^[2-9A-HJ-NP-Z]{8}$"));
  return pattern.match(code).hasMatch();
}

// The typed text trimmed, without white space and "-", upper-cased.
QString referralCodeCandidate(std::string_view text) {
  // Every white-space character counts, not only ASCII ones (no-break spaces come with pasted codes).
  static const QRegularExpression separators(QStringLiteral("[\\s-]"), QRegularExpression::UseUnicodePropertiesOption);
  QString code = QString::fromStdString(trimText(text));
  code.remove(separators);
  return code.toUpper();
}

// A query component as a form decoder reads it: "+" is a space, then
// percent-decoding.
QString decodeQueryComponent(QByteArray component) {
  // "+" must be replaced before percent-decoding. In the other order a literal plus sent as "%2B"
  // would be decoded to "+" and then turned into a space.
  component.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(component));
}

// For generation 3, session "session" and user "user" the name is "3:7:session:user". Without the
// length, session "a:b" with user "c" and session "a" with user "b:c" would both end in "a:b:c";
// with it they end in "3:a:b:c" and "1:a:b:c".
std::string submissionName(const ReferralSubmissionKey& key) {
  // Length-prefixed parts, so no two keys share a name.
  return std::to_string(key.authenticationGeneration) + ":" + std::to_string(key.sessionId.size()) + ":" +
         key.sessionId + ":" + key.userId;
}

QCoro::Task<std::optional<PendingReferralCode>> readPendingStep(PreferencesStore* preferences) {
  try {
    const std::optional<std::string> code = preferences->getString(kCodeKey);
    // The code decides whether anything is pending. A flag left alone by an interrupted step is
    // not reported, and a code without a flag reads as unrestricted.
    if (!code) co_return std::nullopt;
    co_return PendingReferralCode{*code, preferences->getBool(kFlagKey).value_or(false)};
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

QCoro::Task<bool> saveIfEmptyStep(PreferencesStore* preferences, std::string code,
                                  ReferralPendingCodeStore::StillCurrent stillCurrent) {
  try {
    if (!stillCurrent()) co_return false;
    if (preferences->contains(kCodeKey)) co_return false;
    // The flag goes in before the code. If the second check or the second write fails, what
    // remains is a flag without a code, which reads as nothing pending and does not block a later
    // saveIfEmpty. The other order could leave a link code that looks unrestricted.
    if (!preferences->setBool(kFlagKey, true)) co_return false;
    if (!stillCurrent()) co_return false;
    co_return preferences->setString(kCodeKey, code);
  } catch (const std::exception&) {
    co_return false;
  }
}

QCoro::Task<void> saveStep(PreferencesStore* preferences, std::string code,
                           ReferralPendingCodeStore::StillCurrent stillCurrent) {
  try {
    if (!stillCurrent()) co_return;
    // Here the code is written first and the flag removed after it. Stopping in between leaves the
    // new code with the old flag, the stricter of the two readings, while removing the flag first
    // could free the old link code from its restriction.
    if (preferences->setString(kCodeKey, code) && stillCurrent()) preferences->remove(kFlagKey);
  } catch (const std::exception&) {
  }
}

QCoro::Task<void> clearStep(PreferencesStore* preferences, ReferralPendingCodeStore::StillCurrent stillCurrent,
                            std::optional<std::string> ifCode) {
  try {
    if (!stillCurrent()) co_return;
    // ifCode is compared as given, without normalising: "abcd-2345" does not match a stored
    // "ABCD2345". With no code stored, a given ifCode differs too, and a leftover flag stays.
    if (ifCode && preferences->getString(kCodeKey) != ifCode) co_return;
    if (preferences->remove(kCodeKey) && stillCurrent()) preferences->remove(kFlagKey);
  } catch (const std::exception&) {
  }
}

}  // namespace

std::optional<std::string> normalizeReferralCode(std::string_view text) {
  const QString code = referralCodeCandidate(text);
  if (!isValidReferralCode(code)) return std::nullopt;
  return code.toStdString();
}

std::optional<ReferralCodeFault> referralCodeFault(std::string_view text) {
  static const QRegularExpression alphabet(QStringLiteral("^[2-9A-HJ-NP-Z]*$"));
  const QString code = referralCodeCandidate(text);
  // The pattern accepts any length, so this test speaks about characters alone: "ABCD1234" has
  // eight characters but fails on the 1, while "ABC" passes here and is reported as wrongLength
  // below.
  if (!alphabet.match(code).hasMatch()) return ReferralCodeFault::notAllowedCharacter;
  if (!isValidReferralCode(code)) return ReferralCodeFault::wrongLength;
  return std::nullopt;
}

const char* referralCodeFaultKey(ReferralCodeFault fault) {
  return fault == ReferralCodeFault::notAllowedCharacter ? "referralCodeFieldCharacters" : "referralCodeFieldInvalid";
}

std::optional<std::string> referralCodeFromRoute(std::string_view routeName) {
  const QUrl url(QString::fromUtf8(routeName.data(), static_cast<qsizetype>(routeName.size())), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  // The path is compared in encoded form and must match exactly, so "/register/" is refused.
  // Scheme and host are not looked at, which lets a full link work like a bare route.
  if (url.path(QUrl::FullyEncoded) != QStringLiteral("/register") || !url.hasQuery()) return std::nullopt;
  std::optional<QString> ref;
  // The last "ref" counts, as a map of the query parameters keeps it.
  for (const QByteArray& pair : url.query(QUrl::FullyEncoded).toUtf8().split('&')) {
    // Pairs are split at "&" and at the first "=" while still encoded, so an encoded separator
    // inside a value stays part of it. A bare "ref" counts as an empty value and replaces an
    // earlier one.
    const qsizetype equals = pair.indexOf('=');
    const QByteArray name = equals < 0 ? pair : pair.left(equals);
    if (decodeQueryComponent(name) != QStringLiteral("ref")) continue;
    ref = equals < 0 ? QString() : decodeQueryComponent(pair.mid(equals + 1));
  }
  if (!ref) return std::nullopt;
  return normalizeReferralCode(ref->toStdString());
}

ReferralPendingCodeStore::ReferralPendingCodeStore(PreferencesStore& preferences) : preferences_(&preferences) {}

// A queued operation uses the preferences, which need not outlive the store:
// it never starts once the store is gone.
ReferralPendingCodeStore::~ReferralPendingCodeStore() {
  operations_.close();
  submissions_.close();
}

QCoro::Task<std::optional<PendingReferralCode>> ReferralPendingCodeStore::readPending() {
  // The step captures the preferences pointer and not this, and the named lambda lives in the
  // coroutine frame while the queue may still call it.
  auto step = [preferences = preferences_] { return readPendingStep(preferences); };
  co_return co_await operations_.runExclusive(kOperationChain, step);
}

QCoro::Task<std::optional<std::string>> ReferralPendingCodeStore::read() {
  const std::optional<PendingReferralCode> pending = co_await readPending();
  if (!pending) co_return std::nullopt;
  co_return pending->code;
}

QCoro::Task<bool> ReferralPendingCodeStore::saveIfEmpty(std::string code, StillCurrent stillCurrent) {
  // Normalising happens before queueing, so an invalid code returns at once without waiting for
  // earlier operations, and the step receives the form in which codes are stored.
  const std::optional<std::string> normalized = normalizeReferralCode(code);
  if (!normalized) co_return false;
  auto step = [preferences = preferences_, normalized = *normalized, stillCurrent] {
    return saveIfEmptyStep(preferences, normalized, stillCurrent);
  };
  co_return co_await operations_.runExclusive(kOperationChain, step);
}

QCoro::Task<void> ReferralPendingCodeStore::save(std::string code, StillCurrent stillCurrent) {
  const std::optional<std::string> normalized = normalizeReferralCode(code);
  if (!normalized) co_return;
  auto step = [preferences = preferences_, normalized = *normalized, stillCurrent] {
    return saveStep(preferences, normalized, stillCurrent);
  };
  co_await operations_.runExclusive(kOperationChain, step);
}

QCoro::Task<void> ReferralPendingCodeStore::clear(StillCurrent stillCurrent, std::optional<std::string> ifCode) {
  auto step = [preferences = preferences_, stillCurrent, ifCode] {
    return clearStep(preferences, stillCurrent, ifCode);
  };
  co_await operations_.runExclusive(kOperationChain, step);
}

QCoro::Task<void> ReferralPendingCodeStore::serializeSubmission(ReferralSubmissionKey key,
                                                                std::function<QCoro::Task<void>()> task) {
  // Submissions have their own locks, so a task may await save or clear on this store without
  // blocking itself. Awaiting another submission under its own key from inside the task would
  // never finish, as that one waits for the task to end.
  co_await submissions_.runExclusive(submissionName(key), task);
}

bool ReferralPendingCodeStore::hasSubmissionFor(const ReferralSubmissionKey& key) const {
  return submissions_.isHeld(submissionName(key));
}

}  // namespace zelvane
