/*
 * Turns the outcome of a save, or the stage at which it failed, into a sentence in the user's
 * language. Both public functions share one path: a stage name is first mapped to an
 * AssetFormText, textsOf picks that text's set of translations, and byLocale takes the one for the
 * language code. Some texts are full messages that stand alone; others say "it" and need a
 * sentence about the asset before them.
 */
#include "app/vault/form/asset_form_texts.h"

#include "app/records/vault_asset_catalog_texts.h"

namespace zelvane {
namespace {

// Hands out one set of eleven translations by reference; the sets are function-local statics, so
// the reference stays valid after the return. Designated initialisers must follow the order in
// which the struct declares its fields, and a field left out is simply default-initialised, so a
// new text has to be checked for all eleven. Adjacent literals join with nothing between them: the
// space has to stand inside a piece, as in "versuchen Sie es " followed by "noch einmal."
const LocalizedCatalogText& textsOf(AssetFormText text) {
  // Used for the stage "resolve-device-session". It sends the user to sign in again, so it fits
  // only failures that a new sign-in can cure, not a missing key.
  static const LocalizedCatalogText kDeviceSession{
      .ar = "جلسة الجهاز غير متاحة: سجّل الدخول مرة أخرى على هذا الجهاز وأعد المحاولة.",
      .de =
          "Die Gerätesitzung ist nicht verfügbar: Melden Sie sich auf diesem Gerät erneut an und versuchen Sie es "
          "noch einmal.",
      .en = "The device session is unavailable: sign in again on this device and retry.",
      .es =
          "La sesión del dispositivo no está disponible: vuelve a iniciar sesión en este dispositivo e inténtalo de "
          "nuevo.",
      .fr = "La session de l’appareil n’est pas disponible : reconnectez-vous sur cet appareil et réessayez.",
      .it = "La sessione del dispositivo non è disponibile: accedi di nuovo su questo dispositivo e riprova.",
      .ja = "デバイスのセッションを利用できません。このデバイスでもう一度サインインして、やり直してください。",
      .ko = "기기 세션을 사용할 수 없습니다. 이 기기에서 다시 로그인한 뒤 다시 시도하세요.",
      .pt = "A sessão do dispositivo não está disponível: entre novamente neste dispositivo e tente de novo.",
      .ru = "Сеанс устройства недоступен: войдите снова на этом устройстве и повторите попытку.",
      .zh = "设备会话不可用：请在此设备上重新登录后重试。",
  };
  // Used for the stage "read-existing-key": the cure named is to unlock or restore the vault, with
  // no word of creating a key, which kKeyUnreadable covers. The Japanese text is split right
  // before its full stop without a space, since one would show in the message.
  static const LocalizedCatalogText kKeyUnavailable{
      .ar = "مفتاح الخزنة المحلي غير متاح: افتح الخزنة أو أعد تهيئتها على هذا الجهاز وحاول مجددًا.",
      .de =
          "Der lokale Tresorschlüssel ist nicht verfügbar: Entsperren oder wiederherstellen Sie den Tresor auf "
          "diesem Gerät und versuchen Sie es erneut.",
      .en = "Local vault key is unavailable: unlock or rehydrate the vault on this device and try again.",
      .es =
          "La clave local de la bóveda no está disponible: desbloquea o restaura la bóveda en este dispositivo e "
          "inténtalo de nuevo.",
      .fr =
          "La clé locale du coffre n’est pas disponible : déverrouillez ou restaurez le coffre sur cet appareil et "
          "réessayez.",
      .it =
          "La chiave locale della cassaforte non è disponibile: sblocca o ripristina la cassaforte su questo "
          "dispositivo e riprova.",
      .ja =
          "ローカルの保管庫キーを利用できません。このデバイスで保管庫のロックを解除するか復元して、やり直してください"
          "。",
      .ko = "로컬 금고 키를 사용할 수 없습니다. 이 기기에서 금고를 잠금 해제하거나 복원한 뒤 다시 시도하세요.",
      .pt =
          "A chave local do cofre não está disponível: desbloqueie ou restaure o cofre neste dispositivo e tente "
          "novamente.",
      .ru =
          "Локальный ключ хранилища недоступен: разблокируйте или восстановите хранилище на этом устройстве и "
          "повторите попытку.",
      .zh = "本地保险库密钥不可用：请在此设备上解锁或恢复保险库后重试。",
  };
  // Used for the stage "read-or-create-key". Either half of that step may have failed, so the text
  // names both reading and creating, and points at the device's protected storage rather than at
  // unlocking the vault.
  static const LocalizedCatalogText kKeyUnreadable{
      .ar = "تعذّرت قراءة مفتاح الخزنة المحلي أو إنشاؤه. تحقّق من التخزين المحمي للجهاز وحاول مجددًا.",
      .de =
          "Der lokale Tresorschlüssel konnte nicht gelesen oder erstellt werden. Prüfen Sie den geschützten "
          "Gerätespeicher und versuchen Sie es erneut.",
      .en = "Unable to read or create the local vault key. Check protected device storage and try again.",
      .es =
          "No se pudo leer ni crear la clave local de la bóveda. Revisa el almacenamiento protegido del dispositivo "
          "e inténtalo de nuevo.",
      .fr =
          "Impossible de lire ou de créer la clé locale du coffre. Vérifiez le stockage protégé de l’appareil et "
          "réessayez.",
      .it =
          "Impossibile leggere o creare la chiave locale della cassaforte. Controlla l’archivio protetto del "
          "dispositivo e riprova.",
      .ja =
          "ローカルの保管庫キーを読み取るか作成できませんでした。デバイスの保護ストレージを確認して、やり直してください"
          "。",
      .ko = "로컬 금고 키를 읽거나 만들 수 없습니다. 기기의 보호된 저장소를 확인한 뒤 다시 시도하세요.",
      .pt =
          "Não foi possível ler nem criar a chave local do cofre. Verifique o armazenamento protegido do "
          "dispositivo e tente novamente.",
      .ru =
          "Не удалось прочитать или создать локальный ключ хранилища. Проверьте защищённое хранилище устройства и "
          "повторите попытку.",
      .zh = "无法读取或创建本地保险库密钥。请检查设备的受保护存储后重试。",
  };
  // Says that encryption succeeded and only saving on this device failed, so it must not be used
  // for a failure before or during encryption; kEncryptionFailed covers that.
  static const LocalizedCatalogText kDraftNotSaved{
      .ar = "تم تشفير بياناتك لكن تعذّر حفظها على هذا الجهاز. تحقّق من المساحة الفارغة وحاول مجددًا.",
      .de =
          "Ihre Daten wurden verschlüsselt, konnten aber nicht auf diesem Gerät gespeichert werden. Prüfen Sie den "
          "freien Speicherplatz und versuchen Sie es erneut.",
      .en = "Your data was encrypted but could not be saved on this device. Check its free space and try again.",
      .es =
          "Tus datos se cifraron, pero no se pudieron guardar en este dispositivo. Revisa su espacio libre e "
          "inténtalo de nuevo.",
      .fr =
          "Vos données ont été chiffrées mais n’ont pas pu être enregistrées sur cet appareil. Vérifiez son espace "
          "libre et réessayez.",
      .it =
          "I tuoi dati sono stati cifrati ma non è stato possibile salvarli su questo dispositivo. Controlla lo "
          "spazio libero e riprova.",
      .ja = "データは暗号化されましたが、このデバイスに保存できませんでした。空き容量を確認して、やり直してください。",
      .ko = "데이터는 암호화되었지만 이 기기에 저장할 수 없습니다. 여유 공간을 확인한 뒤 다시 시도하세요.",
      .pt =
          "Seus dados foram criptografados, mas não puderam ser salvos neste dispositivo. Verifique o espaço livre "
          "e tente novamente.",
      .ru =
          "Ваши данные зашифрованы, но их не удалось сохранить на этом устройстве. Проверьте свободное место и "
          "повторите попытку.",
      .zh = "您的数据已加密，但无法保存在此设备上。请检查可用空间后重试。",
  };
  // Also the fallback for stage names without a text of their own and for enum values the switch
  // does not list, so the wording has to stay general and name no precise cause.
  static const LocalizedCatalogText kEncryptionFailed{
      .ar = "تعذّر تشفير بياناتك على هذا الجهاز. تحقّق من هذا الجهاز وحاول مجددًا.",
      .de =
          "Ihre Daten konnten auf diesem Gerät nicht verschlüsselt werden. Prüfen Sie dieses Gerät und versuchen "
          "Sie es erneut.",
      .en = "Could not encrypt your data on this device. Check this device and try again.",
      .es = "No se pudieron cifrar tus datos en este dispositivo. Revisa este dispositivo e inténtalo de nuevo.",
      .fr = "Impossible de chiffrer vos données sur cet appareil. Vérifiez cet appareil et réessayez.",
      .it = "Impossibile cifrare i tuoi dati su questo dispositivo. Controlla questo dispositivo e riprova.",
      .ja = "このデバイスでデータを暗号化できませんでした。このデバイスを確認して、やり直してください。",
      .ko = "이 기기에서 데이터를 암호화할 수 없습니다. 이 기기를 확인한 뒤 다시 시도하세요.",
      .pt =
          "Não foi possível criptografar seus dados neste dispositivo. Verifique este dispositivo e tente "
          "novamente.",
      .ru = "Не удалось зашифровать ваши данные на этом устройстве. Проверьте это устройство и повторите попытку.",
      .zh = "无法在此设备上加密您的数据。请检查此设备后重试。",
  };
  // Gives two different times, and a translation must keep both: the owner's devices have the
  // asset now, beneficiaries only from the next sealing. Without the second half it would promise
  // them access too early.
  static const LocalizedCatalogText kAssetSaved{
      .ar = "تم حفظ الأصل. متاح على جميع أجهزتك؛ وللمستفيدين بدءًا من الختم التالي.",
      .de =
          "Vermögenswert gespeichert. Auf allen Ihren Geräten verfügbar; für Begünstigte ab der nächsten "
          "Versiegelung.",
      .en = "Asset saved. Available on all your devices; for beneficiaries from the next sealing.",
      .es = "Activo guardado. Disponible en todos tus dispositivos; para los beneficiarios, desde el próximo sellado.",
      .fr = "Actif enregistré. Disponible sur tous vos appareils ; pour les bénéficiaires dès le prochain scellement.",
      .it = "Asset salvato. Disponibile su tutti i tuoi dispositivi; per i beneficiari dal prossimo sigillo.",
      .ja = "資産を保存しました。すべてのデバイスで利用できます。受取人には次回の封印から利用可能になります。",
      .ko = "자산이 저장되었습니다. 모든 기기에서 사용할 수 있으며, 수혜자에게는 다음 봉인부터 제공됩니다.",
      .pt =
          "Ativo salvo. Disponível em todos os seus dispositivos; para os beneficiários a partir da próxima "
          "selagem.",
      .ru = "Актив сохранён. Доступен на всех ваших устройствах; для получателей — со следующего запечатывания.",
      .zh = "资产已保存。可在您的所有设备上使用；受益人将在下次封存后可用。",
  };
  // Stands alone and says first that the asset is saved; a user told only of the missing
  // assignment might save it a second time. kSuffixFailed tells the same outcome after another
  // sentence. The tab name in each language should be the one the tab itself shows.
  static const LocalizedCatalogText kSavedNotAssigned{
      .ar = "تم حفظ الأصل لكن لم يُسنَد: أسنده من تبويب المستفيدين.",
      .de = "Vermögenswert gespeichert, aber nicht zugewiesen: Weisen Sie ihn im Tab „Begünstigte“ zu.",
      .en = "Asset saved but not assigned: assign it from the Beneficiaries tab.",
      .es = "Activo guardado, pero sin asignar: asígnalo desde la pestaña Beneficiarios.",
      .fr = "Actif enregistré mais non attribué : attribuez-le depuis l’onglet Bénéficiaires.",
      .it = "Asset salvato ma non assegnato: assegnalo dalla scheda Beneficiari.",
      .ja = "資産は保存されましたが、割り当てられていません。［受取人］タブから割り当ててください。",
      .ko = "자산은 저장되었지만 지정되지 않았습니다. 수혜자 탭에서 지정하세요.",
      .pt = "Ativo salvo, mas não atribuído: atribua-o na guia Beneficiários.",
      .ru = "Актив сохранён, но не назначен: назначьте его на вкладке «Получатели».",
      .zh = "资产已保存但未分配：请在“受益人”标签页中分配。",
  };
  // Differs from kSavedNotAssigned in what it asks for: the asset already has another beneficiary,
  // so the user is told to check the tab, not to assign.
  static const LocalizedCatalogText kSavedConflict{
      .ar = "تم حفظ الأصل، لكنه مُسنَد بالفعل إلى مستفيد آخر: تحقّق من تبويب المستفيدين.",
      .de =
          "Vermögenswert gespeichert, aber bereits einem anderen Begünstigten zugewiesen: Prüfen Sie den Tab "
          "„Begünstigte“.",
      .en = "Asset saved, but it is already assigned to another beneficiary: check the Beneficiaries tab.",
      .es = "Activo guardado, pero ya está asignado a otro beneficiario: revisa la pestaña Beneficiarios.",
      .fr = "Actif enregistré, mais il est déjà attribué à un autre bénéficiaire : vérifiez l’onglet Bénéficiaires.",
      .it = "Asset salvato, ma è già assegnato a un altro beneficiario: controlla la scheda Beneficiari.",
      .ja = "資産は保存されましたが、すでに別の受取人に割り当てられています。［受取人］タブを確認してください。",
      .ko = "자산은 저장되었지만 이미 다른 수혜자에게 지정되어 있습니다. 수혜자 탭을 확인하세요.",
      .pt = "Ativo salvo, mas ele já está atribuído a outro beneficiário: verifique a guia Beneficiários.",
      .ru = "Актив сохранён, но уже назначен другому получателю: проверьте вкладку «Получатели».",
      .zh = "资产已保存，但已分配给其他受益人：请查看“受益人”标签页。",
  };
  // Follows a sentence that has named the asset. The pronouns need care in translation: in German
  // "Er" is the beneficiary and "ihn" the asset, while Russian repeats the noun for the asset.
  // Receipt depends on two events, the upload and the next sealing, and both must stay in the
  // text.
  static const LocalizedCatalogText kSuffixAssigned{
      .ar = "تم تعيين المستفيد: سيستلمه بعد الرفع والختم التالي.",
      .de = "Begünstigter festgelegt: Er erhält ihn nach dem Hochladen und der nächsten Versiegelung.",
      .en = "Beneficiary designated: they will receive it after the upload and the next sealing.",
      .es = "Beneficiario designado: lo recibirá después de la subida y del próximo sellado.",
      .fr = "Bénéficiaire désigné : il le recevra après l’envoi et le prochain scellement.",
      .it = "Beneficiario designato: lo riceverà dopo il caricamento e il prossimo sigillo.",
      .ja = "受取人を指定しました。アップロードと次回の封印の後に受け取ります。",
      .ko = "수혜자가 지정되었습니다. 업로드와 다음 봉인 후에 받게 됩니다.",
      .pt = "Beneficiário designado: ele o receberá após o envio e a próxima selagem.",
      .ru = "Получатель назначен: он получит актив после загрузки и следующего запечатывания.",
      .zh = "已指定受益人：上传并完成下次封存后，对方将收到它。",
  };
  // Here the German "Er", French "Il", Portuguese "Ele" and Russian "Он" mean the asset and agree
  // with the masculine nouns in kAssetSaved (Vermögenswert, Actif, Ativo, Актив). After a sentence
  // with a feminine or neuter noun they would no longer match.
  static const LocalizedCatalogText kSuffixConflict{
      .ar = "إنه مُسنَد بالفعل إلى مستفيد آخر: تحقّق من تبويب المستفيدين.",
      .de = "Er ist bereits einem anderen Begünstigten zugewiesen: Prüfen Sie den Tab „Begünstigte“.",
      .en = "It is already assigned to another beneficiary: check the Beneficiaries tab.",
      .es = "Ya está asignado a otro beneficiario: revisa la pestaña Beneficiarios.",
      .fr = "Il est déjà attribué à un autre bénéficiaire : vérifiez l’onglet Bénéficiaires.",
      .it = "È già assegnato a un altro beneficiario: controlla la scheda Beneficiari.",
      .ja = "すでに別の受取人に割り当てられています。［受取人］タブを確認してください。",
      .ko = "이미 다른 수혜자에게 지정되어 있습니다. 수혜자 탭을 확인하세요.",
      .pt = "Ele já está atribuído a outro beneficiário: verifique a guia Beneficiários.",
      .ru = "Он уже назначен другому получателю: проверьте вкладку «Получатели».",
      .zh = "它已分配给其他受益人：请查看“受益人”标签页。",
  };
  // Says "not yet" and tells the user to assign, where kSuffixConflict tells them to check. Its
  // pronouns depend on the preceding noun in the same way.
  static const LocalizedCatalogText kSuffixFailed{
      .ar = "لم يُسنَد بعد: أسنده من تبويب المستفيدين.",
      .de = "Er ist noch nicht zugewiesen: Weisen Sie ihn im Tab „Begünstigte“ zu.",
      .en = "It is not assigned yet: assign it from the Beneficiaries tab.",
      .es = "Aún no está asignado: asígnalo desde la pestaña Beneficiarios.",
      .fr = "Il n’est pas encore attribué : attribuez-le depuis l’onglet Bénéficiaires.",
      .it = "Non è ancora assegnato: assegnalo dalla scheda Beneficiari.",
      .ja = "まだ割り当てられていません。［受取人］タブから割り当ててください。",
      .ko = "아직 지정되지 않았습니다. 수혜자 탭에서 지정하세요.",
      .pt = "Ele ainda não está atribuído: atribua-o na guia Beneficiários.",
      .ru = "Он ещё не назначен: назначьте его на вкладке «Получатели».",
      .zh = "尚未分配：请在“受益人”标签页中分配。",
  };
  // A request with no outcome in it: it says neither that the asset is saved nor that an
  // assignment failed, so that has to come from the text before it.
  static const LocalizedCatalogText kAssignPrompt{
      .ar = "أسنده إلى من يجب أن يستلمه.",
      .de = "Weisen Sie ihn der Person zu, die ihn erhalten soll.",
      .en = "Assign it to who should receive it.",
      .es = "Asígnalo a quien deba recibirlo.",
      .fr = "Attribuez-le à la personne qui doit le recevoir.",
      .it = "Assegnalo a chi dovrà riceverlo.",
      .ja = "受け取るべき人に割り当ててください。",
      .ko = "받아야 할 사람에게 지정하세요.",
      .pt = "Atribua-o a quem deve recebê-lo.",
      .ru = "Назначьте его тому, кто должен его получить.",
      .zh = "请将它分配给应当接收的人。",
  };
  // Has no default label, so compilers that check switches over enums can report an enumerator
  // added without a case.
  switch (text) {
    case AssetFormText::deviceSessionUnavailable:
      return kDeviceSession;
    case AssetFormText::localKeyUnavailable:
      return kKeyUnavailable;
    case AssetFormText::localKeyUnreadable:
      return kKeyUnreadable;
    case AssetFormText::draftNotSaved:
      return kDraftNotSaved;
    case AssetFormText::encryptionFailed:
      return kEncryptionFailed;
    case AssetFormText::assetSaved:
      return kAssetSaved;
    case AssetFormText::assetSavedNotAssigned:
      return kSavedNotAssigned;
    case AssetFormText::assetSavedConflict:
      return kSavedConflict;
    case AssetFormText::pendingSuffixAssigned:
      return kSuffixAssigned;
    case AssetFormText::pendingSuffixConflict:
      return kSuffixConflict;
    case AssetFormText::pendingSuffixFailed:
      return kSuffixFailed;
    case AssetFormText::assignPrompt:
      return kAssignPrompt;
  }
  // Reached only by a value outside the listed cases, such as one cast from an integer; the
  // function returns a reference and must still yield a real set of texts.
  return kEncryptionFailed;
}

}  // namespace

// Copies the chosen translation into a string of its own, so the caller holds no view into the
// tables. With "en" and assignPrompt the result is "Assign it to who should receive it."
std::string assetFormText(std::string_view languageCode, AssetFormText text) {
  return std::string(byLocale(languageCode, textsOf(text)));
}

// Compares the stage name exactly, case included. "save-local-draft" gives the text about free
// space; "Save-Local-Draft", an empty name or a stage not listed gives the encryption text. The
// strings are a contract with the code that names the stages: renaming one there but not here
// raises no error and shows the wrong advice.
std::string assetFormStageFailureText(std::string_view languageCode, std::string_view stage) {
  if (stage == "resolve-device-session") return assetFormText(languageCode, AssetFormText::deviceSessionUnavailable);
  if (stage == "read-existing-key") return assetFormText(languageCode, AssetFormText::localKeyUnavailable);
  if (stage == "read-or-create-key") return assetFormText(languageCode, AssetFormText::localKeyUnreadable);
  if (stage == "save-local-draft") return assetFormText(languageCode, AssetFormText::draftNotSaved);
  return assetFormText(languageCode, AssetFormText::encryptionFailed);
}

}  // namespace zelvane
