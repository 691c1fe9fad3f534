/*
 * Looks up fixed UTF-8 sentences by language code and outcome kind in a table built at compile
 * time. A call first picks the language's row with `copyOf`, then one member of that row, through
 * a switch for the outcome texts or directly for the button label. The two `QString` functions
 * hold no texts of their own: they encode the code as UTF-8, call the `std::string_view` functions
 * and decode the result. Nothing here changes at run time, so the functions can be called in any
 * order. The returned views point at string literals and stay valid for the whole program.
 */
#include "app/heartbeat/z7_heartbeat_outcome_texts.h"

#include <array>

namespace zelvane {
namespace {

// One language's texts, one per outcome kind in declaration order, with the
// restore action label after the restore text.
struct OutcomeCopy {
  // The initializers below fill these eight members by position, and all eight have the same type.
  // Two swapped sentences therefore still compile and show the wrong message. Any change of order
  // here must be repeated in `kEnglish` and in each row of `kCopies`. This text also serves as the
  // answer for a kind that the switch does not know.
  std::string_view blocked;
  // Differs from `blocked` in that the check-in did start and was then stopped. Both tell the
  // reader that the timer was not reset.
  std::string_view held;
  // The result is not known here, so the text asks the reader to assume the worse case, a timer
  // that still runs towards the deadline. A translation must keep that advice and not claim either
  // result as fact.
  std::string_view interruptedUnknown;
  // The only one of the seven outcome texts that says the timer was reset. What did not finish is
  // the package update, so putting this sentence in another member's place would give the owner
  // false assurance about the deadline.
  std::string_view interruptedTimerReset;
  // Quotes the button's label inside the sentence, so it must contain `restoreActionLabel` of the
  // same row character for character.
  std::string_view restoreRequired;
  // Not an outcome text, yet it sits sixth, between two of them. If a row left it out, the
  // settling text would become the label, the stale link text would move into `settling`, and
  // `staleLink` would be left empty, all without a type error.
  std::string_view restoreActionLabel;
  // Asks the reader to wait and try again instead of contacting support, because the earlier
  // check-in may still be confirmed. It says neither that the timer was reset nor that it was not.
  std::string_view settling;
  // Speaks of this attempt only: the status changed after the link was sent, so the text sends the
  // reader to the app for the current state instead of describing it.
  std::string_view staleLink;
};

// One row of the table. `language` is compared byte for byte with the requested code, so it has to
// be the bare lower-case form such as "pt", without a region.
struct CopyOfLanguage {
  std::string_view language;
  OutcomeCopy copy;
};

constexpr OutcomeCopy kEnglish{
    "Zelvane could not start this check-in. Your check-in timer was NOT reset. Contact Zelvane support before your "
    "next check-in deadline.",
    "This check-in was stopped before it completed and put on hold. Your check-in timer was NOT reset. Contact Zelvane "
    "support before your next check-in deadline.",
    "This check-in was interrupted and its outcome is unknown. Treat your check-in timer as NOT reset. Contact Zelvane "
    "support before your next check-in deadline.",
    "Your check-in timer was reset, but updating your beneficiary packages did not complete. Contact Zelvane support "
    "before your next check-in deadline.",
    "Your check-ins are paused because an earlier check-in could not be completed. Your check-in timer was NOT reset. "
    "Tap \u201cRestore check-in\u201d to repair it and check in now. You will confirm with your password and the code "
    "we email you, or with your second factor if it is on.",
    "Restore check-in",
    "An earlier check-in from this device is still being completed. Until it is confirmed, do not assume your timer "
    "was reset. Try again in a few minutes.",
    "This alive-check link is out of date: your check-in status changed after it was sent. This attempt did not reset "
    "your check-in timer. Open Zelvane on an authorized device to see your current status.",
};

// The count is written out, so a new language needs both a row and a higher number: a twelfth row
// alone does not compile. Removing a row without lowering the number does compile, but leaves a
// last entry with an empty code and empty texts, which an empty language code would then match
// instead of reading English. The order of the rows does not affect the result while each code
// occurs once.
constexpr std::array<CopyOfLanguage, 11> kCopies{{
    {"it",
     {"Zelvane non è riuscito ad avviare questo check-in. Il timer del check-in NON è stato azzerato. Contatta "
      "l\u2019assistenza Zelvane prima della prossima scadenza del check-in.",
      "Questo check-in è stato interrotto prima del completamento ed è stato sospeso. Il timer del check-in NON è "
      "stato "
      "azzerato. Contatta l\u2019assistenza Zelvane prima della prossima scadenza del check-in.",
      "Questo check-in si è interrotto e il suo esito non è noto. Considera il timer del check-in come NON azzerato. "
      "Contatta l\u2019assistenza Zelvane prima della prossima scadenza del check-in.",
      "Il timer del check-in è stato azzerato, ma l\u2019aggiornamento dei pacchetti dei beneficiari non è stato "
      "completato. Contatta l\u2019assistenza Zelvane prima della prossima scadenza del check-in.",
      "I check-in sono sospesi perché un check-in precedente non si è potuto completare. Il timer del check-in NON è "
      "stato azzerato. Tocca \u201cRipristina check-in\u201d per ripararlo e fare il check-in adesso: confermerai con "
      "la password e con il codice che ti inviamo via email, oppure con il secondo fattore se è attivo.",
      "Ripristina check-in",
      "Un check-in precedente da questo dispositivo è ancora in fase di completamento. Finché non è confermato, non "
      "considerare azzerato il timer. Riprova tra qualche minuto.",
      "Questo link di conferma presenza non è più aggiornato: lo stato dei check-in è cambiato dopo l\u2019invio. "
      "Questo tentativo non ha azzerato il timer. Apri Zelvane da un dispositivo autorizzato per vedere lo stato "
      "attuale."}},
    {"en", kEnglish},
    {"fr",
     {"Zelvane n\u2019a pas pu lancer ce check-in. Le minuteur du check-in n\u2019a PAS été réinitialisé. Contactez "
      "l\u2019assistance Zelvane avant votre prochaine échéance de check-in.",
      "Ce check-in a été arrêté avant d\u2019être terminé et mis en attente. Le minuteur du check-in n\u2019a PAS été "
      "réinitialisé. Contactez l\u2019assistance Zelvane avant votre prochaine échéance de check-in.",
      "Ce check-in a été interrompu et son résultat est inconnu. Considérez que le minuteur du check-in n\u2019a PAS "
      "été réinitialisé. Contactez l\u2019assistance Zelvane avant votre prochaine échéance de check-in.",
      "Le minuteur du check-in a été réinitialisé, mais la mise à jour des paquets de vos bénéficiaires n\u2019a pas "
      "abouti. Contactez l\u2019assistance Zelvane avant votre prochaine échéance de check-in.",
      "Vos check-ins sont suspendus, car un check-in précédent n\u2019a pas pu être terminé. Le minuteur du check-in "
      "n\u2019a PAS été réinitialisé. Touchez « Restaurer le check-in » pour le réparer et faire votre check-in "
      "maintenant. Vous confirmerez avec votre mot de passe et le code que nous vous envoyons par e-mail, ou avec "
      "votre second facteur s\u2019il est activé.",
      "Restaurer le check-in",
      "Un check-in précédent depuis cet appareil est encore en cours de finalisation. Tant qu\u2019il n\u2019est pas "
      "confirmé, ne considérez pas le minuteur comme réinitialisé. Réessayez dans quelques minutes.",
      "Ce lien de confirmation de présence n\u2019est plus à jour : l\u2019état de vos check-ins a changé après son "
      "envoi. Cette tentative n\u2019a pas réinitialisé le minuteur du check-in. Ouvrez Zelvane sur un appareil "
      "autorisé pour voir votre état actuel."}},
    {"de",
     {"Zelvane konnte diesen Check-in nicht starten. Ihr Check-in-Timer wurde NICHT zurückgesetzt. Wenden Sie sich vor "
      "Ihrer nächsten Check-in-Frist an den Zelvane-Support.",
      "Dieser Check-in wurde vor dem Abschluss gestoppt und angehalten. Ihr Check-in-Timer wurde NICHT zurückgesetzt. "
      "Wenden Sie sich vor Ihrer nächsten Check-in-Frist an den Zelvane-Support.",
      "Dieser Check-in wurde unterbrochen und sein Ergebnis ist unbekannt. Gehen Sie davon aus, dass Ihr "
      "Check-in-Timer NICHT zurückgesetzt wurde. Wenden Sie sich vor Ihrer nächsten Check-in-Frist an den "
      "Zelvane-Support.",
      "Ihr Check-in-Timer wurde zurückgesetzt, aber die Aktualisierung der Pakete Ihrer Begünstigten wurde nicht "
      "abgeschlossen. Wenden Sie sich vor Ihrer nächsten Check-in-Frist an den Zelvane-Support.",
      "Ihre Check-ins sind pausiert, weil ein früherer Check-in nicht abgeschlossen werden konnte. Ihr Check-in-Timer "
      "wurde NICHT zurückgesetzt. Tippen Sie auf \u201eCheck-in wiederherstellen\u201c, um ihn zu reparieren und "
      "jetzt einzuchecken. Sie bestätigen mit Ihrem Passwort und dem Code, den wir Ihnen per E-Mail senden, oder mit "
      "Ihrem zweiten Faktor, falls er aktiviert ist.",
      "Check-in wiederherstellen",
      "Ein früherer Check-in von diesem Gerät wird noch abgeschlossen. Solange er nicht bestätigt ist, gehen Sie nicht "
      "davon aus, dass Ihr Timer zurückgesetzt wurde. Versuchen Sie es in einigen Minuten erneut.",
      "Dieser Link zur Anwesenheitsbestätigung ist veraltet: Ihr Check-in-Status hat sich nach dem Versand geändert. "
      "Dieser Versuch hat Ihren Check-in-Timer nicht zurückgesetzt. Öffnen Sie Zelvane auf einem autorisierten Gerät, "
      "um Ihren aktuellen Status zu sehen."}},
    {"es",
     {"Zelvane no pudo iniciar este check-in. Tu temporizador de check-in NO se ha reiniciado. Contacta con el soporte "
      "de Zelvane antes de tu próximo plazo de check-in.",
      "Este check-in se detuvo antes de completarse y quedó en espera. Tu temporizador de check-in NO se ha "
      "reiniciado. "
      "Contacta con el soporte de Zelvane antes de tu próximo plazo de check-in.",
      "Este check-in se interrumpió y se desconoce su resultado. Considera que tu temporizador de check-in NO se ha "
      "reiniciado. Contacta con el soporte de Zelvane antes de tu próximo plazo de check-in.",
      "Tu temporizador de check-in se reinició, pero la actualización de los paquetes de tus beneficiarios no se "
      "completó. Contacta con el soporte de Zelvane antes de tu próximo plazo de check-in.",
      "Tus check-ins están en pausa porque un check-in anterior no pudo completarse. Tu temporizador de check-in NO se "
      "ha reiniciado. Toca «Restaurar check-in» para repararlo y hacer el check-in ahora. Lo confirmarás con tu "
      "contraseña y el código que te enviamos por correo electrónico, o con tu segundo factor si está activado.",
      "Restaurar check-in",
      "Un check-in anterior desde este dispositivo todavía se está completando. Hasta que se confirme, no des por "
      "reiniciado tu temporizador. Vuelve a intentarlo en unos minutos.",
      "Este enlace de confirmación de presencia está desactualizado: el estado de tus check-ins cambió después de "
      "enviarlo. Este intento no reinició tu temporizador de check-in. Abre Zelvane en un dispositivo autorizado para "
      "ver tu estado actual."}},
    {"ar",
     {"تعذّر على Zelvane بدء تسجيل الحضور هذا. لم تتم إعادة ضبط مؤقّت تسجيل الحضور. تواصل مع دعم Zelvane قبل "
      "الموعد النهائي التالي لتسجيل الحضور.",
      "تم إيقاف تسجيل الحضور هذا قبل اكتماله ووُضع قيد الانتظار. لم تتم إعادة ضبط مؤقّت تسجيل الحضور. تواصل مع دعم "
      "Zelvane قبل الموعد النهائي التالي لتسجيل الحضور.",
      "انقطع تسجيل الحضور هذا ونتيجته غير معروفة. اعتبر أن مؤقّت تسجيل الحضور لم تتم إعادة ضبطه. تواصل مع دعم "
      "Zelvane قبل الموعد النهائي التالي لتسجيل الحضور.",
      "تمت إعادة ضبط مؤقّت تسجيل الحضور، لكن تحديث حزم المستفيدين لم يكتمل. تواصل مع دعم Zelvane قبل الموعد "
      "النهائي التالي لتسجيل الحضور.",
      "تسجيلات الحضور متوقفة مؤقتًا لأن تسجيل حضور سابقًا لم يكتمل. لم تتم إعادة ضبط مؤقّت تسجيل الحضور. اضغط على "
      "«استعادة تسجيل الحضور» لإصلاحه وتسجيل حضورك الآن. ستؤكد بكلمة المرور والرمز الذي نرسله إليك بالبريد "
      "الإلكتروني، أو بالعامل الثاني إذا كان مفعّلًا.",
      "استعادة تسجيل الحضور",
      "لا يزال تسجيل حضور سابق من هذا الجهاز قيد الإكمال. إلى أن يتم تأكيده، لا تفترض أن المؤقّت قد أُعيد ضبطه. حاول "
      "مرة أخرى بعد بضع دقائق.",
      "رابط تأكيد الحضور هذا لم يعد محدّثًا: تغيّرت حالة تسجيلات حضورك بعد إرساله. لم تُعِد هذه المحاولة ضبط مؤقّت "
      "تسجيل الحضور. افتح Zelvane على جهاز مصرّح به لرؤية حالتك الحالية."}},
    {"zh",
     {"Zelvane 无法开始此次签到。你的签到计时器未被重置。请在下一次签到截止前联系 Zelvane 支持团队。",
      "此次签到在完成前被停止，并已暂缓处理。你的签到计时器未被重置。请在下一次签到截止前联系 Zelvane 支持团队。",
      "此次签到被中断，结果未知。请视为你的签到计时器未被重置。请在下一次签到截止前联系 Zelvane 支持团队。",
      "你的签到计时器已重置，但受益人数据包的更新未完成。请在下一次签到截止前联系 Zelvane 支持团队。",
      "由于之前的一次签到未能完成，签到已暂停。你的签到计时器未被重置。点按\u201c恢复签到\u201d即可修复并立即签到。"
      "你需要使用密码和我们通过电子邮件发送的验证码确认；如已开启第二因素，则使用第二因素确认。",
      "恢复签到", "此设备上之前的一次签到仍在完成中。在确认之前，请不要认为计时器已重置。请几分钟后重试。",
      "此在线确认链接已过期：发送后你的签到状态已发生变化。此次尝试未重置你的签到计时器。请在已授权的设备上打开 "
      "Zelvane 查看当前状态。"}},
    {"ja",
     {"Zelvane はこのチェックインを開始できませんでした。チェックインのタイマーはリセットされていません。次のチェック"
      "イン期限までに Zelvane サポートにお問い合わせください。",
      "このチェックインは完了前に停止され、保留になりました。チェックインのタイマーはリセットされていません。次のチェ"
      "ックイン期限までに Zelvane サポートにお問い合わせください。",
      "このチェックインは中断され、結果は不明です。チェックインのタイマーはリセットされていないものとお考えください。"
      "次のチェックイン期限までに Zelvane サポートにお問い合わせください。",
      "チェックインのタイマーはリセットされましたが、受取人パッケージの更新は完了しませんでした。次のチェックイン期限"
      "までに Zelvane サポートにお問い合わせください。",
      "以前のチェックインを完了できなかったため、チェックインは一時停止されています。チェックインのタイマーはリセット"
      "されていません。「チェックインを復元」をタップすると、修復して今すぐチェックインできます。パスワードとメールで"
      "お送りするコード、または有効になっている場合は 2 つ目の認証要素で確認します。",
      "チェックインを復元",
      "このデバイスからの以前のチェックインがまだ完了処理中です。確認されるまでは、タイマーがリセットされたと考えない"
      "でください。数分後にもう一度お試しください。",
      "この生存確認リンクは古くなっています。送信後にチェックインの状態が変わりました。この試行ではタイマーはリセット"
      "されていません。現在の状態を確認するには、承認済みのデバイスで Zelvane を開いてください。"}},
    {"pt",
     {"O Zelvane não conseguiu iniciar este check-in. Seu temporizador de check-in NÃO foi reiniciado. Entre em "
      "contato com o suporte do Zelvane antes do seu próximo prazo de check-in.",
      "Este check-in foi interrompido antes de ser concluído e colocado em espera. Seu temporizador de check-in NÃO "
      "foi "
      "reiniciado. Entre em contato com o suporte do Zelvane antes do seu próximo prazo de check-in.",
      "Este check-in foi interrompido e o resultado é desconhecido. Considere que seu temporizador de check-in NÃO foi "
      "reiniciado. Entre em contato com o suporte do Zelvane antes do seu próximo prazo de check-in.",
      "Seu temporizador de check-in foi reiniciado, mas a atualização dos pacotes dos seus beneficiários não foi "
      "concluída. Entre em contato com o suporte do Zelvane antes do seu próximo prazo de check-in.",
      "Seus check-ins estão pausados porque um check-in anterior não pôde ser concluído. Seu temporizador de check-in "
      "NÃO foi reiniciado. Toque em \u201cRestaurar check-in\u201d para corrigir e fazer o check-in agora. Você "
      "confirmará com sua senha e o código que enviamos por e-mail, ou com seu segundo fator, se estiver ativado.",
      "Restaurar check-in",
      "Um check-in anterior deste dispositivo ainda está sendo concluído. Até que seja confirmado, não considere seu "
      "temporizador reiniciado. Tente novamente em alguns minutos.",
      "Este link de confirmação de presença está desatualizado: o status dos seus check-ins mudou depois do envio. "
      "Esta "
      "tentativa não reiniciou seu temporizador de check-in. Abra o Zelvane em um dispositivo autorizado para ver seu "
      "status atual."}},
    {"ko",
     {"Zelvane이 이 체크인을 시작하지 못했습니다. 체크인 타이머는 초기화되지 않았습니다. 다음 체크인 기한 전에 "
      "Zelvane 지원팀에 문의하세요.",
      "이 체크인은 완료되기 전에 중단되어 보류되었습니다. 체크인 타이머는 초기화되지 않았습니다. 다음 체크인 기한 "
      "전에 Zelvane 지원팀에 문의하세요.",
      "이 체크인이 중단되어 결과를 알 수 없습니다. 체크인 타이머가 초기화되지 않은 것으로 간주하세요. 다음 체크인 "
      "기한 전에 Zelvane 지원팀에 문의하세요.",
      "체크인 타이머는 초기화되었지만 수혜자 패키지 업데이트가 완료되지 않았습니다. 다음 체크인 기한 전에 Zelvane "
      "지원팀에 문의하세요.",
      "이전 체크인을 완료하지 못해 체크인이 일시 중지되었습니다. 체크인 타이머는 초기화되지 않았습니다. \u201c체크인 "
      "복원\u201d을 탭하여 복구하고 지금 체크인하세요. 비밀번호와 이메일로 보내 드리는 코드로, 또는 2단계 인증이 "
      "켜져 있으면 두 번째 인증 수단으로 확인합니다.",
      "체크인 복원",
      "이 기기에서 진행한 이전 체크인이 아직 완료되는 중입니다. 확인될 때까지 타이머가 초기화되었다고 생각하지 "
      "마세요. 몇 분 후에 다시 시도하세요.",
      "이 생존 확인 링크는 오래되었습니다. 링크를 보낸 후 체크인 상태가 바뀌었습니다. 이번 시도로 체크인 타이머가 "
      "초기화되지 않았습니다. 승인된 기기에서 Zelvane을 열어 현재 상태를 확인하세요."}},
    {"ru",
     {"Zelvane не удалось начать эту отметку. Таймер отметок НЕ был сброшен. Обратитесь в поддержку Zelvane до "
      "следующего срока отметки.",
      "Эта отметка была остановлена до завершения и приостановлена. Таймер отметок НЕ был сброшен. Обратитесь в "
      "поддержку Zelvane до следующего срока отметки.",
      "Эта отметка была прервана, и её результат неизвестен. Считайте, что таймер отметок НЕ был сброшен. Обратитесь в "
      "поддержку Zelvane до следующего срока отметки.",
      "Таймер отметок был сброшен, но обновление пакетов ваших получателей не завершилось. Обратитесь в поддержку "
      "Zelvane до следующего срока отметки.",
      "Отметки приостановлены, потому что предыдущую отметку не удалось завершить. Таймер отметок НЕ был сброшен. "
      "Нажмите «Восстановить отметку», чтобы исправить это и отметиться сейчас. Вы подтвердите действие паролем и "
      "кодом, который мы отправим вам по электронной почте, или вторым фактором, если он включён.",
      "Восстановить отметку",
      "Предыдущая отметка с этого устройства ещё завершается. Пока она не подтверждена, не считайте таймер сброшенным. "
      "Повторите попытку через несколько минут.",
      "Эта ссылка для подтверждения присутствия устарела: состояние ваших отметок изменилось после её отправки. Эта "
      "попытка не сбросила таймер отметок. Откройте Zelvane на авторизованном устройстве, чтобы увидеть текущее "
      "состояние."}},
}};

// Compares the code with each row in turn, and the first equal one wins. The match is exact: "pt"
// stops at the ninth row, while "PT" or "pt-BR" match none. The result refers to static data, so a
// caller may keep the reference.
const OutcomeCopy& copyOf(std::string_view languageCode) {
  // The loop variable has to be a reference. With a copy, `entry.copy` would belong to the loop
  // and the returned reference would dangle.
  for (const CopyOfLanguage& entry : kCopies) {
    if (entry.language == languageCode) return entry.copy;
  }
  // Reached after all eleven comparisons fail, as for "nl". Callers get no sign that the language
  // was unknown, only English text.
  return kEnglish;
}

// Passes the length explicitly because a `std::string_view` need not end in a zero byte. The cast
// is there because Qt counts in a signed type. The `QString` owns its characters, so it does not
// depend on the view afterwards.
QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Borrows the bytes without copying them. The view is valid only while `bytes` exists and is not
// modified, so the array must outlive the lookup that reads it.
std::string_view utf8Code(const QByteArray& bytes) {
  return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

// Selects the row first and the member second, so an unknown language still gets the sentence for
// the right kind: "nl" with `held` reads the English `held` text. The result never points into
// `languageCode`, which may be destroyed after the call.
std::string_view z7HeartbeatOutcomeTextUtf8(std::string_view languageCode, Z7HeartbeatOutcomeKind kind) {
  const OutcomeCopy& copy = copyOf(languageCode);
  // There is no default label, which lets a compiler with switch warnings on point out a kind that
  // was added to the enum but has no case here.
  switch (kind) {
    case Z7HeartbeatOutcomeKind::blocked:
      return copy.blocked;
    case Z7HeartbeatOutcomeKind::held:
      return copy.held;
    case Z7HeartbeatOutcomeKind::interruptedUnknown:
      return copy.interruptedUnknown;
    case Z7HeartbeatOutcomeKind::interruptedTimerReset:
      return copy.interruptedTimerReset;
    // A caller that shows this text needs the label from `z7HeartbeatRestoreActionLabelUtf8` as
    // well, asked for with the same language code, or the sentence would name a button that reads
    // differently.
    case Z7HeartbeatOutcomeKind::restoreRequired:
      return copy.restoreRequired;
    case Z7HeartbeatOutcomeKind::settling:
      return copy.settling;
    case Z7HeartbeatOutcomeKind::staleLink:
      return copy.staleLink;
  }
  // Runs only for a value that matches no case, such as a number cast to the enum. Leaving the
  // function without a return would be undefined behaviour. The text chosen says that the timer
  // was not reset and points to support, so an unknown kind does not tell the owner that the
  // check-in worked.
  return copy.blocked;
}

// Uses the same lookup and the same fallback as the outcome texts, so both come from one row: for
// "xx" the sentence and the button are both English. The label does not depend on an outcome kind,
// and it is up to the caller to show it only where a restore is offered.
std::string_view z7HeartbeatRestoreActionLabelUtf8(std::string_view languageCode) {
  return copyOf(languageCode).restoreActionLabel;
}

QString z7HeartbeatOutcomeText(const QString& languageCode, Z7HeartbeatOutcomeKind kind) {
  // Holds the encoded code in a local, since `utf8Code` only borrows its bytes. It is no longer
  // needed once the lookup returns, because the text found lies in the table.
  const QByteArray code = languageCode.toUtf8();
  return text(z7HeartbeatOutcomeTextUtf8(utf8Code(code), kind));
}

// Encodes, looks up and decodes in the same way as `z7HeartbeatOutcomeText`. A null or empty
// `QString` becomes an empty code, matches no row and gives the English label.
QString z7HeartbeatRestoreActionLabel(const QString& languageCode) {
  const QByteArray code = languageCode.toUtf8();
  return text(z7HeartbeatRestoreActionLabelUtf8(utf8Code(code)));
}

}  // namespace zelvane
