/*
 * Turns an outcome of a vault edit or deletion into the sentence shown to the user. The texts are
 * compile-time constants, one table per outcome with a field per language; textsOf picks the table
 * by outcome and byLocale then picks the field by language code. There is no mutable state, so
 * calls may come in any order. saveAssetMutation in vault_asset_mutations.cpp is the caller that
 * decides which outcome applies, so a change of wording here must still fit the conditions tested
 * there.
 */
#include "app/vault/mutations/vault_asset_mutation_copy.h"

#include "app/records/vault_asset_catalog_texts.h"

namespace zelvane {
namespace {

// Shown when a legacy upload completed, or when a Z7 upload completed and its durability mark
// reads committed. The designated initialisers here and below must follow the field order of
// LocalizedCatalogText, or the file does not compile.
constexpr LocalizedCatalogText kEditSynced{
    .ar = "تم تحديث الأصل ومزامنته.",
    .de = "Vermögenswert aktualisiert und synchronisiert.",
    .en = "Asset updated and synced.",
    .es = "Activo actualizado y sincronizado.",
    .fr = "Actif mis à jour et synchronisé.",
    .it = "Asset aggiornato e sincronizzato.",
    .ja = "資産を更新し、同期しました。",
    .ko = "자산을 업데이트하고 동기화했습니다.",
    .pt = "Ativo atualizado e sincronizado.",
    .ru = "Актив обновлён и синхронизирован.",
    .zh = "资产已更新并同步。",
};

// Shown when the Z7 upload completed but the durability mark is absent or not yet committed. Long
// sentences are split into adjacent literals that the compiler joins without a separator, so the
// space before the closing quote in "prochain " has to stay.
constexpr LocalizedCatalogText kEditPendingDurability{
    .ar = "تم تحديث الأصل. متاح على جميع أجهزتك؛ وللمستفيدين اعتبارًا من الختم التالي.",
    .de =
        "Vermögenswert aktualisiert. Auf allen Ihren Geräten verfügbar; für Begünstigte ab der nächsten Versiegelung.",
    .en = "Asset updated. Available on all your devices; for beneficiaries from the next sealing.",
    .es = "Activo actualizado. Disponible en todos tus dispositivos; para los beneficiarios, desde el próximo sellado.",
    .fr =
        "Actif mis à jour. Disponible sur tous vos appareils ; pour les bénéficiaires, à partir du prochain "
        "scellement.",
    .it = "Asset aggiornato. Disponibile su tutti i tuoi dispositivi; per i beneficiari dalla prossima sigillatura.",
    .ja = "資産を更新しました。すべてのデバイスで利用できます。受取人には次回の封印から反映されます。",
    .ko = "자산을 업데이트했습니다. 모든 기기에서 사용할 수 있으며, 수혜자에게는 다음 봉인부터 반영됩니다.",
    .pt =
        "Ativo atualizado. Disponível em todos os seus dispositivos; para os beneficiários, a partir da próxima "
        "selagem.",
    .ru = "Актив обновлён. Доступен на всех ваших устройствах; для получателей — со следующего запечатывания.",
    .zh = "资产已更新。已在你的所有设备上可用；受益人将在下次封存后获得。",
};

// Shown when the edit has no sync disposition: the flush failed without parking the operation, the
// report did not list it as completed, or the upload wait ran out.
constexpr LocalizedCatalogText kEditQueued{
    .ar = "تم تحديث الأصل محليًا. المزامنة معلّقة.",
    .de = "Vermögenswert lokal aktualisiert. Die Synchronisierung steht noch aus.",
    .en = "Asset updated locally. Sync is pending.",
    .es = "Activo actualizado localmente. La sincronización está pendiente.",
    .fr = "Actif mis à jour localement. La synchronisation est en attente.",
    .it = "Asset aggiornato in locale. La sincronizzazione è in attesa.",
    .ja = "資産をこの端末で更新しました。同期は保留中です。",
    .ko = "자산을 이 기기에서 업데이트했습니다. 동기화가 대기 중입니다.",
    .pt = "Ativo atualizado localmente. A sincronização está pendente.",
    .ru = "Актив обновлён локально. Синхронизация ожидает.",
    .zh = "资产已在本地更新。同步待完成。",
};

// Joined to kEditQueued with a single space by saveAssetMutation, so it has to read as a complete
// second sentence and not as a clause of the first.
constexpr LocalizedCatalogText kWithdrawPending{
    .ar = "سيتم سحب النسخة المختومة بمجرد رفع التعديل.",
    .de = "Die versiegelte Version wird zurückgezogen, sobald die Änderung hochgeladen ist.",
    .en = "The sealed version will be withdrawn once the edit is uploaded.",
    .es = "La versión sellada se retirará en cuanto se suba la modificación.",
    .fr = "La version scellée sera retirée dès que la modification aura été envoyée.",
    .it = "La versione sigillata sarà ritirata non appena la modifica sarà caricata.",
    .ja = "変更がアップロードされると、封印済みのバージョンは取り下げられます。",
    .ko = "수정 내용이 업로드되면 봉인된 버전이 철회됩니다.",
    .pt = "A versão selada será retirada assim que a alteração for enviada.",
    .ru = "Запечатанная версия будет отозвана, как только изменение будет загружено.",
    .zh = "修改上传后，已封存的版本将被撤回。",
};

// Covers more than a key mismatch: syncAssetMutation also ends here without a session, a
// resolvable write protocol or a local draft. It doubles as the fallback of textsOf.
constexpr LocalizedCatalogText kBindingFailure{
    .ar = "لم يتم تحديث الأصل: البيانات المشفرة لا تطابق المفتاح المعتمد.",
    .de = "Vermögenswert nicht aktualisiert: Die verschlüsselten Daten passen nicht zum autorisierten Schlüssel.",
    .en = "Asset not updated: the encrypted data does not match the authorized key.",
    .es = "Activo no actualizado: los datos cifrados no coinciden con la clave autorizada.",
    .fr = "Actif non mis à jour : les données chiffrées ne correspondent pas à la clé autorisée.",
    .it = "Asset non aggiornato: i dati cifrati non corrispondono alla chiave autorizzata.",
    .ja = "資産は更新されていません：暗号化されたデータが承認済みの鍵と一致しません。",
    .ko = "자산이 업데이트되지 않았습니다: 암호화된 데이터가 승인된 키와 일치하지 않습니다.",
    .pt = "Ativo não atualizado: os dados criptografados não correspondem à chave autorizada.",
    .ru = "Актив не обновлён: зашифрованные данные не соответствуют разрешённому ключу.",
    .zh = "资产未更新：加密数据与授权密钥不匹配。",
};

// Shown when the flush report lists the edit as rejected, or when the flush failed and the
// operation is found parked in the queue. The server's own message, if there is one, is not part
// of the text.
constexpr LocalizedCatalogText kEditRejected{
    .ar = "رفض الخادم التعديل: يمكنك إعادة المحاولة أو تجاهله.",
    .de = "Änderung vom Server abgelehnt: Sie können sie erneut versuchen oder verwerfen.",
    .en = "Edit rejected by the server: you can retry or discard it.",
    .es = "El servidor rechazó la modificación: puedes reintentarla o descartarla.",
    .fr = "Modification refusée par le serveur : vous pouvez la réessayer ou l’abandonner.",
    .it = "Modifica rifiutata dal server: puoi riprovare o annullarla.",
    .ja = "サーバーが変更を拒否しました：再試行するか破棄できます。",
    .ko = "서버가 수정을 거부했습니다: 다시 시도하거나 취소할 수 있습니다.",
    .pt = "Alteração rejeitada pelo servidor: você pode tentar de novo ou descartá-la.",
    .ru = "Сервер отклонил изменение: можно повторить попытку или отменить его.",
    .zh = "服务器拒绝了此修改：你可以重试或放弃。",
};

// Shown when the flush report lists the deletion as completed. By then the row has already been
// taken out of the app state.
constexpr LocalizedCatalogText kDeleteSynced{
    .ar = "تم حذف الأصل ومزامنته.",
    .de = "Vermögenswert gelöscht und synchronisiert.",
    .en = "Asset deleted and synced.",
    .es = "Activo eliminado y sincronizado.",
    .fr = "Actif supprimé et synchronisé.",
    .it = "Asset eliminato e sincronizzato.",
    .ja = "資産を削除し、同期しました。",
    .ko = "자산을 삭제하고 동기화했습니다.",
    .pt = "Ativo excluído e sincronizado.",
    .ru = "Актив удалён и синхронизирован.",
    .zh = "资产已删除并同步。",
};

// Shown when the flush failed or left the deletion incomplete while the operation still waits
// unparked in the queue. The row leaves the list at once, hence the wording about hiding.
constexpr LocalizedCatalogText kDeleteQueued{
    .ar = "تم إخفاء الأصل محليًا. الحذف عن بُعد في قائمة الانتظار.",
    .de = "Vermögenswert lokal ausgeblendet. Das Löschen auf dem Server steht in der Warteschlange.",
    .en = "Asset hidden locally. Remote deletion is queued.",
    .es = "Activo oculto localmente. La eliminación remota está en cola.",
    .fr = "Actif masqué localement. La suppression à distance est en file d’attente.",
    .it = "Asset nascosto in locale. L’eliminazione remota è in coda.",
    .ja = "資産をこの端末で非表示にしました。サーバーでの削除は待機中です。",
    .ko = "자산을 이 기기에서 숨겼습니다. 원격 삭제가 대기열에 있습니다.",
    .pt = "Ativo oculto localmente. A exclusão remota está na fila.",
    .ru = "Актив скрыт локально. Удаление на сервере поставлено в очередь.",
    .zh = "资产已在本地隐藏。远程删除已排队。",
};

// Reserved for a parked deletion that names a base package and did not come from a conflict
// review. Other parked deletions are reported as conflicts with a catalogue message, and the asset
// stays in the list.
constexpr LocalizedCatalogText kDeleteRejected{
    .ar = "رفض الخادم الحذف: يمكنك إعادة المحاولة أو تجاهله.",
    .de = "Löschen vom Server abgelehnt: Sie können es erneut versuchen oder verwerfen.",
    .en = "Deletion rejected by the server: you can retry or discard it.",
    .es = "El servidor rechazó la eliminación: puedes reintentarla o descartarla.",
    .fr = "Suppression refusée par le serveur : vous pouvez la réessayer ou l’abandonner.",
    .it = "Eliminazione rifiutata dal server: puoi riprovare o annullarla.",
    .ja = "サーバーが削除を拒否しました：再試行するか破棄できます。",
    .ko = "서버가 삭제를 거부했습니다: 다시 시도하거나 취소할 수 있습니다.",
    .pt = "Exclusão rejeitada pelo servidor: você pode tentar de novo ou descartá-la.",
    .ru = "Сервер отклонил удаление: можно повторить попытку или отменить его.",
    .zh = "服务器拒绝了此删除：你可以重试或放弃。",
};

// The starting value of the message in the delete branch, so it stands for failures that give no
// disposition, such as a missing session or store, and not just for an unpaired device.
constexpr LocalizedCatalogText kDeleteNotSynced{
    .ar = "لم تتم مزامنة الحذف: اقرن هذا الجهاز قبل حذف هذا الأصل من الخادم.",
    .de = "Löschen nicht synchronisiert: Koppeln Sie dieses Gerät, bevor Sie diesen Vermögenswert vom Server löschen.",
    .en = "Delete not synced: pair this device before deleting this asset from the server.",
    .es = "Eliminación no sincronizada: vincula este dispositivo antes de eliminar este activo del servidor.",
    .fr = "Suppression non synchronisée : associez cet appareil avant de supprimer cet actif du serveur.",
    .it = "Eliminazione non sincronizzata: associa questo dispositivo prima di eliminare questo asset dal server.",
    .ja = "削除は同期されていません：この資産をサーバーから削除する前に、この端末をペアリングしてください。",
    .ko = "삭제가 동기화되지 않았습니다: 서버에서 이 자산을 삭제하기 전에 이 기기를 페어링하세요.",
    .pt = "Exclusão não sincronizada: emparelhe este dispositivo antes de excluir este ativo do servidor.",
    .ru = "Удаление не синхронизировано: привяжите это устройство, прежде чем удалять актив с сервера.",
    .zh = "删除未同步：请先配对此设备，再从服务器删除此资产。",
};

// Not used by saveAssetMutation: an offline edit without a kept protocol ends in the
// binding-failure text there. The Japanese literal is split in the middle of a word, which is
// right because the pieces join without a space.
constexpr LocalizedCatalogText kWritingNotSetUp{
    .ar = "لا يمكن إنشاء أصل جديد دون اتصال بعد: اتصل مرة واحدة لإعداد الكتابة على هذا الجهاز، ثم أعد المحاولة.",
    .de =
        "Neue Vermögenswerte können offline noch nicht angelegt werden: Verbinden Sie sich einmal, um das Schreiben "
        "auf diesem Gerät einzurichten, und versuchen Sie es dann erneut.",
    .en = "New assets cannot be created offline yet: connect once to set up writing on this device, then try again.",
    .es =
        "Todavía no se pueden crear activos sin conexión: conéctate una vez para configurar la escritura en este "
        "dispositivo y vuelve a intentarlo.",
    .fr =
        "Impossible de créer un actif hors ligne pour l'instant : connectez-vous une fois pour configurer "
        "l'écriture sur cet appareil, puis réessayez.",
    .it =
        "Non puoi ancora creare nuovi asset offline: connettiti una volta per configurare la scrittura su questo "
        "dispositivo, poi riprova.",
    .ja =
        "まだオフラインで新しい資産を作成できません。一度接続してこの端末での書き込みを設定してから、もう一度お試しくだ"
        "さい。",
    .ko = "아직 오프라인에서 새 자산을 만들 수 없습니다. 한 번 연결하여 이 기기에서 쓰기를 설정한 뒤 다시 시도하세요.",
    .pt =
        "Ainda não é possível criar ativos offline: conecte-se uma vez para configurar a gravação neste "
        "dispositivo e tente novamente.",
    .ru =
        "Новые активы пока нельзя создавать офлайн: подключитесь один раз, чтобы настроить запись на этом "
        "устройстве, и повторите попытку.",
    .zh = "暂时无法离线创建新资产：请先联网一次以在此设备上设置写入，然后重试。",
};

// Returns a reference to a constant with static storage, so the result stays valid for the life of
// the program and no table is copied.
const LocalizedCatalogText& textsOf(VaultAssetMutationMessage message) {
  // The switch has no default label, so a compiler that warns about unhandled enumerators can
  // point out an outcome added without a text.
  switch (message) {
    case VaultAssetMutationMessage::editSynced:
      return kEditSynced;
    case VaultAssetMutationMessage::editPendingDurability:
      return kEditPendingDurability;
    case VaultAssetMutationMessage::editQueued:
      return kEditQueued;
    case VaultAssetMutationMessage::withdrawPending:
      return kWithdrawPending;
    case VaultAssetMutationMessage::bindingFailure:
      return kBindingFailure;
    case VaultAssetMutationMessage::editRejected:
      return kEditRejected;
    case VaultAssetMutationMessage::deleteSynced:
      return kDeleteSynced;
    case VaultAssetMutationMessage::deleteQueued:
      return kDeleteQueued;
    case VaultAssetMutationMessage::deleteRejected:
      return kDeleteRejected;
    case VaultAssetMutationMessage::deleteNotSynced:
      return kDeleteNotSynced;
    case VaultAssetMutationMessage::writingNotSetUp:
      return kWritingNotSetUp;
  }
  // Reached only by a value outside the enumerators, for example one made by a cast. Reporting a
  // failure there avoids claiming that something was saved.
  return kBindingFailure;
}

}  // namespace

// Copies the chosen text into a string the caller owns. For example, editQueued with "de" gives
// the German sentence of kEditQueued, while "nl" has no field and gives the English one.
std::string vaultAssetMutationMessage(VaultAssetMutationMessage message, std::string_view languageCode) {
  return std::string(byLocale(languageCode, textsOf(message)));
}

}  // namespace zelvane
