// The texts of the identity documents section and the KYC badge of the
// profile hero. They live here, not in the message catalogue: one fixed set
// per language for "it", "fr", "de", "es", "zh", "ar", "ja", "pt", "ko" and
// "ru", English for every other language code ("en" included). Besides the
// plain texts this turns an identity field name into a row title and a
// glyph, shows a document type value, words the provider checks and the
// document-expiry notice, and picks the badge of a KYC status.
#pragma once

#include <optional>
#include <string_view>

#include <QString>

#include "app/l10n/zelvane_localizations.h"
#include "app/records/zelvane_kyc_profile_state.h"

namespace zelvane {

// The plain texts of one language.
struct IdentitySectionCopy {
  std::string_view noDocumentTitle;
  std::string_view noDocumentSubtitle;
  std::string_view routingCountryTitle;
  std::string_view routingBadge;
  std::string_view fullNameTitle;
  std::string_view lastNameTitle;
  std::string_view birthTitle;
  std::string_view taxIdTitle;
  std::string_view documentTitle;
  std::string_view issuingCountryTitle;
  std::string_view documentIssuerTitle;
  std::string_view residenceCountryTitle;
  std::string_view documentIssuedDateTitle;
  std::string_view documentExpiryTitle;
  std::string_view declaredLabel;
  std::string_view selfieTitle;
  std::string_view unavailableLabel;
  std::string_view updatePendingTitle;
  std::string_view updatePendingDetail;
  std::string_view updatePendingBadge;
  std::string_view cancelLabel;
  // Document type words (unused in English, where a value shows as stored).
  std::string_view passportWord;
  std::string_view identityCardWord;
  std::string_view drivingLicenceWord;
  // A check line is label + separator + passed or unavailable word.
  std::string_view checkDocumentLabel;
  std::string_view checkIdNumberLabel;
  std::string_view checkSelfieLabel;
  std::string_view checkSeparator;
  std::string_view checkPassed;
  std::string_view checkUnavailable;
  // The expiry pill: the reverification text, and the days sentence as
  // lead + number + trail.
  std::string_view reverificationDue;
  std::string_view expiryLead;
  std::string_view expiryTrail;

  // The set of one of the ten languages above when the code equals it, else English.
  static const IdentitySectionCopy& fromLanguage(std::string_view languageCode);
};

// The texts of the update action, its snack bars and its two dialogs.
struct IdentityUpdateCopy {
  std::string_view action;
  std::string_view started;
  std::string_view failed;
  std::string_view stepUpTitle;
  std::string_view passwordLabel;
  std::string_view continueLabel;
  std::string_view mfaTitle;
  std::string_view mfaLabel;

  static const IdentityUpdateCopy& fromLanguage(std::string_view languageCode);
};

// The language code these texts pick by: the locale's code (region and
// script do not count; a deprecated code in its current form).
QString identityLanguageOf(const ZelvaneLocalizations& texts);

QString identityNoDocumentTitle(const ZelvaneLocalizations& texts);
QString identityNoDocumentSubtitle(const ZelvaneLocalizations& texts);
QString identityRoutingCountryTitle(const ZelvaneLocalizations& texts);
QString identityRoutingBadge(const ZelvaneLocalizations& texts);
QString identityFullNameTitle(const ZelvaneLocalizations& texts);
QString identityBirthTitle(const ZelvaneLocalizations& texts);
QString identityTaxIdTitle(const ZelvaneLocalizations& texts);
QString identityDocumentTitle(const ZelvaneLocalizations& texts);
QString identityIssuingCountryTitle(const ZelvaneLocalizations& texts);
QString identityDocumentIssuerTitle(const ZelvaneLocalizations& texts);
QString identityResidenceCountryTitle(const ZelvaneLocalizations& texts);
QString identityDocumentIssuedDateTitle(const ZelvaneLocalizations& texts);
QString identityDocumentExpiryTitle(const ZelvaneLocalizations& texts);
QString identityDeclaredLabel(const ZelvaneLocalizations& texts);
QString identitySelfieTitle(const ZelvaneLocalizations& texts);
QString identityUnavailableLabel(const ZelvaneLocalizations& texts);
QString identityUpdatePendingTitle(const ZelvaneLocalizations& texts);
QString identityUpdatePendingDetail(const ZelvaneLocalizations& texts);
QString identityUpdatePendingBadge(const ZelvaneLocalizations& texts);
QString identityCancelLabel(const ZelvaneLocalizations& texts);

QString identityUpdateAction(const ZelvaneLocalizations& texts);
QString identityUpdateStartedLabel(const ZelvaneLocalizations& texts);
QString identityUpdateFailedLabel(const ZelvaneLocalizations& texts);
QString identityUpdateStepUpTitle(const ZelvaneLocalizations& texts);
QString identityUpdatePasswordLabel(const ZelvaneLocalizations& texts);
QString identityUpdateContinueLabel(const ZelvaneLocalizations& texts);
QString identityUpdateMfaTitle(const ZelvaneLocalizations& texts);
QString identityUpdateMfaLabel(const ZelvaneLocalizations& texts);

// The row title of an identity field: the named titles, the further field
// titles, else the name split at "_" with each word's first letter upper-cased.
QString identityFieldTitle(const ZelvaneLocalizations& texts, std::string_view fieldName);
// The title of one of the sixteen further field names; a name without one is returned unchanged.
QString identityAdditionalFieldTitle(const ZelvaneLocalizations& texts, std::string_view fieldName);
// The design system's glyph name of a field's row (independent of the language).
QString identityFieldGlyph(std::string_view fieldName);
// The shown "document_type" value: the language's word for a known type
// (trimmed, lower-cased key), else the value as stored.
QString identityDocumentTypeValue(const ZelvaneLocalizations& texts, std::string_view value);
// A provider check: passed only when the result is exactly true.
QString identityCheckLine(const ZelvaneLocalizations& texts, std::string_view checkName, std::optional<bool> result);
// The document, id_number and selfie checks joined by " · ".
QString identityChecksSubtitle(const ZelvaneLocalizations& texts, const ZelvaneKycProfileState& profile);
QString identityExpiryNoticeLabel(const ZelvaneLocalizations& texts, OwnerIdentityExpiryNotice notice);
// The hero's badge: verified and complete have their own; rejected, expired
// and failed ask for a new verification (`kycProviderTitle`) rather than
// claiming a review is under way; the other statuses show the in-review badge.
QString kycBadgeLabel(const ZelvaneLocalizations& texts, ZelvaneKycOperationalStatus status);

}  // namespace zelvane
