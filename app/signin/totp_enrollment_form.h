// The authenticator enrolment form: shows the hosted-auth service's answer to
// a new TOTP factor (its provisioning address as a QR code, and the secret to
// type by hand) and takes the first code. A stateless form: the multi-factor
// section of the settings owns the enrolment, the busy flag and what verify
// and cancel do. The secret lives here only while the form is shown.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>

// moc cannot parse what the authentication headers pull in; it needs none of it.
#ifndef Q_MOC_RUN
#include "app/auth/hosted/zelvane_supabase_mfa_records.h"
#endif

namespace zelvane {

// The form's nine texts, supplied per language by the settings section.
struct TotpEnrollmentCopy {
  QString title;
  QString body;
  QString qrLabel;
  QString manualEntryLabel;
  QString manualEntryHelp;
  QString codeLabel;
  QString codeRequired;
  QString verifyLabel;
  QString cancelLabel;

  // The English texts.
  static TotpEnrollmentCopy english();
};

class TotpEnrollmentForm final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString qrLabel READ qrLabel CONSTANT)
  Q_PROPERTY(QString manualEntryLabel READ manualEntryLabel CONSTANT)
  Q_PROPERTY(QString manualEntryHelp READ manualEntryHelp CONSTANT)
  Q_PROPERTY(QString codeLabel READ codeLabel CONSTANT)
  Q_PROPERTY(QString verifyLabel READ verifyLabel CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString secret READ secret CONSTANT)
  Q_PROPERTY(QString provisioningUri READ provisioningUri CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  // The empty-code message after a refused verify, else empty.
  Q_PROPERTY(QString codeError READ codeError NOTIFY codeErrorChanged)

 public:
  using Verify = std::function<void(std::string code)>;
  using Cancel = std::function<void()>;

  TotpEnrollmentForm(const ZelvaneSupabaseTotpEnrollment& enrollment, TotpEnrollmentCopy copy, bool rightToLeft,
                     Verify onVerify, Cancel onCancel, QObject* parent = nullptr);
  // Overwrites the secret and the address before they are released.
  ~TotpEnrollmentForm() override;

  QString title() const { return copy_.title; }
  QString body() const { return copy_.body; }
  QString qrLabel() const { return copy_.qrLabel; }
  QString manualEntryLabel() const { return copy_.manualEntryLabel; }
  QString manualEntryHelp() const { return copy_.manualEntryHelp; }
  QString codeLabel() const { return copy_.codeLabel; }
  QString verifyLabel() const { return copy_.verifyLabel; }
  QString cancelLabel() const { return copy_.cancelLabel; }
  QString secret() const { return secret_; }
  QString provisioningUri() const { return provisioningUri_; }
  bool rightToLeft() const { return rightToLeft_; }
  bool busy() const { return busy_; }
  QString codeError() const { return codeError_; }

  void setBusy(bool busy);

  // The field's text, sent once. Nothing while busy; an empty (trimmed) code
  // shows the empty-code message; any other code goes to the owner, which
  // lets the server judge it.
  Q_INVOKABLE void verify(const QString& fieldText);
  // Nothing while busy.
  Q_INVOKABLE void cancel();

 signals:
  void busyChanged();
  void codeErrorChanged();

 private:
  TotpEnrollmentCopy copy_;
  QString secret_;
  QString provisioningUri_;
  bool rightToLeft_;
  Verify onVerify_;
  Cancel onCancel_;
  bool busy_ = false;
  QString codeError_;
};

}  // namespace zelvane
