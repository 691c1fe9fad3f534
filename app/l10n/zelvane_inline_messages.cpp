// Messages whose 11 texts live in the operation itself rather than in the
// catalogue: the level-2 recovery outcomes shown by the current-recovery
// screen and the sign-in link page, and the vault's package-conflict dialog.
#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

// The only one of the four recovery texts here that asks the user to wait and try again; the other
// three send the user to support. Showing it for a final refusal would leave someone retrying
// without result.
QString ZelvaneLocalizations::level2RecoveryKycTimingPending() const {
  // Keys are bare language codes, so Chinese and Portuguese appear as "zh" and "pt" although the
  // registry tags are "zh-CN" and "pt-BR". Adjacent literals join into one text, so a fragment
  // that breaks between words must keep its trailing space, or the English text would read "hasnot
  // been changed". The Japanese text has no such spaces and breaks inside a word.
  return pick({
      {"it",
       "La tua identità è stata verificata. Stiamo ancora controllando il momento della verifica. La tua password non "
       "è stata modificata. Riprova tra qualche minuto."},
      {"en",
       "Your identity has been verified. We are still checking when the verification took place. Your password has "
       "not been changed. Please try again in a few minutes."},
      {"fr",
       "Votre identité a été vérifiée. Nous vérifions encore le moment où la vérification a eu lieu. Votre mot de "
       "passe n’a pas été modifié. Réessayez dans quelques minutes."},
      {"de",
       "Ihre Identität wurde bestätigt. Wir prüfen noch, wann die Verifizierung stattgefunden hat. Ihr Passwort wurde "
       "nicht geändert. Versuchen Sie es in ein paar Minuten erneut."},
      {"es",
       "Tu identidad ha sido verificada. Todavía estamos comprobando cuándo se realizó la verificación. Tu contraseña "
       "no se ha cambiado. Vuelve a intentarlo dentro de unos minutos."},
      {"zh", "你的身份已通过验证。我们仍在核实验证完成的时间。你的密码未被更改。请几分钟后重试。"},
      {"ar",
       "تم التحقق من هويتك. ما زلنا نتحقق من توقيت إجراء التحقق. لم تُغيَّر كلمة المرور الخاصة بك. يُرجى المحاولة مرة "
       "أخرى بعد بضع دقائق."},
      {"ja",
       "本人確認は完了しました。確認が行われた時刻を引き続き確認しています。パスワードは変更されていません。数分後にも"
       "う一度お試しください。"},
      {"pt",
       "Sua identidade foi verificada. Ainda estamos conferindo quando a verificação aconteceu. Sua senha não foi "
       "alterada. Tente novamente em alguns minutos."},
      {"ko",
       "본인 인증이 완료되었습니다. 인증이 이루어진 시점을 아직 확인하고 있습니다. 비밀번호는 변경되지 않았습니다. 몇 "
       "분 후에 다시 시도해 주세요."},
      {"ru",
       "Ваша личность подтверждена. Мы ещё проверяем, когда была пройдена проверка. Ваш пароль не изменён. Повторите "
       "попытку через несколько минут."},
  });
}

// Gives no reason for the refusal, while the two deadline texts below name theirs. The method
// takes no argument, so the caller has to choose the text that fits the outcome.
QString ZelvaneLocalizations::level2RecoveryNotAdmitted() const {
  // These sentences return word for word, in all 11 languages, at the end of
  // level2RecoveryReceivedAfterDeadline and level2RecoveryVerifiedAfterDeadline. An edit to one
  // has to be carried into the other two, or the same result will be described in different words.
  return pick({
      {"it", "Il recupero non è stato completato e la tua password non è stata modificata. Scrivi subito al supporto."},
      {"en", "Recovery was not completed and your password has not been changed. Write to support immediately."},
      {"fr",
       "La récupération n’a pas abouti et votre mot de passe n’a pas été modifié. Écrivez immédiatement au support."},
      {"de",
       "Die Wiederherstellung wurde nicht abgeschlossen und Ihr Passwort wurde nicht geändert. Schreiben Sie sofort an "
       "den Support."},
      {"es", "La recuperación no se completó y tu contraseña no se ha cambiado. Escribe de inmediato al soporte."},
      {"zh", "恢复未完成，你的密码未被更改。请立即联系支持团队。"},
      {"ar", "لم تكتمل عملية الاستعادة ولم تُغيَّر كلمة المرور الخاصة بك. راسل فريق الدعم فورًا."},
      {"ja", "復旧は完了せず、パスワードは変更されていません。すぐにサポートへご連絡ください。"},
      {"pt", "A recuperação não foi concluída e sua senha não foi alterada. Escreva para o suporte imediatamente."},
      {"ko", "복구가 완료되지 않았으며 비밀번호는 변경되지 않았습니다. 즉시 지원팀에 문의해 주세요."},
      {"ru", "Восстановление не завершено, ваш пароль не изменён. Немедленно напишите в поддержку."},
  });
}

