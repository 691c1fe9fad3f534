// The program Zelvane. Until the application root exists the app's C++ side
// is empty and its QML entry shows the brand's name. Its pairing admission
// reads the session from logind; only the development build hands it the
// scripted session source (present, unlocked) instead.
#include "runner/admission_session_choice.h"
#include "runner/zelvane_program.h"
#if defined(ZELVANE_DEVELOPMENT_BUILD)
#include "runner/admission_session_source_fake.h"
#endif

int main(int argc, char** argv) {
  zelvane::AdmissionSessionSourceFactory development;
#if defined(ZELVANE_DEVELOPMENT_BUILD)
  development = [] {
    return std::unique_ptr<zelvane::AdmissionSessionSource>(std::make_unique<zelvane::FakeAdmissionSessionSource>());
  };
#endif
  return zelvane::RunZelvane(
      argc, argv, {}, zelvane::ChooseAdmissionSessionSource(zelvane::zelvaneBuildKind(), std::move(development)));
}
