// The one way every message of the profile, channels and support pages is
// shown: a snack bar with the message and its close icon, for the design
// system's 60 seconds (a bar without an action never persists). It takes
// the place of a plain bar already shown.
#pragma once

#include <QString>

namespace zelvane {

class ZdsSnackBarMessenger;

// Nothing when the messenger is gone (the page was closed).
void showProfileSnackBar(ZdsSnackBarMessenger* messenger, const QString& message);

}  // namespace zelvane
