/*
 * Turns the exception of a failed package save into one sentence in the owner's language, and
 * tells callers whether the upload is still queued and whether a "kyc approval required" refusal
 * was behind the failure. The store's wrapper is stripped first, giving the stage reached and the
 * underlying cause, which is then examined both by type and by text. The sentence comes from a
 * fixed sequence of rows where the first match wins: precise codes and types, then HTTP status,
 * then stage. Moving a row can therefore change what the owner reads. No mutable state is shared;
 * the sentences and labels here are constants.
 */
#include "app/vault/write/vault_encrypted_package_store_error.h"

#include <cctype>
#include <optional>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/sync/zelvane_sync_failure.h"
#include "app/records/vault_asset_catalog_texts.h"
#include "app/vault/vault_document_attachment_error.h"
#include "app/vault/write/vault_encrypted_package_store.h"

namespace zelvane {

namespace {

// Where a sentence takes the stage's label.
constexpr std::string_view kLabel = "{label}";

// The limit is written into each of the eleven translations and is not filled in from a constant,
// so a change of the limit has to be made in all of them by hand.
constexpr LocalizedCatalogText kQuotaExceeded{
    .ar = "مساحة تخزين Zelvane ممتلئة: الحد الإجمالي 5 غيغابايت لكل مستخدم. احذف أصلًا وحاول مجددًا.",
    .de =
        "Der Zelvane-Speicher ist voll: Das Gesamtlimit beträgt 5 GB pro Nutzer. Löschen Sie einen "
        "Vermögenswert und versuchen Sie es erneut.",
    .en = "Zelvane storage is full: the total limit is 5 GB per user. Delete an asset and try again.",
    .es =
        "El almacenamiento de Zelvane está lleno: el límite total es de 5 GB por usuario. Elimina un activo e "
        "inténtalo de nuevo.",
    .fr =
        "Le stockage Zelvane est plein : la limite totale est de 5 Go par utilisateur. Supprimez un actif et "
        "réessayez.",
    .it = "Lo spazio di Zelvane è pieno: il limite totale è di 5 GB per utente. Elimina un asset e riprova.",
    .ja =
        "Zelvane のストレージがいっぱいです：上限はユーザーごとに合計 5 GB "
        "です。資産を削除してから、もう一度お試しください。",
    .ko = "Zelvane 저장 공간이 가득 찼습니다: 사용자당 총 한도는 5GB입니다. 자산을 삭제한 뒤 다시 시도하세요.",
    .pt =
        "O armazenamento do Zelvane está cheio: o limite total é de 5 GB por usuário. Exclua um ativo e tente "
        "novamente.",
    .ru = "Хранилище Zelvane заполнено: общий лимит — 5 ГБ на пользователя. Удалите актив и повторите попытку.",
    .zh = "Zelvane 存储空间已满：每位用户的总上限为 5 GB。请删除一项资产后重试。",
};

// Sends the owner to the Vault screen because the outbox has parked the operation and no longer
// treats it as waiting. The message carried by EncryptedPackageRejectedByServer is not shown in
// this sentence.
constexpr LocalizedCatalogText kRejected{
    .ar = "رفض الخادم التحميل: يمكنك إعادة المحاولة أو تجاهله من شاشة الخزنة.",
    .de = "Upload vom Server abgelehnt: Sie können ihn im Tresor-Bildschirm erneut versuchen oder verwerfen.",
    .en = "Upload rejected by the server: you can retry or discard it from the Vault screen.",
    .es = "El servidor rechazó la subida: puedes reintentarla o descartarla desde la pantalla Bóveda.",
    .fr = "Envoi refusé par le serveur : vous pouvez le relancer ou l’abandonner depuis l’écran Coffre.",
    .it = "Caricamento rifiutato dal server: puoi riprovare o scartarlo dalla schermata Cassaforte.",
    .ja = "サーバーがアップロードを拒否しました：保管庫画面から再試行するか破棄できます。",
    .ko = "서버가 업로드를 거부했습니다: 금고 화면에서 다시 시도하거나 삭제할 수 있습니다.",
    .pt = "Envio recusado pelo servidor: você pode tentar de novo ou descartá-lo na tela Cofre.",
    .ru = "Сервер отклонил загрузку: её можно повторить или отменить на экране «Хранилище».",
    .zh = "服务器拒绝了上传：你可以在保险库页面重试或放弃。",
};

// Promises that an unlock completes the upload, so it suits only waits that an unlock can end. The
// rows that pick it exclude the reason "owner_absent" for that purpose.
constexpr LocalizedCatalogText kPendingUnlock{
    .ar = "التحميل معلّق: افتح الخزنة لإكماله.",
    .de = "Upload ausstehend: Entsperren Sie den Tresor, um ihn abzuschließen.",
    .en = "Upload pending: unlock the vault to complete it.",
    .es = "Subida pendiente: desbloquea la bóveda para completarla.",
    .fr = "Envoi en attente : déverrouillez le coffre pour le terminer.",
    .it = "Caricamento in sospeso: sblocca la cassaforte per completarlo.",
    .ja = "アップロード保留中：完了するには保管庫のロックを解除してください。",
    .ko = "업로드 대기 중: 완료하려면 금고 잠금을 해제하세요.",
    .pt = "Envio pendente: desbloqueie o cofre para concluí-lo.",
    .ru = "Загрузка ожидает: разблокируйте хранилище, чтобы завершить её.",
    .zh = "上传待完成：请解锁保险库以完成上传。",
};

// Three separate rows end in this sentence. It asks nothing of the owner and, unlike
// kSavedServiceUnavailable, neither names the service as the cause nor says where the asset is.
constexpr LocalizedCatalogText kPendingRetry{
    .ar = "التحميل معلّق: سنعيد المحاولة تلقائيًا.",
    .de = "Upload ausstehend: Wir versuchen es automatisch erneut.",
    .en = "Upload pending: we will retry automatically.",
    .es = "Subida pendiente: lo reintentaremos automáticamente.",
    .fr = "Envoi en attente : nous réessaierons automatiquement.",
    .it = "Caricamento in sospeso: riproveremo automaticamente.",
    .ja = "アップロード保留中：自動的に再試行します。",
    .ko = "업로드 대기 중: 자동으로 다시 시도합니다.",
    .pt = "Envio pendente: tentaremos de novo automaticamente.",
    .ru = "Загрузка ожидает: мы повторим попытку автоматически.",
    .zh = "上传待完成：我们会自动重试。",
};

// The counterpart of kDeviceProofNotQueued for the flush stage. "Saved" and "resumes
// automatically" hold there because the enqueue stage has already passed and the operation sits in
// the outbox.
constexpr LocalizedCatalogText kDeviceProofSavedNotSent{
    .ar =
        "الأصل محفوظ على هذا الجهاز لكنه لم يُرسل بعد. إثبات الجهاز مفقود: سجّل الدخول مجددًا على هذا الجهاز؛ "
        "سيُستأنف الإرسال تلقائيًا.",
    .de =
        "Der Vermögenswert ist auf diesem Gerät gespeichert, aber noch nicht gesendet. Der Gerätenachweis fehlt: "
        "Melden Sie sich auf diesem Gerät erneut an; das Senden wird automatisch fortgesetzt.",
    .en =
        "The asset is saved on this device but not sent yet. Device proof is missing: sign in again on this "
        "device; sending resumes automatically.",
    .es =
        "El activo está guardado en este dispositivo, pero aún no se ha enviado. Falta la prueba del dispositivo: "
        "vuelve a iniciar sesión en este dispositivo; el envío se reanudará automáticamente.",
    .fr =
        "L’actif est enregistré sur cet appareil mais pas encore envoyé. La preuve de l’appareil manque : "
        "reconnectez-vous sur cet appareil ; l’envoi reprendra automatiquement.",
    .it =
        "L’asset è salvato su questo dispositivo ma non è ancora stato inviato. Manca la prova del dispositivo: "
        "accedi di nuovo su questo dispositivo; l’invio riprenderà automaticamente.",
    .ja =
        "資産はこのデバイスに保存されましたが、まだ送信されていません。デバイス証明がありません：このデバイスで"
        "もう一度サインインしてください。送信は自動的に再開されます。",
    .ko =
        "자산이 이 기기에 저장되었지만 아직 전송되지 않았습니다. 기기 증명이 없습니다: 이 기기에서 다시 "
        "로그인하세요. 전송은 자동으로 재개됩니다.",
    .pt =
        "O ativo está salvo neste dispositivo, mas ainda não foi enviado. Falta a prova do dispositivo: entre "
        "novamente neste dispositivo; o envio será retomado automaticamente.",
    .ru =
        "Актив сохранён на этом устройстве, но ещё не отправлен. Нет подтверждения устройства: войдите снова на "
        "этом устройстве; отправка возобновится автоматически.",
    .zh = "该资产已保存在此设备上，但尚未发送。缺少设备证明：请在此设备上重新登录；发送将自动恢复。",
};

// Used at any stage other than the flush, a failure outside the store included. It asks for a
// retry besides the sign-in, because this save has not put an operation in the outbox that could
// resume on its own.
constexpr LocalizedCatalogText kDeviceProofNotQueued{
    .ar =
        "لم تُدرج المزامنة في قائمة الانتظار. إثبات الجهاز مفقود: سجّل الدخول مجددًا على هذا الجهاز وأعد "
        "المحاولة.",
    .de =
        "Die Synchronisierung wurde nicht eingereiht. Der Gerätenachweis fehlt: Melden Sie sich auf diesem Gerät "
        "erneut an und versuchen Sie es noch einmal.",
    .en = "Sync was not queued. Device proof is missing: sign in again on this device and retry.",
    .es =
        "La sincronización no se puso en cola. Falta la prueba del dispositivo: vuelve a iniciar sesión en este "
        "dispositivo e inténtalo de nuevo.",
    .fr =
        "La synchronisation n’a pas été mise en file d’attente. La preuve de l’appareil manque : "
        "reconnectez-vous sur cet appareil et réessayez.",
    .it =
        "La sincronizzazione non è stata messa in coda. Manca la prova del dispositivo: accedi di nuovo su questo "
        "dispositivo e riprova.",
    .ja =
        "同期はキューに追加されませんでした。デバイス証明がありません：このデバイスでもう一度サインインして、"
        "やり直してください。",
    .ko =
        "동기화가 대기열에 추가되지 않았습니다. 기기 증명이 없습니다: 이 기기에서 다시 로그인한 뒤 다시 "
        "시도하세요.",
    .pt =
        "A sincronização não foi enfileirada. Falta a prova do dispositivo: entre novamente neste dispositivo e "
        "tente de novo.",
    .ru =
        "Синхронизация не поставлена в очередь. Нет подтверждения устройства: войдите снова на этом устройстве и "
        "повторите попытку.",
    .zh = "同步未加入队列。缺少设备证明：请在此设备上重新登录后重试。",
};

// Same split as the device proof pair, chosen by the flush stage, but for a missing device id.
// Keep the wording in step with kDeviceProofSavedNotSent, since both make the same promise about
// sending later.
constexpr LocalizedCatalogText kDeviceIdSavedNotSent{
    .ar =
        "الأصل محفوظ على هذا الجهاز لكنه لم يُرسل بعد. هوية الجهاز غير مكتملة: سجّل الدخول مجددًا؛ سيُستأنف "
        "الإرسال تلقائيًا.",
    .de =
        "Der Vermögenswert ist auf diesem Gerät gespeichert, aber noch nicht gesendet. Die Geräteidentität ist "
        "unvollständig: Melden Sie sich erneut an; das Senden wird automatisch fortgesetzt.",
    .en =
        "The asset is saved on this device but not sent yet. The device identity is incomplete: sign in again; "
        "sending resumes automatically.",
    .es =
        "El activo está guardado en este dispositivo, pero aún no se ha enviado. La identidad del dispositivo está "
        "incompleta: vuelve a iniciar sesión; el envío se reanudará automáticamente.",
    .fr =
        "L’actif est enregistré sur cet appareil mais pas encore envoyé. L’identité de l’appareil est incomplète : "
        "reconnectez-vous ; l’envoi reprendra automatiquement.",
    .it =
        "L’asset è salvato su questo dispositivo ma non è ancora stato inviato. L’identità del dispositivo è "
        "incompleta: accedi di nuovo; l’invio riprenderà automaticamente.",
    .ja =
        "資産はこのデバイスに保存されましたが、まだ送信されていません。デバイスの識別情報が不完全です：もう一度"
        "サインインしてください。送信は自動的に再開されます。",
    .ko =
        "자산이 이 기기에 저장되었지만 아직 전송되지 않았습니다. 기기 식별 정보가 불완전합니다: 다시 "
        "로그인하세요. 전송은 자동으로 재개됩니다.",
    .pt =
        "O ativo está salvo neste dispositivo, mas ainda não foi enviado. A identidade do dispositivo está "
        "incompleta: entre novamente; o envio será retomado automaticamente.",
    .ru =
        "Актив сохранён на этом устройстве, но ещё не отправлен. Данные устройства неполны: войдите снова; "
        "отправка возобновится автоматически.",
    .zh = "该资产已保存在此设备上，但尚未发送。设备身份信息不完整：请重新登录；发送将自动恢复。",
};

// The version for stages before the flush: it must not claim that the asset will be sent later, so
// it ends with a request to retry.
constexpr LocalizedCatalogText kDeviceIdNotQueued{
    .ar = "لم تُدرج المزامنة في قائمة الانتظار. هوية الجهاز غير مكتملة: سجّل الدخول مجددًا وأعد المحاولة.",
    .de =
        "Die Synchronisierung wurde nicht eingereiht. Die Geräteidentität ist unvollständig: Melden Sie sich "
        "erneut an und versuchen Sie es noch einmal.",
    .en = "Sync was not queued. The device identity is incomplete: sign in again and retry.",
    .es =
        "La sincronización no se puso en cola. La identidad del dispositivo está incompleta: vuelve a iniciar "
        "sesión e inténtalo de nuevo.",
    .fr =
        "La synchronisation n’a pas été mise en file d’attente. L’identité de l’appareil est incomplète : "
        "reconnectez-vous et réessayez.",
    .it =
        "La sincronizzazione non è stata messa in coda. L’identità del dispositivo è incompleta: accedi di nuovo "
        "e riprova.",
    .ja =
        "同期はキューに追加されませんでした。デバイスの識別情報が不完全です：もう一度サインインして、やり直して"
        "ください。",
    .ko = "동기화가 대기열에 추가되지 않았습니다. 기기 식별 정보가 불완전합니다: 다시 로그인한 뒤 다시 시도하세요.",
    .pt =
        "A sincronização não foi enfileirada. A identidade do dispositivo está incompleta: entre novamente e tente "
        "de novo.",
    .ru = "Синхронизация не поставлена в очередь. Данные устройства неполны: войдите снова и повторите попытку.",
    .zh = "同步未加入队列。设备身份信息不完整：请重新登录后重试。",
};

// Has to go through withLabel; passed to text() it would show the braces to the owner. Each
// translation holds the placeholder once, spelled exactly as kLabel, and only the first occurrence
// is replaced.
constexpr LocalizedCatalogText kConfigurationUnavailable{
    .ar =
        "إعدادات خدمة المزامنة غير متاحة أثناء {label}. تبقى بياناتك المشفّرة على هذا الجهاز؛ أعد التشغيل وحاول "
        "مجددًا.",
    .de =
        "Die Konfiguration des Synchronisierungsdienstes ist während {label} nicht verfügbar. Ihre verschlüsselten "
        "Daten bleiben auf diesem Gerät; starten Sie neu und versuchen Sie es erneut.",
    .en =
        "Sync service configuration is unavailable during {label}. Your encrypted data stays on this device; "
        "restart and retry.",
    .es =
        "La configuración del servicio de sincronización no está disponible durante {label}. Tus datos cifrados "
        "permanecen en este dispositivo; reinicia e inténtalo de nuevo.",
    .fr =
        "La configuration du service de synchronisation est indisponible pendant {label}. Vos données chiffrées "
        "restent sur cet appareil ; redémarrez et réessayez.",
    .it =
        "La configurazione del servizio di sincronizzazione non è disponibile durante {label}. I tuoi dati cifrati "
        "restano su questo dispositivo; riavvia e riprova.",
    .ja =
        "{label}中は同期サービスの設定を利用できません。暗号化されたデータはこのデバイスに残ります。再起動して"
        "やり直してください。",
    .ko =
        "{label} 중에는 동기화 서비스 구성을 사용할 수 없습니다. 암호화된 데이터는 이 기기에 남아 있습니다. "
        "다시 시작한 뒤 다시 시도하세요.",
    .pt =
        "A configuração do serviço de sincronização não está disponível durante {label}. Seus dados "
        "criptografados permanecem neste dispositivo; reinicie e tente de novo.",
    .ru =
        "Настройки службы синхронизации недоступны на этапе «{label}». Зашифрованные данные остаются на этом "
        "устройстве; перезапустите приложение и повторите попытку.",
    .zh = "{label}期间同步服务配置不可用。你的加密数据仍保留在此设备上；请重启后重试。",
};

// Blames a difference between this device's key and the server's materials, so the way out is to
// unlock or rehydrate the vault. Repeating the save with the same key would meet the same
// mismatch.
constexpr LocalizedCatalogText kRemoteKeyMismatch{
    .ar =
        "حُظرت المزامنة: مفتاح الخزنة المحلي لا يطابق مواد الإصدار البعيدة. افتح الخزنة أو أعد تهيئتها على هذا "
        "الجهاز وحاول مجددًا.",
    .de =
        "Die Synchronisierung wurde blockiert: Der lokale Tresorschlüssel passt nicht zu den Freigabematerialien "
        "auf dem Server. Entsperren oder rehydrieren Sie den Tresor auf diesem Gerät und versuchen Sie es erneut.",
    .en =
        "Sync was blocked: the local vault key does not match the remote release materials. Unlock or rehydrate "
        "the vault on this device and retry.",
    .es =
        "La sincronización se bloqueó: la clave local de la bóveda no coincide con los materiales de liberación "
        "remotos. Desbloquea o rehidrata la bóveda en este dispositivo e inténtalo de nuevo.",
    .fr =
        "La synchronisation a été bloquée : la clé locale du coffre ne correspond pas aux éléments de libération "
        "distants. Déverrouillez ou réhydratez le coffre sur cet appareil et réessayez.",
    .it =
        "La sincronizzazione è stata bloccata: la chiave locale della cassaforte non corrisponde ai materiali di "
        "rilascio remoti. Sblocca o ripristina la cassaforte su questo dispositivo e riprova.",
    .ja =
        "同期がブロックされました：ローカルの保管庫キーがリモートのリリース素材と一致しません。このデバイスで"
        "保管庫のロックを解除または再構築して、やり直してください。",
    .ko =
        "동기화가 차단되었습니다: 로컬 금고 키가 원격 릴리스 자료와 일치하지 않습니다. 이 기기에서 금고 잠금을 "
        "해제하거나 다시 복원한 뒤 다시 시도하세요.",
    .pt =
        "A sincronização foi bloqueada: a chave local do cofre não corresponde aos materiais de liberação remotos. "
        "Desbloqueie ou reidrate o cofre neste dispositivo e tente de novo.",
    .ru =
        "Синхронизация заблокирована: локальный ключ хранилища не совпадает с удалёнными материалами выдачи. "
        "Разблокируйте или восстановите хранилище на этом устройстве и повторите попытку.",
    .zh = "同步已被阻止：本地保险库密钥与远程发布材料不匹配。请在此设备上解锁或重建保险库后重试。",
};

// Differs from kRemoteKeyMismatch in the reason given, a key that changed while the save was being
// prepared, though the advice is the same. It is also the fallback for a confirmation failure that
// is not remoteKeyMismatch.
constexpr LocalizedCatalogText kLocalKeyMismatch{
    .ar =
        "حُظرت المزامنة لأن مفتاح الخزنة المحلي تغيّر أثناء التحضير. افتح الخزنة أو أعد تهيئتها على هذا الجهاز "
        "وحاول مجددًا.",
    .de =
        "Die Synchronisierung wurde blockiert, weil sich der lokale Tresorschlüssel während der Vorbereitung "
        "geändert hat. Entsperren oder rehydrieren Sie den Tresor auf diesem Gerät und versuchen Sie es erneut.",
    .en =
        "Sync was blocked because the local vault key changed during preparation. Unlock or rehydrate the vault "
        "on this device and retry.",
    .es =
        "La sincronización se bloqueó porque la clave local de la bóveda cambió durante la preparación. "
        "Desbloquea o rehidrata la bóveda en este dispositivo e inténtalo de nuevo.",
    .fr =
        "La synchronisation a été bloquée car la clé locale du coffre a changé pendant la préparation. "
        "Déverrouillez ou réhydratez le coffre sur cet appareil et réessayez.",
    .it =
        "La sincronizzazione è stata bloccata perché la chiave locale della cassaforte è cambiata durante la "
        "preparazione. Sblocca o ripristina la cassaforte su questo dispositivo e riprova.",
    .ja =
        "準備中にローカルの保管庫キーが変わったため、同期がブロックされました。このデバイスで保管庫のロックを"
        "解除または再構築して、やり直してください。",
    .ko =
        "준비 중에 로컬 금고 키가 바뀌어 동기화가 차단되었습니다. 이 기기에서 금고 잠금을 해제하거나 다시 "
        "복원한 뒤 다시 시도하세요.",
    .pt =
        "A sincronização foi bloqueada porque a chave local do cofre mudou durante a preparação. Desbloqueie ou "
        "reidrate o cofre neste dispositivo e tente de novo.",
    .ru =
        "Синхронизация заблокирована: локальный ключ хранилища изменился во время подготовки. Разблокируйте или "
        "восстановите хранилище на этом устройстве и повторите попытку.",
    .zh = "由于准备期间本地保险库密钥发生了变化，同步已被阻止。请在此设备上解锁或重建保险库后重试。",
};

// Covers both 401 and 403 at any stage, whether the number came from an API exception or was read
// out of a sync message.
constexpr LocalizedCatalogText kSessionInvalid{
    .ar = "رفض الخادم المزامنة لأن جلسة الجهاز غير صالحة. سجّل الدخول مجددًا وحاول مرة أخرى.",
    .de =
        "Der Server hat die Synchronisierung abgelehnt, weil die Gerätesitzung ungültig ist. Melden Sie sich "
        "erneut an und versuchen Sie es noch einmal.",
    .en = "The server rejected sync because the device session is invalid. Sign in again and retry.",
    .es =
        "El servidor rechazó la sincronización porque la sesión del dispositivo no es válida. Vuelve a iniciar "
        "sesión e inténtalo de nuevo.",
    .fr =
        "Le serveur a refusé la synchronisation car la session de l’appareil n’est pas valide. Reconnectez-vous "
        "et réessayez.",
    .it =
        "Il server ha rifiutato la sincronizzazione perché la sessione del dispositivo non è valida. Accedi di "
        "nuovo e riprova.",
    .ja =
        "デバイスのセッションが無効なため、サーバーが同期を拒否しました。もう一度サインインして、やり直してください。",
    .ko = "기기 세션이 유효하지 않아 서버가 동기화를 거부했습니다. 다시 로그인한 뒤 다시 시도하세요.",
    .pt =
        "O servidor recusou a sincronização porque a sessão do dispositivo é inválida. Entre novamente e tente de "
        "novo.",
    .ru = "Сервер отклонил синхронизацию: сеанс устройства недействителен. Войдите снова и повторите попытку.",
    .zh = "由于设备会话无效，服务器拒绝了同步。请重新登录后重试。",
};

// Tied to a 404 in the confirmation stage, where the release materials are what is being looked
// for. A 404 at another stage says nothing about them and must not end here.
constexpr LocalizedCatalogText kReleaseMaterialsMissing{
    .ar = "لم يُعثر على مواد الإصدار البعيدة. أكمل تهيئة الخزنة أو إعادة تهيئتها وحاول مجددًا.",
    .de =
        "Die Freigabematerialien auf dem Server wurden nicht gefunden. Schließen Sie die Einrichtung oder "
        "Rehydrierung des Tresors ab und versuchen Sie es erneut.",
    .en = "Remote release materials were not found. Complete vault initialization or rehydration and retry.",
    .es =
        "No se encontraron los materiales de liberación remotos. Completa la inicialización o la rehidratación de "
        "la bóveda e inténtalo de nuevo.",
    .fr =
        "Les éléments de libération distants sont introuvables. Terminez l’initialisation ou la réhydratation du "
        "coffre et réessayez.",
    .it =
        "I materiali di rilascio remoti non sono stati trovati. Completa l’inizializzazione o il ripristino della "
        "cassaforte e riprova.",
    .ja = "リモートのリリース素材が見つかりませんでした。保管庫の初期化または再構築を完了して、やり直してください。",
    .ko = "원격 릴리스 자료를 찾을 수 없습니다. 금고 초기화 또는 복원을 완료한 뒤 다시 시도하세요.",
    .pt =
        "Os materiais de liberação remotos não foram encontrados. Conclua a inicialização ou a reidratação do cofre "
        "e tente de novo.",
    .ru =
        "Удалённые материалы выдачи не найдены. Завершите настройку или восстановление хранилища и повторите "
        "попытку.",
    .zh = "未找到远程发布材料。请完成保险库的初始化或重建后重试。",
};

// The catch-all of the restore stage: it stands for any failure there that no earlier row
// explained and that does not look temporary. It can say the encrypted data stays on the device
// because the draft was kept before the store began.
constexpr LocalizedCatalogText kQueueUnreadable{
    .ar =
        "تعذّرت قراءة قائمة انتظار المزامنة المحلية. أعد تشغيل Zelvane وحاول مجددًا؛ تبقى بياناتك المشفّرة على "
        "هذا الجهاز.",
    .de =
        "Die lokale Synchronisierungswarteschlange konnte nicht gelesen werden. Starten Sie Zelvane neu und "
        "versuchen Sie es erneut; Ihre verschlüsselten Daten bleiben auf diesem Gerät.",
    .en =
        "The local sync queue could not be read. Restart Zelvane and retry; your encrypted data stays on this "
        "device.",
    .es =
        "No se pudo leer la cola de sincronización local. Reinicia Zelvane e inténtalo de nuevo; tus datos "
        "cifrados permanecen en este dispositivo.",
    .fr =
        "La file de synchronisation locale n’a pas pu être lue. Redémarrez Zelvane et réessayez ; vos données "
        "chiffrées restent sur cet appareil.",
    .it =
        "Impossibile leggere la coda di sincronizzazione locale. Riavvia Zelvane e riprova; i tuoi dati cifrati "
        "restano su questo dispositivo.",
    .ja =
        "ローカルの同期キューを読み取れませんでした。Zelvane を再起動してやり直してください。暗号化されたデータは"
        "このデバイスに残ります。",
    .ko =
        "로컬 동기화 대기열을 읽을 수 없습니다. Zelvane을 다시 시작한 뒤 다시 시도하세요. 암호화된 데이터는 이 "
        "기기에 남아 있습니다.",
    .pt =
        "Não foi possível ler a fila de sincronização local. Reinicie o Zelvane e tente de novo; seus dados "
        "criptografados permanecem neste dispositivo.",
    .ru =
        "Не удалось прочитать локальную очередь синхронизации. Перезапустите Zelvane и повторите попытку; "
        "зашифрованные данные остаются на этом устройстве.",
    .zh = "无法读取本地同步队列。请重启 Zelvane 后重试；你的加密数据仍保留在此设备上。",
};

// The catch-all of the enqueue stage. The package was already sealed when queueing failed, which
// is why the sentence can say that the data was encrypted; free space is a suggestion to the
// owner, not something this code has measured.
constexpr LocalizedCatalogText kNotQueuedFreeSpace{
    .ar =
        "شُفّرت بياناتك على هذا الجهاز لكنها لم تُدرج في قائمة انتظار المزامنة. تحقّق من المساحة الفارغة وحاول "
        "مجددًا.",
    .de =
        "Ihre Daten wurden auf diesem Gerät verschlüsselt, aber nicht zur Synchronisierung eingereiht. Prüfen Sie "
        "den freien Speicherplatz und versuchen Sie es erneut.",
    .en = "Your data was encrypted on this device but not queued for sync. Check its free space and retry.",
    .es =
        "Tus datos se cifraron en este dispositivo, pero no se pusieron en cola para sincronizar. Comprueba su "
        "espacio libre e inténtalo de nuevo.",
    .fr =
        "Vos données ont été chiffrées sur cet appareil mais pas mises en file pour la synchronisation. Vérifiez "
        "son espace libre et réessayez.",
    .it =
        "I tuoi dati sono stati cifrati su questo dispositivo ma non messi in coda per la sincronizzazione. "
        "Controlla lo spazio libero e riprova.",
    .ja =
        "データはこのデバイスで暗号化されましたが、同期キューに追加されませんでした。空き容量を確認して、やり直して"
        "ください。",
    .ko =
        "데이터가 이 기기에서 암호화되었지만 동기화 대기열에 추가되지 않았습니다. 여유 공간을 확인한 뒤 다시 "
        "시도하세요.",
    .pt =
        "Seus dados foram criptografados neste dispositivo, mas não foram enfileirados para sincronização. "
        "Verifique o espaço livre e tente de novo.",
    .ru =
        "Данные зашифрованы на этом устройстве, но не поставлены в очередь синхронизации. Проверьте свободное "
        "место и повторите попытку.",
    .zh = "你的数据已在此设备上加密，但未加入同步队列。请检查可用空间后重试。",
};

// The last resort for the confirmation stage, the flush and failures outside the store; restore
// and enqueue have their own catch-alls. With stage "flush-sync" the English text becomes "An
// unexpected error occurred during remote service delivery."
constexpr LocalizedCatalogText kUnexpectedDuring{
    .ar = "حدث خطأ غير متوقع أثناء {label}. تبقى بياناتك المشفّرة على هذا الجهاز؛ حاول مجددًا.",
    .de =
        "Während {label} ist ein unerwarteter Fehler aufgetreten. Ihre verschlüsselten Daten bleiben auf diesem "
        "Gerät; versuchen Sie es erneut.",
    .en = "An unexpected error occurred during {label}. Your encrypted data stays on this device; retry.",
    .es =
        "Se produjo un error inesperado durante {label}. Tus datos cifrados permanecen en este dispositivo; "
        "inténtalo de nuevo.",
    .fr =
        "Une erreur inattendue s’est produite pendant {label}. Vos données chiffrées restent sur cet appareil ; "
        "réessayez.",
    .it =
        "Si è verificato un errore imprevisto durante {label}. I tuoi dati cifrati restano su questo dispositivo; "
        "riprova.",
    .ja = "{label}中に予期しないエラーが発生しました。暗号化されたデータはこのデバイスに残ります。やり直してください。",
    .ko =
        "{label} 중에 예기치 않은 오류가 발생했습니다. 암호화된 데이터는 이 기기에 남아 있습니다. 다시 "
        "시도하세요.",
    .pt =
        "Ocorreu um erro inesperado durante {label}. Seus dados criptografados permanecem neste dispositivo; tente "
        "de novo.",
    .ru =
        "На этапе «{label}» произошла непредвиденная ошибка. Зашифрованные данные остаются на этом устройстве; "
        "повторите попытку.",
    .zh = "{label}期间发生了意外错误。你的加密数据仍保留在此设备上；请重试。",
};

// The temporary-outage sentence for the flush only: the operation is already in the outbox, so a
// later flush can send it without the owner.
constexpr LocalizedCatalogText kSavedServiceUnavailable{
    .ar = "الأصل محفوظ على هذا الجهاز لكنه لم يُرسل بعد: خدمة المزامنة غير متاحة مؤقتًا. سنعيد المحاولة تلقائيًا.",
    .de =
        "Der Vermögenswert ist auf diesem Gerät gespeichert, aber noch nicht gesendet: Der "
        "Synchronisierungsdienst ist vorübergehend nicht erreichbar. Wir versuchen es automatisch erneut.",
    .en =
        "The asset is saved on this device but not sent yet: the sync service is temporarily unavailable. We will "
        "retry automatically.",
    .es =
        "El activo está guardado en este dispositivo, pero aún no se ha enviado: el servicio de sincronización no "
        "está disponible temporalmente. Lo reintentaremos automáticamente.",
    .fr =
        "L’actif est enregistré sur cet appareil mais pas encore envoyé : le service de synchronisation est "
        "temporairement indisponible. Nous réessaierons automatiquement.",
    .it =
        "L’asset è salvato su questo dispositivo ma non è ancora stato inviato: il servizio di sincronizzazione "
        "non è temporaneamente disponibile. Riproveremo automaticamente.",
    .ja =
        "資産はこのデバイスに保存されましたが、まだ送信されていません：同期サービスが一時的に利用できません。"
        "自動的に再試行します。",
    .ko =
        "자산이 이 기기에 저장되었지만 아직 전송되지 않았습니다: 동기화 서비스를 일시적으로 사용할 수 없습니다. "
        "자동으로 다시 시도합니다.",
    .pt =
        "O ativo está salvo neste dispositivo, mas ainda não foi enviado: o serviço de sincronização está "
        "temporariamente indisponível. Tentaremos de novo automaticamente.",
    .ru =
        "Актив сохранён на этом устройстве, но ещё не отправлен: служба синхронизации временно недоступна. Мы "
        "повторим попытку автоматически.",
    .zh = "该资产已保存在此设备上，但尚未发送：同步服务暂时不可用。我们会自动重试。",
};

// The same outage before the flush. No operation was queued by this save, so the owner has to
// retry and no automatic attempt may be promised.
constexpr LocalizedCatalogText kNotQueuedServiceUnavailable{
    .ar = "لم تُدرج المزامنة في قائمة الانتظار لأن الخدمة غير متاحة مؤقتًا. أعد المحاولة بعد قليل.",
    .de =
        "Die Synchronisierung wurde nicht eingereiht, weil der Dienst vorübergehend nicht erreichbar ist. "
        "Versuchen Sie es gleich noch einmal.",
    .en = "Sync was not queued because the service is temporarily unavailable. Retry shortly.",
    .es =
        "La sincronización no se puso en cola porque el servicio no está disponible temporalmente. Inténtalo de "
        "nuevo en breve.",
    .fr =
        "La synchronisation n’a pas été mise en file d’attente car le service est temporairement indisponible. "
        "Réessayez dans un instant.",
    .it =
        "La sincronizzazione non è stata messa in coda perché il servizio non è temporaneamente disponibile. "
        "Riprova tra poco.",
    .ja =
        "サービスが一時的に利用できないため、同期はキューに追加されませんでした。しばらくしてからやり直してください。",
    .ko = "서비스를 일시적으로 사용할 수 없어 동기화가 대기열에 추가되지 않았습니다. 잠시 후 다시 시도하세요.",
    .pt =
        "A sincronização não foi enfileirada porque o serviço está temporariamente indisponível. Tente de novo em "
        "instantes.",
    .ru = "Синхронизация не поставлена в очередь: служба временно недоступна. Повторите попытку чуть позже.",
    .zh = "由于服务暂时不可用，同步未加入队列。请稍后重试。",
};

// The labels are phrases cut to fit the sentences around the placeholder, not free-standing
// titles. German, for example, carries the article in the case that "während" needs, and Russian
// stays in the nominative because the sentences quote it. Rewording the text before the
// placeholder may mean changing all five labels.
constexpr LocalizedCatalogText kLabelConfirmReleaseMaterials{
    .ar = "تأكيد مواد الإصدار",
    .de = "der Bestätigung der Freigabematerialien",
    .en = "release-material confirmation",
    .es = "la confirmación de los materiales de liberación",
    .fr = "la confirmation des éléments de libération",
    .it = "la conferma dei materiali di rilascio",
    .ja = "リリース素材の確認",
    .ko = "릴리스 자료 확인",
    .pt = "a confirmação dos materiais de liberação",
    .ru = "подтверждение материалов выдачи",
    .zh = "发布材料确认",
};

// In the error sentences this label appears only with kConfigurationUnavailable, because the
// restore stage otherwise ends in kQueueUnreadable, which has no placeholder.
constexpr LocalizedCatalogText kLabelRestoreOfflineSync{
    .ar = "استعادة قائمة الانتظار المحلية",
    .de = "der Wiederherstellung der lokalen Warteschlange",
    .en = "local queue restoration",
    .es = "la restauración de la cola local",
    .fr = "la restauration de la file locale",
    .it = "il ripristino della coda locale",
    .ja = "ローカルキューの復元",
    .ko = "로컬 대기열 복원",
    .pt = "a restauração da fila local",
    .ru = "восстановление локальной очереди",
    .zh = "本地队列恢复",
};

// Like the restore label, it reaches an error sentence only through kConfigurationUnavailable;
// other unexplained enqueue failures get kNotQueuedFreeSpace.
constexpr LocalizedCatalogText kLabelEnqueueStore{
    .ar = "الإدراج المحلي في قائمة الانتظار",
    .de = "der lokalen Einreihung",
    .en = "local queueing",
    .es = "la puesta en cola local",
    .fr = "la mise en file locale",
    .it = "l’accodamento locale",
    .ja = "ローカルでのキュー追加",
    .ko = "로컬 대기열 추가",
    .pt = "o enfileiramento local",
    .ru = "постановка в локальную очередь",
    .zh = "本地排队",
};

// Fills the placeholder for the stage in which the operation is already queued, so it names the
// delivery to the server and not the saving.
constexpr LocalizedCatalogText kLabelFlushSync{
    .ar = "التسليم إلى الخدمة البعيدة",
    .de = "der Übermittlung an den Server",
    .en = "remote service delivery",
    .es = "la entrega al servicio remoto",
    .fr = "la transmission au service distant",
    .it = "la consegna al servizio remoto",
    .ja = "リモートサービスへの送信",
    .ko = "원격 서비스 전달",
    .pt = "a entrega ao serviço remoto",
    .ru = "передача в удалённую службу",
    .zh = "远程服务传送",
};

// Stands for any stage that is not one of the four store stages, including
// "store-encrypted-package", the stage given to failures that never had a store wrapper.
constexpr LocalizedCatalogText kLabelOther{
    .ar = "المزامنة البعيدة",
    .de = "der Synchronisierung mit dem Server",
    .en = "remote synchronization",
    .es = "la sincronización remota",
    .fr = "la synchronisation distante",
    .it = "la sincronizzazione remota",
    .ja = "リモート同期",
    .ko = "원격 동기화",
    .pt = "a sincronização remota",
    .ru = "удалённая синхронизация",
    .zh = "远程同步",
};

// Copies the chosen translation into an owned string, which withLabel needs because it edits the
// sentence in place.
std::string text(std::string_view languageCode, const LocalizedCatalogText& texts) {
  return std::string(byLocale(languageCode, texts));
}

// Takes the sentence and the label in the same language and puts the second into the first. For
// "en", kConfigurationUnavailable and "enqueue-store", "during {label}" turns into "during local
// queueing".
std::string withLabel(std::string_view languageCode, const LocalizedCatalogText& texts, std::string_view stage) {
  std::string sentence = text(languageCode, texts);
  const std::size_t at = sentence.find(kLabel);
  // The check is needed because std::string::replace throws std::out_of_range for a position of
  // npos. A sentence without the placeholder is returned unchanged.
  if (at != std::string::npos) sentence.replace(at, kLabel.size(), localizedStoreStageLabel(languageCode, stage));
  return sentence;
}

// A plain, case-sensitive substring test. An empty part is found in any text, so a marker passed
// here must not be empty or its row would match all failures.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The three digits after the first "HTTP " that is followed by three digits.
std::optional<int> httpStatusIn(std::string_view message) {
  // The trailing space is part of the match: "HTTP 503" is recognised, while "HTTP/1.1 503" is
  // not.
  constexpr std::string_view prefix = "HTTP ";
  // Goes on to the next occurrence when the characters after one are not digits. In "HTTP error:
  // HTTP 503" the first candidate reads "err" and fails, and the second gives 503.
  for (std::size_t at = message.find(prefix); at != std::string_view::npos; at = message.find(prefix, at + 1)) {
    const std::size_t digits = at + prefix.size();
    // With fewer than three characters left there is no complete status, and a later occurrence
    // would have even less room, so the search can stop. "HTTP 50" has 7 characters and would need
    // 8, so it gives no status. The test also keeps the indexing below inside the message.
    if (digits + 3 > message.size()) break;
    int status = 0;
    bool allDigits = true;
    for (std::size_t i = digits; i < digits + 3; ++i) {
      // std::isdigit is undefined for negative values other than EOF, and a plain char may be
      // negative for bytes of non-ASCII text, hence the conversion first.
      const unsigned char c = static_cast<unsigned char>(message[i]);
      if (!std::isdigit(c)) {
        allDigits = false;
        break;
      }
      // Builds the number digit by digit; "503" runs through 5, 50 and 503.
      status = status * 10 + (c - '0');
    }
    // What follows the three digits is not examined and the range is not checked: "HTTP 5031"
    // gives 503 and "HTTP 000" gives 0. The callers compare with exact codes, so an odd number
    // simply matches none of them.
    if (allDigits) return status;
  }
  return std::nullopt;
}

// The failure unpacked: the store failure (if it is one), its stage and the
// cause the rows look at.
struct StoreFailureView {
  // Stays in place when the failure is not an EncryptedPackageStoreFailure. It equals none of the
  // four store stages, so stage-specific rows do not fire and the label falls back to kLabelOther.
  std::string stage = std::string(kStoreStageOutsideStore);
  bool perPackageKey = false;
  // Holding the exception_ptr here keeps the exception alive for as long as the view exists; the
  // typed pointers taken from it in localizedStoreEncryptedPackageError depend on that.
  std::exception_ptr cause;
};

// Removes one wrapper only. This has to happen before any text is matched, because the wrapper's
// own text gives just the type name of its cause, and codes such as "device_id_missing" would
// never be found in it.
StoreFailureView viewOf(const std::exception_ptr& failure) {
  StoreFailureView view;
  // Set before the try so that a failure of any other type is its own cause and the catch-all
  // handler has nothing left to do.
  view.cause = failure;
  try {
    // Rethrowing a null exception_ptr is undefined, so null is skipped. It leaves a null cause
    // with the outside stage, and the owner then gets kUnexpectedDuring with kLabelOther.
    if (failure) std::rethrow_exception(failure);
  } catch (const EncryptedPackageStoreFailure& e) {
    view.stage = e.stage();
    view.perPackageKey = e.perPackageKey();
    view.cause = e.cause();
  } catch (...) {
  }
  return view;
}

// Gives the text that the substring rows search. Null, or an exception that is neither of the two
// handled types, gives an empty string; the text rows then find nothing and the choice is left to
// type, status and stage.
std::string textOf(const std::exception_ptr& failure) {
  try {
    // Handlers are tried in order, so a ZelvaneException answers with text() before the general
    // handler could fall back on what().
    if (failure) std::rethrow_exception(failure);
  } catch (const ZelvaneException& e) {
    return e.text();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return {};
}

// Tests the dynamic type by rethrowing, since an exception_ptr cannot be inspected directly. The
// handler also accepts classes derived from T, and null or another type gives nullptr. The result
// is borrowed: the caller must keep holding an exception_ptr to the same exception while using it.
template <typename T>
const T* as(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const T& e) {
    // The object lives as long as the exception_ptr that holds it.
    return &e;
  } catch (...) {
  }
  return nullptr;
}

// Needs the API type, status 403 and the exact message together, so other 403 refusals do not
// count. localizedStoreEncryptedPackageError has no row for this case and answers it by status
// with kSessionInvalid; a caller that wants to tell the two apart has to ask
// isKycApprovalRequiredRefusal.
bool isKycRefusal(const std::exception_ptr& failure) {
  const auto* api = as<ZelvaneApiException>(failure);
  return api != nullptr && api->statusCode() == 403 && api->message() == "kyc approval required";
}

}  // namespace

// Compares the stage by its text, so it accepts any string, not only the header's constants. A new
// stage without a line here would be shown as "remote synchronization".
std::string localizedStoreStageLabel(std::string_view languageCode, std::string_view stage) {
  if (stage == kStoreStageConfirmReleaseMaterials) return text(languageCode, kLabelConfirmReleaseMaterials);
  if (stage == kStoreStageRestoreOfflineSync) return text(languageCode, kLabelRestoreOfflineSync);
  if (stage == kStoreStageEnqueueStore) return text(languageCode, kLabelEnqueueStore);
  if (stage == kStoreStageFlushSync) return text(languageCode, kLabelFlushSync);
  return text(languageCode, kLabelOther);
}

// Never fails for lack of a match: the last rows cover whatever is left, a null failure included.
// Rows that name a precise reason stand above those that judge by status, because one cause can
// satisfy both and the owner should get the more useful advice.
std::string localizedStoreEncryptedPackageError(std::string_view languageCode, const std::exception_ptr& failure) {
  const StoreFailureView view = viewOf(failure);
  const std::string& stage = view.stage;
  // Reaching the flush means the enqueue has succeeded. This flag therefore decides between
  // sentences saying that the asset is saved and will be sent, and sentences saying that nothing
  // was queued.
  const bool flush = stage == kStoreStageFlushSync;
  const std::string causeText = textOf(view.cause);
  // Each of these is null unless the cause has that type, so the rows below test the pointer
  // before reading from it. They point into the exception held by view.cause and must not outlive
  // view.
  const auto* sync = as<ZelvaneSyncException>(view.cause);
  const auto* api = as<ZelvaneApiException>(view.cause);
  const auto* escrow = as<ZelvaneOwnerKeyEscrowUnavailableException>(view.cause);

  // Matched by text, so it works for any exception type that carries the code. The sentence comes
  // from the attachment module, keeping one wording for an oversized attachment wherever it is
  // reported.
  if (contains(causeText, kAttachmentTooLargeCode)) {
    return localizedDocumentAttachmentError(languageCode, std::string_view(kAttachmentTooLargeCode));
  }
  // Must stay above the rejection row. The text of EncryptedPackageRejectedByServer includes its
  // message, so a parked store whose message holds this code matches both; here the owner learns
  // to delete an asset instead of being offered a plain retry.
  if (contains(causeText, "encrypted_package_storage_quota_exceeded")) return text(languageCode, kQuotaExceeded);
  if (as<EncryptedPackageRejectedByServer>(view.cause) != nullptr) return text(languageCode, kRejected);
  // "owner_absent" is left out because an unlock is not the remedy promised for it; such a failure
  // goes on to the rows below.
  if (escrow != nullptr && escrow->reason() != "owner_absent") return text(languageCode, kPendingUnlock);
  // The same wait when it arrives as a sync failure. An empty optional differs from one that holds
  // "owner_absent", so a failure that gives no reason at all is also shown as waiting for an
  // unlock.
  if (sync != nullptr && sync->message() == "owner_key_escrow_unavailable" &&
      sync->escrowReason() != std::optional<std::string>("owner_absent")) {
    return text(languageCode, kPendingUnlock);
  }
  // Both cases apply at any stage. The 503 is recognised by its message and has to be caught here,
  // because by status alone it would reach the last row and get one of the service-unavailable
  // sentences.
  if (as<EncryptedPackageUploadDeferred>(view.cause) != nullptr ||
      (api != nullptr && api->statusCode() == 503 && contains(api->message(), "Z7 package uploads are not enabled"))) {
    return text(languageCode, kPendingRetry);
  }
  // Covers only packages with their own Z7 key, and only when the message is exactly "HTTP 503". A
  // longer message that starts the same way does not match; unless another row takes it, it ends
  // as a saved asset with an unavailable service.
  if (view.perPackageKey && flush && sync != nullptr && sync->transient() && sync->message() == "HTTP 503") {
    return text(languageCode, kPendingRetry);
  }
  // Any remaining wait recorded by the outbox that an unlock would not end. Standing above the
  // device rows, it wins at the flush even when the text also names a missing proof or id. A wait
  // that does prompt an unlock passes on.
  if (flush && sync != nullptr && sync->waitReason() && !sync->promptsOwnerUnlock()) {
    return text(languageCode, kPendingRetry);
  }
  // Looks for either a readable message or a code, since the cause may carry one or the other. It
  // stands above the status rows so that a refusal with 401 or 403 that names the proof gets this
  // more exact advice and not kSessionInvalid.
  if (contains(causeText, "Device-bound Z2 session key is unavailable.") ||
      contains(causeText, "device_bound_proof_missing")) {
    return text(languageCode, flush ? kDeviceProofSavedNotSent : kDeviceProofNotQueued);
  }
  // Also two spellings of one condition, and again tested before the status. If a text names both
  // the proof and the id, the proof row above wins.
  if (contains(causeText, "device id is missing") || contains(causeText, "device_id_missing")) {
    return text(languageCode, flush ? kDeviceIdSavedNotSent : kDeviceIdNotQueued);
  }
  // Reported with the stage because a configuration failure can surface at any of them, and the
  // sentence has no other detail to offer.
  if (as<ZelvaneApiConfigurationException>(view.cause) != nullptr) {
    return withLabel(languageCode, kConfigurationUnavailable, stage);
  }
  // A two-way choice over the enum: whatever is not remoteKeyMismatch gets the local sentence, so
  // a third member would land there unless it is given its own case.
  if (const auto* confirmation = as<VaultReleaseMaterialsConfirmationException>(view.cause)) {
    return text(languageCode, confirmation->failure() == VaultReleaseMaterialsFailure::remoteKeyMismatch
                                  ? kRemoteKeyMismatch
                                  : kLocalKeyMismatch);
  }
  // Stays empty when the cause is neither an API nor a sync failure, or when a sync message holds
  // no status. An API exception's own number is preferred over one parsed from text.
  std::optional<int> status;
  if (api != nullptr) {
    status = api->statusCode();
  } else if (sync != nullptr) {
    status = httpStatusIn(sync->message());
  }
  // An empty optional is unequal to any number, so a failure without a status passes this row and
  // the next without a separate check.
  if (status == 401 || status == 403) return text(languageCode, kSessionInvalid);
  if (stage == kStoreStageConfirmReleaseMaterials && status == 404) return text(languageCode, kReleaseMaterialsMissing);
  const bool transientSync = sync != nullptr && sync->transient();
  // An empty status satisfies all three inequalities, so unknown exceptions enter this branch
  // along with codes such as 500. An API 500 at the flush gives kUnexpectedDuring, while an API
  // 502 there skips the branch and gives kSavedServiceUnavailable. A sync failure marked transient
  // skips it whatever its status.
  if (!transientSync && status != 502 && status != 503 && status != 504) {
    if (stage == kStoreStageRestoreOfflineSync) return text(languageCode, kQueueUnreadable);
    if (stage == kStoreStageEnqueueStore) return text(languageCode, kNotQueuedFreeSpace);
    // Left for the confirmation stage, the flush and failures outside the store, where the label
    // is what tells the owner how far the save got.
    return withLabel(languageCode, kUnexpectedDuring, stage);
  }
  // Reached only by temporary failures: a transient sync failure, or a status of 502, 503 or 504.
  return text(languageCode, flush ? kSavedServiceUnavailable : kNotQueuedServiceUnavailable);
}

// True for any cause at the flush stage except a rejection, an EncryptedPackageUploadDeferred
// included, because the operation stays in the outbox after the enqueue. The wrapper is required:
// a bare cause gives false, since nothing then shows that the enqueue was passed. A rejected store
// also gives false, as it is parked and no longer on its way.
bool isDurablyQueuedUpload(const std::exception_ptr& failure) {
  const auto* store = as<EncryptedPackageStoreFailure>(failure);
  return store != nullptr && store->stage() == kStoreStageFlushSync &&
         as<EncryptedPackageRejectedByServer>(store->cause()) == nullptr;
}

// Accepts the refusal either bare or inside one store failure, and at any stage, so callers need
// not unwrap the exception themselves.
bool isKycApprovalRequiredRefusal(const std::exception_ptr& failure) {
  if (isKycRefusal(failure)) return true;
  const auto* store = as<EncryptedPackageStoreFailure>(failure);
  return store != nullptr && isKycRefusal(store->cause());
}

}  // namespace zelvane
