/*
 * Serves the fourteen texts of the recovery link page from a constant table, one row for each of
 * eleven languages. A lookup turns the locale into a row and the key into a column, so the
 * position of a literal is its only label. The language list and the choice of the row come from
 * the shared recovery copy code, which means this table has to follow the order kept there. There
 * is no mutable state, so the functions can be called in any order. The views handed out refer to
 * string literals and stay valid for the whole run.
 */
#include "app/recovery/recovery_public_link_copy.h"

#include <string>

#include "app/recovery/current_recovery_copy.h"

namespace zelvane {
namespace {

using CopyRow = std::array<std::string_view, kRecoveryPublicLinkCopyKeyCount>;

// One row per language, in the order of recoveryPublicLinkCopyLanguages();
// each row in the order of RecoveryPublicLinkCopyKey.
constexpr std::array<CopyRow, 11> kCopy = {{
    // en
    {{
        "Confirm recovery",
        "Start recovery verification",
        "Recovery cancelled",
        "Identity verification started",
        "We are verifying the secure link from your email.",
        "We recorded that you are active and cancelled the recovery request. No vault was released, deleted, or "
        "re-encrypted.",
        "The identity check is ready. Open the provider to continue.",
        "Open identity verification",
        "Try again",
        "We could not use this link. Open the latest email link or try again.",
        "We could not open the verification provider.",
        "This recovery is already verified. Continue on the device where you started it.",
        "An attempt already exists for this recovery. Check its status in the recovery or identity-verification "
        "process you started.",
        "This recovery has reached its final stage and can no longer be cancelled. The attempt will end when it is "
        "completed or expires.",
    }},
    // it
    {{
        "Conferma il recupero",
        "Avvia la verifica del recupero",
        "Recupero annullato",
        "Verifica dell’identità avviata",
        "Stiamo verificando il link sicuro della tua email.",
        "Abbiamo registrato che sei attivo e annullato la richiesta di recupero. Nessuna cassaforte è stata "
        "rilasciata, eliminata o cifrata di nuovo.",
        "Il controllo dell’identità è pronto. Apri il fornitore per continuare.",
        "Apri la verifica dell’identità",
        "Riprova",
        "Non è stato possibile usare questo link. Apri il link dell’email più recente o riprova.",
        "Non è stato possibile aprire il fornitore della verifica.",
        "Questo recupero è già verificato. Continua sul dispositivo da cui l’hai avviato.",
        "Esiste già un tentativo per questo recupero. Controllane lo stato nel processo di recupero o di verifica "
        "dell’identità che hai avviato.",
        "Questo recupero è arrivato alla fase finale e non può più essere annullato. Il tentativo terminerà quando "
        "sarà completato o scadrà.",
    }},
    // fr
    {{
        "Confirmer la récupération",
        "Lancer la vérification de la récupération",
        "Récupération annulée",
        "Vérification d’identité lancée",
        "Nous vérifions le lien sécurisé de votre e-mail.",
        "Nous avons enregistré que vous êtes actif et annulé la demande de récupération. Aucun coffre n’a été "
        "libéré, supprimé ni rechiffré.",
        "La vérification d’identité est prête. Ouvrez le prestataire pour continuer.",
        "Ouvrir la vérification d’identité",
        "Réessayer",
        "Nous n’avons pas pu utiliser ce lien. Ouvrez le lien de l’e-mail le plus récent ou réessayez.",
        "Nous n’avons pas pu ouvrir le prestataire de vérification.",
        "Cette récupération est déjà vérifiée. Continuez sur l’appareil où vous l’avez commencée.",
        "Une tentative existe déjà pour cette récupération. Consultez son état dans le processus de récupération ou "
        "de vérification d’identité que vous avez lancé.",
        "Cette récupération a atteint sa dernière étape et ne peut plus être annulée. La tentative prendra fin "
        "lorsqu’elle sera terminée ou expirera.",
    }},
    // de
    {{
        "Wiederherstellung bestätigen",
        "Verifizierung der Wiederherstellung starten",
        "Wiederherstellung abgebrochen",
        "Identitätsprüfung gestartet",
        "Wir prüfen den sicheren Link aus Ihrer E-Mail.",
        "Wir haben vermerkt, dass Sie aktiv sind, und die Wiederherstellungsanfrage abgebrochen. Kein Tresor wurde "
        "freigegeben, gelöscht oder neu verschlüsselt.",
        "Die Identitätsprüfung ist bereit. Öffnen Sie den Anbieter, um fortzufahren.",
        "Identitätsprüfung öffnen",
        "Erneut versuchen",
        "Dieser Link konnte nicht verwendet werden. Öffnen Sie den Link aus der neuesten E-Mail oder versuchen Sie "
        "es erneut.",
        "Der Anbieter der Prüfung konnte nicht geöffnet werden.",
        "Diese Wiederherstellung ist bereits verifiziert. Fahren Sie auf dem Gerät fort, auf dem Sie sie begonnen "
        "haben.",
        "Für diese Wiederherstellung gibt es bereits einen Versuch. Prüfen Sie seinen Status im Wiederherstellungs- "
        "oder Identitätsprüfungsvorgang, den Sie begonnen haben.",
        "Diese Wiederherstellung hat ihre letzte Phase erreicht und kann nicht mehr abgebrochen werden. Der Versuch "
        "endet, wenn er abgeschlossen ist oder abläuft.",
    }},
    // es
    {{
        "Confirmar la recuperación",
        "Iniciar la verificación de la recuperación",
        "Recuperación cancelada",
        "Verificación de identidad iniciada",
        "Estamos verificando el enlace seguro de tu correo.",
        "Hemos registrado que sigues activo y hemos cancelado la solicitud de recuperación. Ninguna bóveda se ha "
        "liberado, eliminado ni vuelto a cifrar.",
        "La comprobación de identidad está lista. Abre el proveedor para continuar.",
        "Abrir la verificación de identidad",
        "Intentar de nuevo",
        "No pudimos usar este enlace. Abre el enlace del correo más reciente o inténtalo de nuevo.",
        "No pudimos abrir el proveedor de verificación.",
        "Esta recuperación ya está verificada. Continúa en el dispositivo donde la iniciaste.",
        "Ya existe un intento para esta recuperación. Consulta su estado en el proceso de recuperación o de "
        "verificación de identidad que iniciaste.",
        "Esta recuperación ha llegado a su fase final y ya no se puede cancelar. El intento terminará cuando se "
        "complete o caduque.",
    }},
    // pt
    {{
        "Confirmar a recuperação",
        "Iniciar a verificação da recuperação",
        "Recuperação cancelada",
        "Verificação de identidade iniciada",
        "Estamos verificando o link seguro do seu e-mail.",
        "Registramos que você está ativo e cancelamos o pedido de recuperação. Nenhum cofre foi liberado, excluído "
        "ou criptografado novamente.",
        "A verificação de identidade está pronta. Abra o provedor para continuar.",
        "Abrir a verificação de identidade",
        "Tentar novamente",
        "Não foi possível usar este link. Abra o link do e-mail mais recente ou tente novamente.",
        "Não foi possível abrir o provedor de verificação.",
        "Esta recuperação já está verificada. Continue no dispositivo em que você a iniciou.",
        "Já existe uma tentativa para esta recuperação. Verifique o status dela no processo de recuperação ou de "
        "verificação de identidade que você iniciou.",
        "Esta recuperação chegou à etapa final e não pode mais ser cancelada. A tentativa terminará quando for "
        "concluída ou expirar.",
    }},
    // ja
    {{
        "復旧を確認",
        "復旧の本人確認を開始",
        "復旧を取り消しました",
        "本人確認を開始しました",
        "メールの安全なリンクを確認しています。",
        "あなたが利用中であることを記録し、復旧リクエストを取り消しました。保管庫の開示、削除、再暗号化は行われていませ"
        "ん。",
        "本人確認の準備ができました。続けるには確認サービスを開いてください。",
        "本人確認を開く",
        "もう一度試す",
        "このリンクは使用できませんでした。最新のメールのリンクを開くか、もう一度お試しください。",
        "確認サービスを開けませんでした。",
        "この復旧はすでに確認済みです。開始したデバイスで続けてください。",
        "この復旧にはすでに試行があります。開始した復旧または本人確認の手続きで状況を確認してください。",
        "この復旧は最終段階に達しており、取り消すことはできません。試行は完了するか期限切れになると終了します。",
    }},
    // ko
    {{
        "복구 확인",
        "복구 본인 확인 시작",
        "복구가 취소되었습니다",
        "본인 확인이 시작되었습니다",
        "이메일의 보안 링크를 확인하고 있습니다.",
        "사용 중임을 기록하고 복구 요청을 취소했습니다. 금고는 공개, 삭제 또는 재암호화되지 않았습니다.",
        "본인 확인이 준비되었습니다. 계속하려면 확인 제공업체를 여세요.",
        "본인 확인 열기",
        "다시 시도",
        "이 링크를 사용할 수 없습니다. 최신 이메일의 링크를 열거나 다시 시도하세요.",
        "확인 제공업체를 열 수 없습니다.",
        "이 복구는 이미 확인되었습니다. 복구를 시작한 기기에서 계속하세요.",
        "이 복구에 대한 시도가 이미 있습니다. 시작한 복구 또는 본인 확인 절차에서 상태를 확인하세요.",
        "이 복구는 마지막 단계에 이르러 더 이상 취소할 수 없습니다. 시도는 완료되거나 만료되면 끝납니다.",
    }},
    // ru
    {{
        "Подтвердите восстановление",
        "Начать проверку для восстановления",
        "Восстановление отменено",
        "Проверка личности начата",
        "Мы проверяем защищённую ссылку из вашего письма.",
        "Мы отметили, что вы активны, и отменили запрос на восстановление. Ни одно хранилище не было раскрыто, "
        "удалено или зашифровано заново.",
        "Проверка личности готова. Откройте сервис проверки, чтобы продолжить.",
        "Открыть проверку личности",
        "Повторить",
        "Не удалось использовать эту ссылку. Откройте ссылку из последнего письма или повторите попытку.",
        "Не удалось открыть сервис проверки.",
        "Это восстановление уже подтверждено. Продолжите на устройстве, где вы его начали.",
        "Для этого восстановления уже есть попытка. Проверьте её статус в процессе восстановления или проверки "
        "личности, который вы начали.",
        "Это восстановление достигло последнего этапа и больше не может быть отменено. Попытка завершится, когда "
        "будет выполнена или истечёт.",
    }},
    // ar
    {{
        "تأكيد الاسترداد",
        "بدء التحقق من الاسترداد",
        "تم إلغاء الاسترداد",
        "بدأ التحقق من الهوية",
        "نتحقق من الرابط الآمن الوارد في بريدك الإلكتروني.",
        "سجّلنا أنك نشط وألغينا طلب الاسترداد. لم يُفرج عن أي خزنة ولم تُحذف أو يُعاد تشفيرها.",
        "التحقق من الهوية جاهز. افتح مزوّد الخدمة للمتابعة.",
        "فتح التحقق من الهوية",
        "حاول مرة أخرى",
        "تعذّر علينا استخدام هذا الرابط. افتح رابط أحدث رسالة بريد إلكتروني أو حاول مرة أخرى.",
        "تعذّر علينا فتح مزوّد التحقق.",
        "تم التحقق من هذا الاسترداد بالفعل. تابع على الجهاز الذي بدأته عليه.",
        "توجد محاولة بالفعل لهذا الاسترداد. تحقّق من حالتها في عملية الاسترداد أو التحقق من الهوية التي بدأتها.",
        "وصل هذا الاسترداد إلى مرحلته الأخيرة ولم يعد من الممكن إلغاؤه. ستنتهي المحاولة عند اكتمالها أو انتهاء "
        "صلاحيتها.",
    }},
    // zh
    {{
        "确认恢复",
        "开始恢复验证",
        "恢复已取消",
        "身份验证已开始",
        "我们正在验证你邮件中的安全链接。",
        "我们已记录你仍在使用，并取消了恢复请求。没有任何保险库被释放、删除或重新加密。",
        "身份核验已就绪。请打开验证服务商以继续。",
        "打开身份验证",
        "重试",
        "无法使用此链接。请打开最新邮件中的链接或重试。",
        "无法打开验证服务商。",
        "此恢复已通过验证。请在你开始恢复的设备上继续。",
        "此恢复已有一次尝试。请在你开始的恢复或身份验证流程中查看其状态。",
        "此恢复已进入最后阶段，无法再取消。该尝试将在完成或过期时结束。",
    }},
}};

// Names are found by position, like the texts above: entry 0 is continueTitle, entry 8 is retry
// and entry 13 is tailInProgress. A new key needs its name here, a larger
// kRecoveryPublicLinkCopyKeyCount and a text at the same position in each row of kCopy. A
// std::array with too many initializers does not compile, but one with too few does, and its last
// entries become empty views. A lost comma has the same effect, because adjacent literals are
// joined: whatever follows moves up one place and the last entry is empty.
constexpr std::array<std::string_view, kRecoveryPublicLinkCopyKeyCount> kKeyNames = {
    "continueTitle", "claimTitle",       "continueDoneTitle", "claimDoneTitle",
    "workingBody",   "continueDoneBody", "claimDoneBody",     "open",
    "retry",         "linkFailure",      "launcherFailure",   "alreadyApproved",
    "attemptUsed",   "tailInProgress",
};

}  // namespace

// The name is the same in all languages; the tests use it to say which text failed. It is kept by
// hand, since enumerators carry no name at run time, so renaming an enumerator leaves the old
// string in place until kKeyNames is edited too. The caller may keep the returned view without a
// copy and has nothing to free.
std::string_view recoveryPublicLinkCopyKeyName(RecoveryPublicLinkCopyKey key) {
  // The enum has no explicit values, so its enumerators count up from 0 and the cast gives the
  // array index: launcherFailure is 10. A scoped enum does not convert to an integer by itself,
  // hence the cast. A value forced into the enum, such as 14, passes the cast, and at() then
  // throws std::out_of_range instead of reading past the array.
  return kKeyNames.at(static_cast<std::size_t>(key));
}

// Hands on the shared list by reference, so there is no second list here that could drift from it.
// The position of a code in the list has to be its row in kCopy: Italian is second in both,
// Chinese last in both. The compiler checks only the size of eleven, not the order, so a
// reordering of the list has to be matched by the rows. A twelfth language changes the array type,
// and with it this signature, its declaration and the size of kCopy.
const std::array<std::string_view, 11>& recoveryPublicLinkCopyLanguages() { return currentRecoveryCopyLanguages(); }

// Works in two steps: the locale picks the language row, then the key picks the text in it. For
// "pt_BR" the row is 5, Portuguese, and for retry the column is 8, which gives "Tentar novamente";
// "nl" has no row of its own and ends in row 0 with "Try again". An unknown language is therefore
// not an error, and the result does not tell it from English. The fallback is for the whole row,
// not for single texts: an empty entry in a translated row would be returned as it stands.
std::string_view recoveryPublicLinkCopy(std::string_view locale, RecoveryPublicLinkCopyKey key) {
  // The two index steps are checked differently. operator[] on kCopy does not test its index, so
  // this line relies on recoveryCopyLanguageRow() giving 0 to 10 for whatever locale it gets. at()
  // on the row does test, and a key value outside 0 to 13 throws std::out_of_range. The result is
  // just a pointer and a length, so no text is copied.
  return kCopy[recoveryCopyLanguageRow(locale)].at(static_cast<std::size_t>(key));
}

}  // namespace zelvane
