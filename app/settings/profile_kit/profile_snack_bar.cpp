#include "app/settings/profile_kit/profile_snack_bar.h"

#include "app/design/components/zds_snack_bar.h"

namespace zelvane {

void showProfileSnackBar(ZdsSnackBarMessenger* messenger, const QString& message) {
  if (messenger == nullptr) return;
  messenger->show(ZdsSnackBarRequest{.message = message, .actionLabel = {}, .onAction = {}});
}

}  // namespace zelvane
