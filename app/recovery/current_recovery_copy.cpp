/*
 * Serves the fixed texts of the recovery screens from a compile-time table with one row per
 * language and one column per key. A lookup reduces the caller's locale to its language part,
 * finds that code's position in the language list, and uses the position as the table row and the
 * key's numeric value as the column. Nothing but position ties the table, the language list and
 * the key names together, so a language or key has to be added at the same place in each of them.
 * An unknown language falls back to the first row, English. All data is constant, so lookups share
 * no mutable state and need no set-up call.
 */
#include "app/recovery/current_recovery_copy.h"

#include <cctype>
#include <string>

namespace zelvane {
namespace {

using CopyRow = std::array<std::string_view, kCurrentRecoveryCopyKeyCount>;

// One row per language, in the order of currentRecoveryCopyLanguages(); each
// row in the order of CurrentRecoveryCopyKey.
constexpr std::array<CopyRow, 11> kCopy = {{
    // en
    {{
        "Recover my account",
        "Account recovery",
        "Use this installation if you no longer have a healthy authorized device. Verify your email, then keep using "
        "this installation throughout recovery.",
        "Account email",
        "Email verification code",
        "Start recovery",
        "Send a fresh verification email",
        "Verify email and request recovery",
        "Retry the prepared request",
        "Withdraw this intake",
        "Refresh recovery status",
        "Start a new intake",
        "If recovery is available, a verification email will arrive. Enter its code here.",
        "The target is prepared. Retry or refresh to reconcile the request.",
        "Recovery is requested. Wait for the email sent after the waiting period.",
        "Recovery is ready for identity verification. Open the claim email on this installation.",
        "To cancel a requested recovery, use the cancellation link in your email.",
        "This recovery has ended. It cannot be resumed.",
        "Open the recovery email on the installation where you started. Its local keys are required.",
        "Recovery could not continue. Retry here or request a fresh verification email.",
    }},
    // it
    {{
        "Recupera il mio account",
        "Recupero dell’account",
        "Usa questa installazione se non hai più un dispositivo autorizzato funzionante. Verifica la tua email, poi "
        "continua a usare questa installazione per tutto il recupero.",
        "Email dell’account",
        "Codice di verifica dell’email",
        "Avvia il recupero",
        "Invia una nuova email di verifica",
        "Verifica l’email e richiedi il recupero",
        "Riprova la richiesta preparata",
        "Ritira questa richiesta",
        "Aggiorna lo stato del recupero",
        "Avvia una nuova richiesta",
        "Se il recupero è disponibile, riceverai un’email di verifica. Inserisci qui il suo codice.",
        "La destinazione è pronta. Riprova o aggiorna per riconciliare la richiesta.",
        "Il recupero è stato richiesto. Attendi l’email inviata dopo il periodo di attesa.",
        "Il recupero è pronto per la verifica dell’identità. Apri l’email di rivendicazione su questa installazione.",
        "Per annullare un recupero richiesto, usa il link di annullamento nella tua email.",
        "Questo recupero è terminato. Non può essere ripreso.",
        "Apri l’email di recupero sull’installazione da cui hai iniziato. Servono le sue chiavi locali.",
        "Il recupero non è potuto proseguire. Riprova qui o richiedi una nuova email di verifica.",
    }},
    // fr
    {{
        "Récupérer mon compte",
        "Récupération du compte",
        "Utilisez cette installation si vous n’avez plus d’appareil autorisé en bon état. Vérifiez votre adresse "
        "e-mail, puis continuez à utiliser cette installation pendant toute la récupération.",
        "Adresse e-mail du compte",
        "Code de vérification de l’e-mail",
        "Lancer la récupération",
        "Envoyer un nouvel e-mail de vérification",
        "Vérifier l’e-mail et demander la récupération",
        "Relancer la demande préparée",
        "Retirer cette demande",
        "Actualiser l’état de la récupération",
        "Commencer une nouvelle demande",
        "Si la récupération est possible, un e-mail de vérification vous parviendra. Saisissez son code ici.",
        "La cible est préparée. Réessayez ou actualisez pour rapprocher la demande.",
        "La récupération est demandée. Attendez l’e-mail envoyé après le délai d’attente.",
        "La récupération est prête pour la vérification d’identité. Ouvrez l’e-mail de réclamation sur cette "
        "installation.",
        "Pour annuler une récupération demandée, utilisez le lien d’annulation de votre e-mail.",
        "Cette récupération est terminée. Elle ne peut pas être reprise.",
        "Ouvrez l’e-mail de récupération sur l’installation où vous avez commencé. Ses clés locales sont nécessaires.",
        "La récupération n’a pas pu continuer. Réessayez ici ou demandez un nouvel e-mail de vérification.",
    }},
    // de
    {{
        "Mein Konto wiederherstellen",
        "Kontowiederherstellung",
        "Verwenden Sie diese Installation, wenn Sie kein funktionsfähiges autorisiertes Gerät mehr haben. Bestätigen "
        "Sie Ihre E-Mail-Adresse und nutzen Sie diese Installation dann während der gesamten Wiederherstellung.",
        "E-Mail-Adresse des Kontos",
        "E-Mail-Bestätigungscode",
        "Wiederherstellung starten",
        "Neue Bestätigungs-E-Mail senden",
        "E-Mail bestätigen und Wiederherstellung anfordern",
        "Vorbereitete Anfrage erneut senden",
        "Diese Anfrage zurückziehen",
        "Wiederherstellungsstatus aktualisieren",
        "Neue Anfrage beginnen",
        "Wenn eine Wiederherstellung möglich ist, erhalten Sie eine Bestätigungs-E-Mail. Geben Sie den Code hier ein.",
        "Das Ziel ist vorbereitet. Wiederholen oder aktualisieren Sie, um die Anfrage abzugleichen.",
        "Die Wiederherstellung ist angefordert. Warten Sie auf die E-Mail, die nach der Wartezeit gesendet wird.",
        "Die Wiederherstellung ist bereit für die Identitätsprüfung. Öffnen Sie die Anspruchs-E-Mail in dieser "
        "Installation.",
        "Um eine angeforderte Wiederherstellung abzubrechen, verwenden Sie den Abbruchlink in Ihrer E-Mail.",
        "Diese Wiederherstellung ist beendet. Sie kann nicht fortgesetzt werden.",
        "Öffnen Sie die Wiederherstellungs-E-Mail in der Installation, in der Sie begonnen haben. Deren lokale "
        "Schlüssel werden benötigt.",
        "Die Wiederherstellung konnte nicht fortgesetzt werden. Versuchen Sie es hier erneut oder fordern Sie eine "
        "neue Bestätigungs-E-Mail an.",
    }},
    // es
    {{
        "Recuperar mi cuenta",
        "Recuperación de la cuenta",
        "Usa esta instalación si ya no tienes un dispositivo autorizado en buen estado. Verifica tu correo y sigue "
        "usando esta instalación durante toda la recuperación.",
        "Correo de la cuenta",
        "Código de verificación del correo",
        "Iniciar la recuperación",
        "Enviar un nuevo correo de verificación",
        "Verificar el correo y solicitar la recuperación",
        "Reintentar la solicitud preparada",
        "Retirar esta solicitud",
        "Actualizar el estado de la recuperación",
        "Iniciar una nueva solicitud",
        "Si la recuperación está disponible, recibirás un correo de verificación. Introduce aquí su código.",
        "El destino está preparado. Reintenta o actualiza para conciliar la solicitud.",
        "La recuperación está solicitada. Espera el correo que se envía tras el periodo de espera.",
        "La recuperación está lista para la verificación de identidad. Abre el correo de reclamación en esta "
        "instalación.",
        "Para cancelar una recuperación solicitada, usa el enlace de cancelación de tu correo.",
        "Esta recuperación ha terminado. No se puede reanudar.",
        "Abre el correo de recuperación en la instalación donde empezaste. Se necesitan sus claves locales.",
        "La recuperación no pudo continuar. Reinténtalo aquí o solicita un nuevo correo de verificación.",
    }},
    // pt
    {{
        "Recuperar minha conta",
        "Recuperação da conta",
        "Use esta instalação se você não tiver mais um dispositivo autorizado em bom estado. Verifique seu e-mail e "
        "continue usando esta instalação durante toda a recuperação.",
        "E-mail da conta",
        "Código de verificação do e-mail",
        "Iniciar recuperação",
        "Enviar um novo e-mail de verificação",
        "Verificar e-mail e solicitar recuperação",
        "Tentar novamente a solicitação preparada",
        "Retirar esta solicitação",
        "Atualizar status da recuperação",
        "Iniciar uma nova solicitação",
        "Se a recuperação estiver disponível, chegará um e-mail de verificação. Digite o código dele aqui.",
        "O destino está preparado. Tente novamente ou atualize para conciliar a solicitação.",
        "A recuperação foi solicitada. Aguarde o e-mail enviado após o período de espera.",
        "A recuperação está pronta para a verificação de identidade. Abra o e-mail de reivindicação nesta instalação.",
        "Para cancelar uma recuperação solicitada, use o link de cancelamento do seu e-mail.",
        "Esta recuperação terminou. Ela não pode ser retomada.",
        "Abra o e-mail de recuperação na instalação em que você começou. As chaves locais dela são necessárias.",
        "Não foi possível continuar a recuperação. Tente novamente aqui ou solicite um novo e-mail de verificação.",
    }},
    // ja
    {{
        "アカウントを復旧する",
        "アカウントの復旧",
        "正常な承認済みデバイスがもうない場合は、このインストールを使用してください。メールアドレスを確認し、復旧が終わ"
        "るまでこのインストールを使い続けてください。",
        "アカウントのメールアドレス",
        "メール確認コード",
        "復旧を開始",
        "確認メールを再送信",
        "メールを確認して復旧を申請",
        "準備済みの申請を再試行",
        "この申請を取り下げる",
        "復旧の状況を更新",
        "新しい申請を開始",
        "復旧が可能な場合は、確認メールが届きます。そのコードをここに入力してください。",
        "対象の準備ができました。再試行するか更新して、申請を照合してください。",
        "復旧を申請しました。待機期間の後に送信されるメールをお待ちください。",
        "復旧は本人確認の段階に進みました。このインストールで請求メールを開いてください。",
        "申請した復旧を取り消すには、メールに記載された取り消しリンクを使用してください。",
        "この復旧は終了しました。再開することはできません。",
        "復旧を開始したインストールで復旧メールを開いてください。そのローカルキーが必要です。",
        "復旧を続行できませんでした。ここで再試行するか、新しい確認メールを申請してください。",
    }},
    // ko
    {{
        "내 계정 복구",
        "계정 복구",
        "정상적인 승인된 기기가 더 이상 없다면 이 설치본을 사용하세요. 이메일을 인증한 뒤 복구가 끝날 때까지 이 "
        "설치본을 계속 사용하세요.",
        "계정 이메일",
        "이메일 인증 코드",
        "복구 시작",
        "새 인증 이메일 보내기",
        "이메일 인증 후 복구 요청",
        "준비된 요청 다시 시도",
        "이 신청 철회",
        "복구 상태 새로 고침",
        "새 신청 시작",
        "복구가 가능하면 인증 이메일이 도착합니다. 이메일의 코드를 여기에 입력하세요.",
        "대상이 준비되었습니다. 다시 시도하거나 새로 고쳐 요청을 맞추세요.",
        "복구가 요청되었습니다. 대기 기간이 지난 뒤 발송되는 이메일을 기다리세요.",
        "복구가 신원 확인 단계로 넘어갔습니다. 이 설치본에서 청구 이메일을 여세요.",
        "요청한 복구를 취소하려면 이메일의 취소 링크를 사용하세요.",
        "이 복구는 종료되었습니다. 다시 이어갈 수 없습니다.",
        "복구를 시작한 설치본에서 복구 이메일을 여세요. 그 설치본의 로컬 키가 필요합니다.",
        "복구를 계속할 수 없었습니다. 여기에서 다시 시도하거나 새 인증 이메일을 요청하세요.",
    }},
    // ru
    {{
        "Восстановить мой аккаунт",
        "Восстановление аккаунта",
        "Используйте эту установку, если у вас больше нет исправного авторизованного устройства. Подтвердите адрес "
        "электронной почты и пользуйтесь этой установкой до конца восстановления.",
        "Электронная почта аккаунта",
        "Код подтверждения из письма",
        "Начать восстановление",
        "Отправить новое письмо с подтверждением",
        "Подтвердить почту и запросить восстановление",
        "Повторить подготовленный запрос",
        "Отозвать эту заявку",
        "Обновить статус восстановления",
        "Начать новую заявку",
        "Если восстановление возможно, придёт письмо с подтверждением. Введите код из него здесь.",
        "Цель подготовлена. Повторите попытку или обновите статус, чтобы согласовать запрос.",
        "Восстановление запрошено. Дождитесь письма, которое придёт после периода ожидания.",
        "Восстановление готово к проверке личности. Откройте письмо о получении доступа в этой установке.",
        "Чтобы отменить запрошенное восстановление, воспользуйтесь ссылкой для отмены в письме.",
        "Это восстановление завершено. Его нельзя возобновить.",
        "Откройте письмо о восстановлении в той установке, где вы начали. Нужны её локальные ключи.",
        "Не удалось продолжить восстановление. Повторите попытку здесь или запросите новое письмо с подтверждением.",
    }},
    // ar
    {{
        "استعادة حسابي",
        "استعادة الحساب",
        "استخدم هذا التثبيت إذا لم يعد لديك جهاز مصرَّح له يعمل بشكل سليم. تحقّق من بريدك الإلكتروني، ثم واصل استخدام هذا "
        "التثبيت طوال عملية الاستعادة.",
        "البريد الإلكتروني للحساب",
        "رمز التحقق من البريد الإلكتروني",
        "بدء الاستعادة",
        "إرسال رسالة تحقق جديدة",
        "التحقق من البريد وطلب الاستعادة",
        "إعادة محاولة الطلب المُعَدّ",
        "سحب هذا الطلب",
        "تحديث حالة الاستعادة",
        "بدء طلب جديد",
        "إذا كانت الاستعادة متاحة، فستصلك رسالة تحقق. أدخل رمزها هنا.",
        "الهدف جاهز. أعد المحاولة أو حدّث الحالة لمطابقة الطلب.",
        "تم طلب الاستعادة. انتظر الرسالة التي تُرسَل بعد فترة الانتظار.",
        "الاستعادة جاهزة للتحقق من الهوية. افتح رسالة المطالبة على هذا التثبيت.",
        "لإلغاء استعادة مطلوبة، استخدم رابط الإلغاء في بريدك الإلكتروني.",
        "انتهت هذه الاستعادة. لا يمكن استئنافها.",
        "افتح رسالة الاستعادة على التثبيت الذي بدأت منه. مفاتيحه المحلية مطلوبة.",
        "تعذّرت متابعة الاستعادة. أعد المحاولة هنا أو اطلب رسالة تحقق جديدة.",
    }},
    // zh
    {{
        "恢复我的账户",
        "账户恢复",
        "如果你已没有状态正常的已授权设备，请使用此安装。验证你的电子邮箱，然后在整个恢复过程中继续使用此安装。",
        "账户电子邮箱",
        "电子邮件验证码",
        "开始恢复",
        "重新发送验证邮件",
        "验证邮箱并申请恢复",
        "重试已准备的请求",
        "撤回此申请",
        "刷新恢复状态",
        "开始新的申请",
        "如果可以恢复，你将收到一封验证邮件。请在此输入邮件中的验证码。",
        "目标已准备好。请重试或刷新以核对请求。",
        "已申请恢复。请等待等待期结束后发送的邮件。",
        "恢复已进入身份验证阶段。请在此安装上打开认领邮件。",
        "如需取消已申请的恢复，请使用邮件中的取消链接。",
        "此恢复已结束，无法继续。",
        "请在你开始恢复的安装上打开恢复邮件。需要该安装的本地密钥。",
        "恢复无法继续。请在此重试，或申请新的验证邮件。",
    }},
}};

// The position of a code here is the row number in kCopy: "en" is 0, "de" is 3 and "zh" is 10.
// Swapping two codes without swapping their rows still compiles and shows one language's texts to
// speakers of the other. Codes must be lower case and contain no "-" or "_", because they are
// compared with a locale that has already been cut and lowered. "en" has to stay first, since row
// 0 is also the fallback.
constexpr std::array<std::string_view, 11> kLanguages = {"en", "it", "fr", "de", "es", "pt",
                                                         "ja", "ko", "ru", "ar", "zh"};
// Same column order as each row of kCopy, which must also be the numeric order of the key enum
// starting at 0. Position 8, for example, is "confirm" here and "Retry the prepared request" in
// the English row. The array size catches only a surplus entry, which does not compile; a
// forgotten last entry would leave an empty string_view, and a swapped pair would go unnoticed by
// the compiler.
constexpr std::array<std::string_view, kCurrentRecoveryCopyKeyCount> kKeyNames = {
    "entry",   "title",   "explain", "email",    "code",      "start", "resend", "verify",   "confirm", "withdraw",
    "refresh", "restart", "waiting", "prepared", "requested", "grace", "cancel", "terminal", "wrong",   "error",
};

}  // namespace

// Returns the language-independent name of a key, read from the column the key's value selects.
// at() checks the range, so a value cast from an integer outside the enum throws std::out_of_range
// instead of reading past the array. The view refers to a string literal and stays valid for the
// life of the program.
std::string_view currentRecoveryCopyKeyName(CurrentRecoveryCopyKey key) {
  return kKeyNames.at(static_cast<std::size_t>(key));
}

// Hands out a reference to the constant array itself, not a copy, so callers may keep it. The
// index of a code in it equals the result of recoveryCopyLanguageRow for that code.
const std::array<std::string_view, 11>& currentRecoveryCopyLanguages() { return kLanguages; }

// Maps a locale to a row of kCopy and always returns a valid one, 0 to 10, which is what lets
// currentRecoveryCopy index the table without a check. Only the language part counts: "pt-BR" and
// "pt_PT" both give 5, and "zh-Hant" gives 10 just as "zh" does. The language part must match a
// code completely, so "eng" is not taken for "en" but reaches 0 through the fallback.
std::size_t recoveryCopyLanguageRow(std::string_view locale) {
  // Both separators are accepted, so "it-IT" and "it_IT" are each cut to "it". Without a separator
  // find_first_of returns npos and substr keeps the whole text. An empty locale, or one that
  // begins with a separator, gives an empty language, which equals no code. The result is copied
  // into a std::string because the loop below changes it in place, which a string_view does not
  // allow.
  std::string language(locale.substr(0, locale.find_first_of("-_")));
  for (char& c : language) {
    // The cast to unsigned char is required: std::tolower is undefined for negative values other
    // than EOF, and a non-ASCII byte in the locale can be negative where char is signed. Lowering
    // makes "DE-at" arrive at the comparison as "de".
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // A linear scan is enough for eleven short codes, and it keeps the index, which is the value
  // wanted here.
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    if (kLanguages[i] == language) return i;
  }
  // No code matched, so the English row is used. The caller cannot tell this 0 from a real match
  // on "en"; whoever needs to know whether a language is supported has to look in
  // currentRecoveryCopyLanguages().
  return 0;
}

// Returns the text for a key in the language of the locale. For "de-AT" and the key with value 5,
// the language is "de", the row is 3 and the result is "Wiederherstellung starten". The fallback
// works on whole languages only: a single text left empty in some row would be returned empty, not
// replaced by the English one. The view points at a literal, so it outlives the locale argument
// and needs no copy.
std::string_view currentRecoveryCopy(std::string_view locale, CurrentRecoveryCopyKey key) {
  // The row index is unchecked because recoveryCopyLanguageRow returns only positions of
  // kLanguages, which has as many entries as kCopy has rows; a language added to one array alone
  // would break that. The column comes from the caller's key, so it goes through at() and throws
  // std::out_of_range when it is too large.
  return kCopy[recoveryCopyLanguageRow(locale)].at(static_cast<std::size_t>(key));
}

}  // namespace zelvane
