// What the people tab and the beneficiary detail are given: the view model,
// the shell's server writes, the form and preview openers, whether the
// shell's captured authentication is still current, the locale, where snack
// bars go and the root navigator the detail page and dialogs go on.
#pragma once

#include <QPointer>

#include <functional>
#include <memory>

#include "app/beneficiaries/beneficiary_screen_model.h"
#include "app/l10n/zelvane_locale.h"
#include "app/screen_kit/root_navigator.h"

namespace zelvane {

class ZdsSnackBarMessenger;

struct BeneficiariesTabInputs {
  std::shared_ptr<BeneficiaryScreenModel> model;
  BeneficiaryServerWrites writes;
  BeneficiaryFormOpener openForm;
  BeneficiaryPreviewOpener openPreview;
  // False once the authentication the shell captured is no longer current;
  // empty: always current.
  std::function<bool()> isCurrent;
  ZelvaneLocale locale{QStringLiteral("en")};
  QPointer<ZdsSnackBarMessenger> messenger;
  QPointer<RootNavigator> navigator;
};

}  // namespace zelvane