// Covers a verification that finished in time but whose result came in late. With a deadline at
// 12:00, a check finished at 11:58 and received at 12:03 fits this text; one finished at 12:01
// fits level2RecoveryVerifiedAfterDeadline. Mixing them up would tell users that they were late
// when they were not.
QString ZelvaneLocalizations::level2RecoveryReceivedAfterDeadline() const {
  return pick({
      {"it",
       "La verifica della tua identità si è conclusa in tempo, ma ci è arrivata dopo la scadenza del tuo check-in. Il "
       "recupero non è stato completato e la tua password non è stata modificata. Scrivi subito al supporto."},
      {"en",
       "Your identity verification was completed on time, but we received the result after your check-in deadline. "
       "Recovery was not completed and your password has not been changed. Write to support immediately."},
      {"fr",
       "La vérification de votre identité s’est terminée à temps, mais nous avons reçu le résultat après l’échéance "
       "de votre check-in. La récupération n’a pas abouti et votre mot de passe n’a pas été modifié. Écrivez "
       "immédiatement au support."},
      {"de",
       "Ihre Identitätsprüfung wurde rechtzeitig abgeschlossen, aber das Ergebnis erreichte uns erst nach Ablauf "
       "Ihrer Check-in-Frist. Die Wiederherstellung wurde nicht abgeschlossen und Ihr Passwort wurde nicht geändert. "
       "Schreiben Sie sofort an den Support."},
      {"es",
       "La verificación de tu identidad se completó a tiempo, pero recibimos el resultado después del vencimiento de "
       "tu check-in. La recuperación no se completó y tu contraseña no se ha cambiado. Escribe de inmediato al "
       "soporte."},
      {"zh",
       "你的身份验证按时完成，但我们在你的签到截止时间之后才收到结果。恢复未完成，你的密码未被更改。请立即联系支持团队"
       "。"},
      {"ar",
       "اكتمل التحقق من هويتك في الوقت المحدد، لكن النتيجة وصلتنا بعد الموعد النهائي لتسجيل حضورك. لم تكتمل عملية "
       "الاستعادة ولم تُغيَّر كلمة المرور الخاصة بك. راسل فريق الدعم فورًا."},
      {"ja",
       "本人確認は期限内に完了しましたが、結果がチェックインの期限後に届きました。復旧は完了せず、パスワードは変更され"
       "ていません。すぐにサポートへご連絡ください。"},
      {"pt",
       "A verificação da sua identidade foi concluída a tempo, mas recebemos o resultado depois do prazo do seu "
       "check-in. A recuperação não foi concluída e sua senha não foi alterada. Escreva para o suporte imediatamente."},
      {"ko",
       "본인 인증은 제때 완료되었지만, 결과는 체크인 기한이 지난 뒤에 도착했습니다. 복구가 완료되지 않았으며 "
       "비밀번호는 변경되지 않았습니다. 즉시 지원팀에 문의해 주세요."},
      {"ru",
       "Проверка вашей личности завершилась вовремя, но результат пришёл к нам после срока вашей отметки. "
       "Восстановление не завершено, ваш пароль не изменён. Немедленно напишите в поддержку."},
  });
}

