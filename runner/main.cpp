// The program Zelvane: the app's C++ side is the composition root and its
// root view (runner/zelvane_app_entry.h). Its pairing admission
// reads the session from logind; only the development build hands it the
// scripted session source (present, unlocked) instead.
#include "app/platform/huge_page_malloc.h"
#include "runner/admission/admission_session_choice.h"
#include "runner/zelvane_app_entry.h"
#include "runner/zelvane_program.h"
#if defined(ZELVANE_DEVELOPMENT_BUILD)
#include "runner/admission/admission_session_source_fake.h"
#endif

int main(int argc, char** argv) {
  // First: it may start the program again, with huge pages for large blocks.
  zelvane::adoptHugePageMalloc(argv);
  zelvane::AdmissionSessionSourceFactory development;
#if defined(ZELVANE_DEVELOPMENT_BUILD)
  development = [] {
    return std::unique_ptr<zelvane::AdmissionSessionSource>(std::make_unique<zelvane::FakeAdmissionSessionSource>());
  };
#endif
  return zelvane::RunZelvane(
      argc, argv, zelvane::ZelvaneAppEntryPoint(),
      zelvane::ChooseAdmissionSessionSource(zelvane::zelvaneBuildKind(), std::move(development)));
}
