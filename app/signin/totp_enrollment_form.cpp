/*
 * Holds what an enrolment view shows and passes the two user actions on to callbacks given at
 * construction. Both actions are gated by the busy flag, which the form never sets itself: a
 * second verify goes through unless the owner has called setBusy(true) by then.
 */
#include "app/signin/totp_enrollment_form.h"

#include <utility>

namespace zelvane {

TotpEnrollmentCopy TotpEnrollmentCopy::english() {
  // Filled by position, so the order must match the struct's fields; all are QString, and a
  // swapped pair would still compile.
  return {QStringLiteral("Enable MFA"),
          QStringLiteral("Scan the QR code, then enter the 6-digit code."),
          QStringLiteral("Authenticator QR"),
          QStringLiteral("I cannot scan the QR"),
          QStringLiteral("Use this secret to configure your app manually."),
          QStringLiteral("Authenticator code"),
          QStringLiteral("Enter the 6-digit code."),
          QStringLiteral("Verify"),
          QStringLiteral("Cancel")};
}

TotpEnrollmentForm::TotpEnrollmentForm(const ZelvaneSupabaseTotpEnrollment& enrollment, TotpEnrollmentCopy copy,
                                       bool rightToLeft, Verify onVerify, Cancel onCancel, QObject* parent)
    : QObject(parent),
      copy_(std::move(copy)),
      secret_(QString::fromStdString(enrollment.secret)),
      provisioningUri_(QString::fromStdString(enrollment.provisioningUri)),
      rightToLeft_(rightToLeft),
      onVerify_(std::move(onVerify)),
      onCancel_(std::move(onCancel)) {}

TotpEnrollmentForm::~TotpEnrollmentForm() {
  secret_.fill(QChar(0));
  provisioningUri_.fill(QChar(0));
}

void TotpEnrollmentForm::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit busyChanged();
}

void TotpEnrollmentForm::verify(const QString& fieldText) {
  if (busy_) return;
  const QString code = fieldText.trimmed();
  const QString error = code.isEmpty() ? copy_.codeRequired : QString();
  // Signals only a change: two blank tries in a row emit once, and a later "12345" clears the
  // message before the code is passed on.
  if (error != codeError_) {
    codeError_ = error;
    emit codeErrorChanged();
  }
  if (code.isEmpty()) return;
  if (onVerify_) onVerify_(code.toStdString());
}

void TotpEnrollmentForm::cancel() {
  if (busy_) return;
  if (onCancel_) onCancel_();
}

}  // namespace zelvane