// Here the verification itself ended past the deadline, so the text says nothing about when the
// result arrived. Each language keeps the term that level2RecoveryReceivedAfterDeadline uses for
// the deadline, such as "Check-in-Frist" in German.
QString ZelvaneLocalizations::level2RecoveryVerifiedAfterDeadline() const {
  return pick({
      {"it",
       "La verifica della tua identità si è conclusa dopo la scadenza del tuo check-in. Il recupero non è stato "
       "completato e la tua password non è stata modificata. Scrivi subito al supporto."},
      {"en",
       "Your identity verification was completed after your check-in deadline. Recovery was not completed and your "
       "password has not been changed. Write to support immediately."},
      {"fr",
       "La vérification de votre identité s’est terminée après l’échéance de votre check-in. La récupération n’a pas "
       "abouti et votre mot de passe n’a pas été modifié. Écrivez immédiatement au support."},
      {"de",
       "Ihre Identitätsprüfung wurde erst nach Ablauf Ihrer Check-in-Frist abgeschlossen. Die Wiederherstellung wurde "
       "nicht abgeschlossen und Ihr Passwort wurde nicht geändert. Schreiben Sie sofort an den Support."},
      {"es",
       "La verificación de tu identidad se completó después del vencimiento de tu check-in. La recuperación no se "
       "completó y tu contraseña no se ha cambiado. Escribe de inmediato al soporte."},
      {"zh", "你的身份验证在签到截止时间之后才完成。恢复未完成，你的密码未被更改。请立即联系支持团队。"},
      {"ar",
       "اكتمل التحقق من هويتك بعد الموعد النهائي لتسجيل حضورك. لم تكتمل عملية الاستعادة ولم تُغيَّر كلمة المرور "
       "الخاصة بك. راسل فريق الدعم فورًا."},
      {"ja",
       "本人確認がチェックインの期限後に完了しました。復旧は完了せず、パスワードは変更されていません。すぐにサポートへ"
       "ご連絡ください。"},
      {"pt",
       "A verificação da sua identidade foi concluída depois do prazo do seu check-in. A recuperação não foi "
       "concluída e sua senha não foi alterada. Escreva para o suporte imediatamente."},
      {"ko",
       "본인 인증이 체크인 기한이 지난 뒤에 완료되었습니다. 복구가 완료되지 않았으며 비밀번호는 변경되지 않았습니다. "
       "즉시 지원팀에 문의해 주세요."},
      {"ru",
       "Проверка вашей личности завершилась после срока вашей отметки. Восстановление не завершено, ваш пароль не "
       "изменён. Немедленно напишите в поддержку."},
  });
}

// Only a short heading without a full stop: it takes no version or draft, which
// packageConflictReviewBody puts into its own text.
QString ZelvaneLocalizations::packageConflictReviewTitle() const {
  return pick({
      {"it", "Rivedi il conflitto"},
      {"en", "Review the conflict"},
      {"fr", "Examiner le conflit"},
      {"de", "Konflikt prüfen"},
      {"es", "Revisa el conflicto"},
      {"zh", "查看冲突"},
      {"ar", "مراجعة التعارض"},
      {"ja", "競合を確認"},
      {"pt", "Revise o conflito"},
      {"ko", "충돌 검토"},
      {"ru", "Проверьте конфликт"},
  });
}

// Worded as a value with no full stop, so it reads well below the server label: "Server version:",
// then "No current server version". packageConflictReviewBody doesn't call this method itself.
QString ZelvaneLocalizations::packageConflictAbsent() const {
  return pick({
      {"it", "Nessuna versione attiva sul server"},
      {"en", "No current server version"},
      {"fr", "Aucune version actuelle sur le serveur"},
      {"de", "Keine aktuelle Serverversion"},
      {"es", "No hay una versión actual en el servidor"},
      {"zh", "服务器上没有当前版本"},
      {"ar", "لا توجد نسخة حالية على الخادم"},
      {"ja", "サーバーに現在のバージョンはありません"},
      {"pt", "Nenhuma versão atual no servidor"},
      {"ko", "서버에 현재 버전이 없습니다"},
      {"ru", "На сервере нет текущей версии"},
  });
}

// Names one action with two steps, review and then save, in the order that the closing sentences
// of packageConflictReviewBody describe. The method only returns the words and neither opens nor
// stores a draft.
QString ZelvaneLocalizations::packageConflictEditDraft() const {
  return pick({
      {"it", "Rivedi e salva la bozza locale"},
      {"en", "Review and save the local draft"},
      {"fr", "Examiner et enregistrer le brouillon local"},
      {"de", "Lokalen Entwurf prüfen und speichern"},
      {"es", "Revisa y guarda el borrador local"},
      {"zh", "查看并保存本地草稿"},
      {"ar", "راجِع المسودة المحلية واحفظها"},
      {"ja", "ローカルの下書きを確認して保存"},
      {"pt", "Revise e salve o rascunho local"},
      {"ko", "로컬 초안 검토 및 저장"},
      {"ru", "Проверьте и сохраните локальный черновик"},
  });
}

