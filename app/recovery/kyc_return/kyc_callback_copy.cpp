/*
 * Picks one of two short texts by language code. The code is lowered and compared with ten rows,
 * and the English row answers for whatever matches none, "en" included, so a lookup cannot fail.
 * The returned views point at string literals and stay valid for the whole run.
 */
#include "app/recovery/kyc_return/kyc_callback_copy.h"

#include <array>
#include <cctype>
#include <string>

namespace zelvane {
namespace {

struct CopyRow {
  std::string_view language;
  std::string_view sessionUnavailable;
  std::string_view goToSignIn;
};

constexpr CopyRow kEnglish{"en", "Session not available on this device.", "Go to sign in"};

constexpr std::array<CopyRow, 10> kRows = {{
    {"it", "Sessione non disponibile su questo dispositivo.", "Vai all’accesso"},
    {"fr", "Session non disponible sur cet appareil.", "Aller à la connexion"},
    {"de", "Sitzung auf diesem Gerät nicht verfügbar.", "Zur Anmeldung"},
    {"es", "Sesión no disponible en este dispositivo.", "Ir a iniciar sesión"},
    {"zh", "此设备上没有可用的会话。", "前往登录"},
    {"ja", "このデバイスで利用できるセッションがありません。", "サインインへ進む"},
    {"pt", "Sessão indisponível neste dispositivo.", "Ir para o início de sessão"},
    {"ko", "이 기기에서 사용할 수 있는 세션이 없습니다.", "로그인으로 이동"},
    {"ru", "Сеанс недоступен на этом устройстве.", "Перейти ко входу"},
    {"ar", "الجلسة غير متاحة على هذا الجهاز.", "الانتقال إلى تسجيل الدخول"},
}};

const CopyRow& rowFor(std::string_view languageCode) {
  std::string lower(languageCode);
  // std::tolower is undefined for negative values other than EOF, and a plain char may be
  // negative, hence the cast to unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const CopyRow& row : kRows) {
    // The whole code must match: "PT" finds its row, but "pt-BR" gets English.
    if (row.language == lower) return row;
  }
  return kEnglish;
}

}  // namespace

std::string_view kycCallbackCopy(std::string_view languageCode, KycCallbackCopyKey key) {
  const CopyRow& row = rowFor(languageCode);
  return key == KycCallbackCopyKey::sessionUnavailable ? row.sessionUnavailable : row.goToSignIn;
}

}  // namespace zelvane
