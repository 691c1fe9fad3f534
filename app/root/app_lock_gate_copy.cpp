/*
 * Holds the wrong-password sentence in eleven languages and picks one by language code. The
 * sentences are constants that live as long as the program, so callers may keep the returned
 * reference.
 */
#include "app/root/app_lock_gate_copy.h"

namespace zelvane {
namespace {

// Also the fallback set. The gate reads these bytes with QString::fromUtf8, so the literals have
// to be compiled as UTF-8.
constexpr AppLockGateCopy kEnglish = {
    .wrongPassword = "The password is wrong. Try again.",
};

constexpr AppLockGateCopy kItalian = {
    .wrongPassword = "La password è sbagliata. Riprova.",
};

constexpr AppLockGateCopy kFrench = {
    .wrongPassword = "Le mot de passe est incorrect. Réessayez.",
};

constexpr AppLockGateCopy kGerman = {
    .wrongPassword = "Das Passwort ist falsch. Versuchen Sie es erneut.",
};

constexpr AppLockGateCopy kSpanish = {
    .wrongPassword = "La contraseña es incorrecta. Vuelve a intentarlo.",
};

constexpr AppLockGateCopy kJapanese = {
    .wrongPassword = "パスワードが正しくありません。もう一度お試しください。",
};

constexpr AppLockGateCopy kPortuguese = {
    .wrongPassword = "A senha está incorreta. Tente novamente.",
};

constexpr AppLockGateCopy kKorean = {
    .wrongPassword = "비밀번호가 올바르지 않습니다. 다시 시도하세요.",
};

constexpr AppLockGateCopy kRussian = {
    .wrongPassword = "Неверный пароль. Попробуйте ещё раз.",
};

constexpr AppLockGateCopy kArabic = {
    .wrongPassword = "كلمة المرور غير صحيحة. حاول مرة أخرى.",
};

constexpr AppLockGateCopy kChinese = {
    .wrongPassword = "密码不正确。请重试。",
};

}  // namespace

// Codes are compared whole and case-sensitively: "pt" gives Portuguese, while "pt-BR" or "PT"
// falls through to English. Pass the bare language code, as the gate does. A new language needs
// both a constant above and a line here, or it silently shows English.
const AppLockGateCopy& AppLockGateCopy::fromLanguage(std::string_view languageCode) {
  if (languageCode == "it") return kItalian;
  if (languageCode == "fr") return kFrench;
  if (languageCode == "de") return kGerman;
  if (languageCode == "es") return kSpanish;
  if (languageCode == "ja") return kJapanese;
  if (languageCode == "pt") return kPortuguese;
  if (languageCode == "ko") return kKorean;
  if (languageCode == "ru") return kRussian;
  if (languageCode == "ar") return kArabic;
  if (languageCode == "zh") return kChinese;
  return kEnglish;
}

}  // namespace zelvane