// Builds the body from three translated pieces with the two arguments between them. In English,
// "A" and "B" give "Server version:", a line break, "A", a blank line, then "Local draft: B.
// Review the draft in the editor." and the rest. Both arguments go in unchanged, and an empty one
// leaves its place empty, so wording for an absent server version has to come from the caller.
QString ZelvaneLocalizations::packageConflictReviewBody(const QString& serverVersion, const QString& localDraft) const {
  // No trailing space is needed, because a line break follows the label. The French text has a
  // no-break space before the colon, so that the colon can't wrap onto a line of its own.
  const QString serverLabel = pick({
      {"it", "Versione server:"},
      {"en", "Server version:"},
      {"fr", "Version du serveur\u00a0:"},
      {"de", "Serverversion:"},
      {"es", "Versión del servidor:"},
      {"zh", "服务器版本："},
      {"ar", "نسخة الخادم:"},
      {"ja", "サーバーのバージョン："},
      {"pt", "Versão do servidor:"},
      {"ko", "서버 버전:"},
      {"ru", "Версия на сервере:"},
  });
  // Unlike the server label, this one shares its line with the value, so nine texts end in a
  // space. Chinese and Japanese do without it because their full-width colon brings its own gap.
  // Trimming the texts would give "Local draft:B".
  const QString draftLabel = pick({
      {"it", "Bozza locale: "},
      {"en", "Local draft: "},
      {"fr", "Brouillon local\u00a0: "},
      {"de", "Lokaler Entwurf: "},
      {"es", "Borrador local: "},
      {"zh", "本地草稿："},
      {"ar", "المسودة المحلية: "},
      {"ja", "ローカルの下書き："},
      {"pt", "Rascunho local: "},
      {"ko", "로컬 초안: "},
      {"ru", "Локальный черновик: "},
  });
  // Each text opens with a full stop, since it ends the line that localDraft stands on. A draft
  // passed as "B" gives "B. Review", while "B." gives two stops. The words "this server version"
  // point back to the first block, so the two belong in one message.
  const QString closing = pick({
      {"it",
       ". Rivedi la bozza nell’editor. Salvandola creerai una nuova operazione basata su questa versione server. Le "
       "operazioni e le bozze precedenti restano recuperabili."},
      {"en",
       ". Review the draft in the editor. Saving creates a new operation based on this server version. Previous "
       "operations and drafts remain recoverable."},
      {"fr",
       ". Examinez le brouillon dans l’éditeur. L’enregistrer crée une nouvelle opération fondée sur cette version du "
       "serveur. Les opérations et brouillons précédents restent récupérables."},
      {"de",
       ". Prüfen Sie den Entwurf im Editor. Beim Speichern entsteht ein neuer Vorgang auf Grundlage dieser "
       "Serverversion. Frühere Vorgänge und Entwürfe bleiben wiederherstellbar."},
      {"es",
       ". Revisa el borrador en el editor. Al guardarlo se crea una nueva operación basada en esta versión del "
       "servidor. Las operaciones y los borradores anteriores siguen siendo recuperables."},
      {"zh", "。请在编辑器中查看草稿。保存后将基于此服务器版本创建一项新操作。之前的操作和草稿仍可恢复。"},
      {"ar",
       ". راجِع المسودة في المحرر. يؤدي حفظها إلى إنشاء عملية جديدة مبنية على نسخة الخادم هذه. تبقى العمليات "
       "والمسودات السابقة قابلة للاسترداد."},
      {"ja",
       "。エディターで下書きを確認してください。保存すると、このサーバーのバージョンに基づく新しい操作が作成されます。"
       "以前の操作と下書きは引き続き復元できます。"},
      {"pt",
       ". Revise o rascunho no editor. Ao salvá-lo, você cria uma nova operação baseada nesta versão do servidor. As "
       "operações e os rascunhos anteriores continuam recuperáveis."},
      {"ko",
       ". 편집기에서 초안을 검토하세요. 저장하면 이 서버 버전을 기반으로 새 작업이 만들어집니다. 이전 작업과 초안은 "
       "계속 복구할 수 있습니다."},
      {"ru",
       ". Проверьте черновик в редакторе. При сохранении будет создана новая операция на основе этой версии с "
       "сервера. Прежние операции и черновики по-прежнему можно восстановить."},
  });
  // The chain starts with a QString, so each plus joins text and the single character becomes a
  // line break. Joining needs no numbered placeholders, so a "%1" inside a version or draft stays
  // as typed. The closing has to come last because of its leading full stop.
  return serverLabel + u'\n' + serverVersion + QStringLiteral("\n\n") + draftLabel + localDraft + closing;
}

}  // namespace zelvane
