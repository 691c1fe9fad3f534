#include "app/settings/profile_kit/profile_snack_bar.h"

#include "app/design/components/zds_snack_bar.h"

namespace zelvane {

void showProfileSnackBar(ZdsSnackBarMessenger* messenger, const QString& message) {
  if (messenger == nullptr) return;
  // The outcome of what the owner just did replaces a plain notice shown
  // before (the sign-in's, say); a bar with an action stays.
  messenger->dropPlainBars();
  messenger->show(ZdsSnackBarRequest{.message = message, .actionLabel = {}, .onAction = {}});
}

}  // namespace zelvane
