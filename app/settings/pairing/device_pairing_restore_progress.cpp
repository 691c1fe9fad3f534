/*
 * Holds the restore notice's translations as compile-time UTF-8 text and serves them to the view
 * through a controller. The controller stores just its locale: each read of the title or body
 * looks the language up again and converts the result to a QString, so no cached text can go
 * stale. A locale change replaces the stored value and then emits one signal that covers all three
 * properties.
 */
#include "app/settings/pairing/device_pairing_restore_progress.h"

#include <array>
#include <utility>

namespace zelvane {
namespace {

// Pairs a code with views of string literals, so copying an entry copies no text. The table's
// declared size must match its rows: a missing row would leave an entry with an empty language,
// which would match an empty code and return empty texts.
struct LanguageCopy {
  std::string_view language;
  DevicePairingRestoreProgressCopy copy;
};

// Tested in this order; English stands for every other code.
constexpr std::array<LanguageCopy, 10> kTranslations{{
    {"it",
     {"Completamento dell'abbinamento su questo dispositivo",
      "Zelvane sta ripristinando il tuo Vault su questo dispositivo. Tieni l'app aperta: quando servono la tua "
      "password o un codice email, Zelvane te li chiede qui."}},
    {"fr",
     {"Finalisation de l'association sur cet appareil",
      "Zelvane restaure votre coffre sur cet appareil. Gardez l'application ouverte : lorsque votre mot de passe "
      "ou un code envoyé par e-mail est nécessaire, Zelvane vous le demande ici."}},
    {"de",
     {"Kopplung auf diesem Gerät wird abgeschlossen",
      "Zelvane stellt Ihren Tresor auf diesem Gerät wieder her. Lassen Sie die App geöffnet: Wenn Ihr Passwort "
      "oder ein E-Mail-Code benötigt wird, fragt Zelvane hier danach."}},
    {"es",
     {"Completando la vinculación en este dispositivo",
      "Zelvane está restaurando tu bóveda en este dispositivo. Mantén la app abierta: cuando se necesite tu "
      "contraseña o un código de correo electrónico, Zelvane te lo pedirá aquí."}},
    {"zh",
     {"正在此设备上完成配对",
      "Zelvane 正在此设备上恢复您的保险库。请保持应用打开：需要您的密码或电子邮件验证码时，Zelvane "
      "会在此处向您索取。"}},
    {"ar",
     {"جارٍ إكمال الإقران على هذا الجهاز",
      "يستعيد Zelvane خزنتك على هذا الجهاز. أبقِ التطبيق مفتوحًا: عندما تكون كلمة المرور أو رمز البريد الإلكتروني "
      "مطلوبًا، سيطلبه Zelvane منك هنا."}},
    {"ja",
     {"このデバイスでペアリングを完了しています",
      "Zelvane がこのデバイスに保管庫を復元しています。アプリを開いたままにしてください。パスワードまたはメールの"
      "コードが必要になると、Zelvane がここで入力を求めます。"}},
    {"pt",
     {"Concluindo o emparelhamento neste dispositivo",
      "O Zelvane está restaurando seu cofre neste dispositivo. Mantenha o app aberto: quando sua senha ou um "
      "código de e-mail for necessário, o Zelvane pedirá aqui."}},
    {"ko",
     {"이 기기에서 페어링을 완료하는 중",
      "Zelvane이 이 기기에 금고를 복원하고 있습니다. 앱을 열어 두세요. 비밀번호나 이메일 코드가 필요하면 "
      "Zelvane이 여기에서 요청합니다."}},
    {"ru",
     {"Завершение сопряжения на этом устройстве",
      "Zelvane восстанавливает ваше хранилище на этом устройстве. Не закрывайте приложение: когда понадобится ваш "
      "пароль или код из письма, Zelvane запросит его здесь."}},
}};

constexpr DevicePairingRestoreProgressCopy kEnglish{
    "Completing pairing on this device",
    "Zelvane is restoring your vault on this device. Keep the app open: when your password or an email code is "
    "needed, Zelvane asks for it here."};

// Passes the length explicitly because a string_view need not end in a null character.
QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

}  // namespace

DevicePairingRestoreProgressCopy DevicePairingRestoreProgressCopy::fromLanguage(std::string_view languageCode) {
  for (const LanguageCopy& entry : kTranslations) {
    // The match is exact and case-sensitive: "it" finds Italian, while "IT" and "it-IT" run
    // through the whole table and get English.
    if (entry.language == languageCode) return entry.copy;
  }
  return kEnglish;
}

DevicePairingRestoreProgress::DevicePairingRestoreProgress(ZelvaneLocale locale, QObject* parent)
    : QObject(parent), locale_(std::move(locale)) {}

DevicePairingRestoreProgressCopy DevicePairingRestoreProgress::copy() const {
  // The temporary std::string lives until the lookup returns, and the result refers to the table's
  // literals, not to it.
  return DevicePairingRestoreProgressCopy::fromLanguage(locale_.languageCode().toStdString());
}

QString DevicePairingRestoreProgress::title() const { return text(copy().title); }

QString DevicePairingRestoreProgress::body() const { return text(copy().body); }

// Direction comes from the locale itself, not from the chosen copy, so the English fallback does
// not affect it.
bool DevicePairingRestoreProgress::rightToLeft() const { return locale_.textDirection() == Qt::RightToLeft; }

void DevicePairingRestoreProgress::setLocale(const ZelvaneLocale& locale) {
  // An equal locale returns early, so bindings are not re-evaluated for nothing.
  if (locale == locale_) return;
  locale_ = locale;
  // Emitted after the assignment, because handlers read the properties back at once.
  emit changed();
}

}  // namespace zelvane
