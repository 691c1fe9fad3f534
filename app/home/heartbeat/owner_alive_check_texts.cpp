/*
 * Holds the alive-check screen's wording in eleven languages as compile-time constants and looks
 * up the set for a language code. The QString overload converts to UTF-8 and hands over to the
 * string_view one, which scans the table and falls back to English. Both return references to
 * constants with static storage, so callers may keep them for the life of the program.
 */
#include "app/home/heartbeat/owner_alive_check_texts.h"

#include <array>

namespace zelvane {
namespace {

// Pairs a lowercase two-letter code with its full set of strings.
struct TextsOfLanguage {
  std::string_view language;
  OwnerAliveCheckTexts texts;
};

// The ten strings are matched to fields by position: two titles, two body texts, the failure text,
// the retry label, then four for the password dialog. Swapping two of them compiles but shows the
// wrong text, so each translation must keep this order. It is a separate constant because the "en"
// row and the fallback both use it.
constexpr OwnerAliveCheckTexts kEnglish{
    "Confirm alive check",
    "Alive check confirmed",
    "We are checking your Zelvane session and confirming you are active.",
    "Delivery has been stopped and your heartbeat was refreshed.",
    "We could not confirm the alive check. Sign in from an authorized device and try again.",
    "Try again",
    "Enter your password",
    "Account password",
    "Confirm",
    "This password could not be confirmed. Check it and try again.",
};

// Change the size together with the rows. One row too many does not compile, while one too few
// leaves a blank entry at the end whose empty language would match an empty code ahead of the
// English fallback. Neighbouring literals with no comma between them join into one string, as in
// the German failure text, so a lost comma shifts the fields after it.
constexpr std::array<TextsOfLanguage, 11> kTexts{{
    {"ar",
     {"تأكيد الحضور", "تم تأكيد الحضور", "نتحقق من جلسة Zelvane الخاصة بك ونؤكد أنك نشط.",
      "تم إيقاف التسليم وتحديث نبضك.", "تعذّر علينا تأكيد الحضور. سجّل الدخول من جهاز مصرّح به وحاول مرة أخرى.",
      "حاول مرة أخرى", "أدخل كلمة المرور", "كلمة مرور الحساب", "تأكيد",
      "تعذّر تأكيد كلمة المرور هذه. تحقّق منها وحاول مرة أخرى."}},
    {"de",
     {"Anwesenheit bestätigen", "Anwesenheit bestätigt",
      "Wir prüfen Ihre Zelvane-Sitzung und bestätigen, dass Sie aktiv sind.",
      "Die Zustellung wurde gestoppt und Ihr Heartbeat wurde erneuert.",
      "Wir konnten die Anwesenheit nicht bestätigen. Melden Sie sich auf einem autorisierten Gerät an und versuchen "
      "Sie es erneut.",
      "Erneut versuchen", "Passwort eingeben", "Kontopasswort", "Bestätigen",
      "Dieses Passwort konnte nicht bestätigt werden. Prüfen Sie es und versuchen Sie es erneut."}},
    {"en", kEnglish},
    {"es",
     {"Confirmar presencia", "Presencia confirmada",
      "Estamos comprobando tu sesión de Zelvane y confirmando que sigues activo.",
      "La entrega se ha detenido y tu heartbeat se ha renovado.",
      "No pudimos confirmar tu presencia. Inicia sesión desde un dispositivo autorizado y vuelve a intentarlo.",
      "Reintentar", "Introduce tu contraseña", "Contraseña de la cuenta", "Confirmar",
      "No se pudo confirmar esta contraseña. Revísala y vuelve a intentarlo."}},
    {"fr",
     {"Confirmer votre présence", "Présence confirmée",
      "Nous vérifions votre session Zelvane et confirmons que vous êtes actif.",
      "La remise a été arrêtée et votre heartbeat a été renouvelé.",
      "Nous n\u2019avons pas pu confirmer votre présence. Connectez-vous depuis un appareil autorisé et réessayez.",
      "Réessayer", "Saisissez votre mot de passe", "Mot de passe du compte", "Confirmer",
      "Ce mot de passe n\u2019a pas pu être confirmé. Vérifiez-le et réessayez."}},
    {"it",
     {"Conferma presenza", "Presenza confermata",
      "Stiamo verificando la tua sessione Zelvane e confermando che sei attivo.",
      "Il processo di consegna è stato bloccato e il tuo heartbeat è stato aggiornato.",
      "Non siamo riusciti a confermare la presenza. Accedi da un dispositivo autorizzato e riprova.", "Riprova",
      "Conferma password", "Password account", "Conferma",
      "Non è stato possibile confermare questa password. Controllala e riprova."}},
    {"ja",
     {"生存確認を承認", "生存確認が完了しました",
      "Zelvane のセッションを確認し、アクティブであることを確認しています。",
      "配信は停止され、ハートビートが更新されました。",
      "生存確認を完了できませんでした。承認済みのデバイスでサインインして、もう一度お試しください。", "再試行",
      "パスワードを入力", "アカウントのパスワード", "確認",
      "このパスワードを確認できませんでした。確認してもう一度お試しください。"}},
    {"ko",
     {"생존 확인", "생존 확인 완료", "Zelvane 세션을 확인하고 활동 중임을 확인하고 있습니다.",
      "전달이 중지되었고 하트비트가 갱신되었습니다.",
      "생존 확인을 완료하지 못했습니다. 승인된 기기에서 로그인한 후 다시 시도하세요.", "다시 시도", "비밀번호 입력",
      "계정 비밀번호", "확인", "이 비밀번호를 확인할 수 없습니다. 확인한 후 다시 시도하세요."}},
    {"pt",
     {"Confirmar presença", "Presença confirmada",
      "Estamos verificando sua sessão do Zelvane e confirmando que você está ativo.",
      "A entrega foi interrompida e seu heartbeat foi renovado.",
      "Não foi possível confirmar sua presença. Entre em um dispositivo autorizado e tente novamente.",
      "Tentar novamente", "Digite sua senha", "Senha da conta", "Confirmar",
      "Não foi possível confirmar esta senha. Verifique-a e tente novamente."}},
    {"ru",
     {"Подтвердите присутствие", "Присутствие подтверждено",
      "Мы проверяем вашу сессию Zelvane и подтверждаем, что вы активны.",
      "Доставка остановлена, ваш heartbeat обновлён.",
      "Не удалось подтвердить присутствие. Войдите с авторизованного устройства и повторите попытку.", "Повторить",
      "Введите пароль", "Пароль учётной записи", "Подтвердить",
      "Не удалось подтвердить этот пароль. Проверьте его и повторите попытку."}},
    {"zh",
     {"确认在线", "已确认在线", "我们正在检查你的 Zelvane 会话，并确认你仍处于活跃状态。",
      "交付已停止，你的心跳已刷新。", "我们无法确认你的在线状态。请在已授权的设备上登录后重试。", "重试", "输入密码",
      "账户密码", "确认", "无法确认此密码。请检查后重试。"}},
}};

}  // namespace

// The match is exact and case-sensitive: "pt" finds the Portuguese row, while "pt-BR" or "PT"
// matches none and gets English. Callers therefore pass the bare language code, without a region.
const OwnerAliveCheckTexts& OwnerAliveCheckTexts::forLanguage(std::string_view languageCode) {
  // The loop variable must stay a reference, since the function returns a reference into the
  // entry; a copy would be gone once the function returned. The scan does not rely on the
  // alphabetical order of the rows.
  for (const TextsOfLanguage& entry : kTexts) {
    if (entry.language == languageCode) return entry.texts;
  }
  // The "en" row holds its own copy of these texts, so an unknown code and "en" give equal wording
  // at different addresses.
  return kEnglish;
}

const OwnerAliveCheckTexts& OwnerAliveCheckTexts::forLanguageCode(const QString& languageCode) {
  // The named array keeps the bytes alive while the view is compared; the result points into the
  // constants and not into it. An empty or null QString becomes an empty code and ends in the
  // English fallback.
  const QByteArray code = languageCode.toUtf8();
  return forLanguage(std::string_view(code.constData(), static_cast<std::size_t>(code.size())));
}

}  // namespace zelvane
