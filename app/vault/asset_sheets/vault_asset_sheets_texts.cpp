// Each text in the order ar, de, en, es, fr, it, ja, ko, pt, ru, zh.
#include "app/vault/asset_sheets/vault_asset_sheets_texts.h"

#include "app/records/vault_asset_catalog_texts.h"
#include "app/vault/vault_asset_lock_label.h"

namespace zelvane {
namespace {

// Turns a text's enum value and a language code into the words the asset sheets show. Nine of the
// ten values have a compile-time table here that holds the eleven languages side by side; the
// switch at the end picks the table and byLocale picks the language within it. The tenth value,
// unlockAction, borrows its words from the asset lock label. The tables sit in the unnamed
// namespace, so other code reaches them only through vaultAssetSheetText. They never change at run
// time, and no call has to come before another.
constexpr LocalizedCatalogText kDetailHeading{.ar = "تفاصيل العنصر",
                                              .de = "Details des Elements",
                                              .en = "Asset details",
                                              .es = "Detalles del elemento",
                                              .fr = "Détails de l’élément",
                                              .it = "Dettagli dell’elemento",
                                              .ja = "項目の詳細",
                                              .ko = "항목 세부 정보",
                                              .pt = "Detalhes do item",
                                              .ru = "Сведения об элементе",
                                              .zh = "项目详情"};

// Labels the category field only. The names of the categories themselves, such as the one for
// digitalWallets, come from VaultCatalogCategoryCopy, so a new category needs no change here.
constexpr LocalizedCatalogText kCategory{.ar = "الفئة",
                                         .de = "Kategorie",
                                         .en = "Category",
                                         .es = "Categoría",
                                         .fr = "Catégorie",
                                         .it = "Categoria",
                                         .ja = "カテゴリ",
                                         .ko = "카테고리",
                                         .pt = "Categoria",
                                         .ru = "Категория",
                                         .zh = "类别"};

// Each language spells out the tab's name inside its sentence, as in „Begünstigte“ or
// «Получатели». These are plain literals with no tie to the tab's own label, so renaming the tab
// means editing these sentences by hand. The members must keep the order in which
// LocalizedCatalogText declares them, because C++ rejects designated initializers that are out of
// order.
constexpr LocalizedCatalogText kDesignationHint{
    .ar = "لتعيينه أو تغيير المستفيد، استخدم علامة تبويب المستفيدين.",
    .de = "Um es zuzuweisen oder den Begünstigten zu ändern, nutze den Tab „Begünstigte“.",
    .en = "To assign it or change the beneficiary, use the Beneficiaries tab.",
    .es = "Para asignarlo o cambiar el beneficiario, usa la pestaña Beneficiarios.",
    .fr = "Pour l’attribuer ou changer de bénéficiaire, utilisez l’onglet Bénéficiaires.",
    .it = "Per assegnarlo o cambiare beneficiario, usa la scheda Beneficiari.",
    .ja = "割り当てや受取人の変更は「受取人」タブで行います。",
    .ko = "지정하거나 수혜자를 바꾸려면 수혜자 탭을 사용하세요.",
    .pt = "Para atribuí-lo ou mudar o beneficiário, use a aba Beneficiários.",
    .ru = "Чтобы назначить или сменить получателя, откройте вкладку «Получатели».",
    .zh = "如需分配或更改受益人，请使用“受益人”标签页。"};

// The detail sheet and the locked-asset sheet both take their delete button's label from this
// table, so a change of wording shows up on both.
constexpr LocalizedCatalogText kDelete{.ar = "حذف",
                                       .de = "Löschen",
                                       .en = "Delete",
                                       .es = "Eliminar",
                                       .fr = "Supprimer",
                                       .it = "Elimina",
                                       .ja = "削除",
                                       .ko = "삭제",
                                       .pt = "Excluir",
                                       .ru = "Удалить",
                                       .zh = "删除"};

// Japanese and Chinese happen to share the same characters here. Each still has its own member, so
// one can be reworded without touching the other.
constexpr LocalizedCatalogText kSave{.ar = "حفظ",
                                     .de = "Speichern",
                                     .en = "Save",
                                     .es = "Guardar",
                                     .fr = "Enregistrer",
                                     .it = "Salva",
                                     .ja = "保存",
                                     .ko = "저장",
                                     .pt = "Salvar",
                                     .ru = "Сохранить",
                                     .zh = "保存"};

// Names what ticking the box does, so it has to read as an action. The subtitle below explains
// both outcomes and only makes sense next to this title.
constexpr LocalizedCatalogText kWithdrawTitle{.ar = "سحب النسخة المختومة مسبقًا",
                                              .de = "Bereits versiegelte Version zurückziehen",
                                              .en = "Withdraw the already-sealed version",
                                              .es = "Retirar la versión ya sellada",
                                              .fr = "Retirer la version déjà scellée",
                                              .it = "Ritira la versione già sigillata",
                                              .ja = "封印済みのバージョンを取り下げる",
                                              .ko = "이미 봉인된 버전 철회",
                                              .pt = "Retirar a versão já selada",
                                              .ru = "Отозвать уже запечатанную версию",
                                              .zh = "撤回已封存的版本"};

// Covers both states of the box: ticked, nothing is delivered until the owner seals again;
// unticked, the beneficiaries get the previous sealed version. The long sentences are split into
// adjacent literals, which the compiler joins with nothing in between. The space before a closing
// quote is therefore part of the sentence, and dropping it would run two words together. Japanese
// is split without one because it writes no space there.
constexpr LocalizedCatalogText kWithdrawSubtitle{
    .ar =
        "إذا انطلق المشغّل قبل الختم التالي، فلن يُسلَّم شيء حتى تختم مجددًا؛ وإلا فسيتلقى المستفيدون النسخة "
        "المختومة السابقة.",
    .de =
        "Löst der Auslöser vor der nächsten Versiegelung aus, wird nichts zugestellt, bis du erneut versiegelst; "
        "sonst erhalten die Begünstigten die vorherige versiegelte Version.",
    .en =
        "If the trigger fired before the next sealing, nothing would be delivered until you seal again; otherwise "
        "beneficiaries would receive the previous sealed version.",
    .es =
        "Si el activador se dispara antes del próximo sellado, no se entregará nada hasta que vuelvas a sellar; de "
        "lo contrario, los beneficiarios recibirían la versión sellada anterior.",
    .fr =
        "Si le déclencheur se produisait avant le prochain scellement, rien ne serait remis tant que vous n’avez "
        "pas scellé à nouveau ; sinon, les bénéficiaires recevraient la version scellée précédente.",
    .it =
        "Se l’attivazione avvenisse prima della prossima sigillatura, non verrebbe consegnato nulla finché non "
        "sigilli di nuovo; altrimenti i beneficiari riceverebbero la versione sigillata precedente.",
    .ja =
        "次の封印の前にトリガーが作動した場合、再び封印するまで何も届きません。そうしない場合、受取人には前回封印"
        "されたバージョンが届きます。",
    .ko =
        "다음 봉인 전에 트리거가 작동하면 다시 봉인할 때까지 아무것도 전달되지 않습니다. 그렇지 않으면 수혜자는 "
        "이전에 봉인된 버전을 받습니다.",
    .pt =
        "Se o gatilho disparar antes da próxima selagem, nada será entregue até você selar de novo; caso contrário, "
        "os beneficiários receberiam a versão selada anterior.",
    .ru =
        "Если триггер сработает до следующего запечатывания, ничего не будет доставлено, пока вы не запечатаете "
        "снова; иначе получатели получат предыдущую запечатанную версию.",
    .zh = "如果触发发生在下一次封存之前，在你再次封存之前不会交付任何内容；否则受益人将收到之前封存的版本。"};

// Tells the owner that unlocking will open the item, so it fits only a sheet that also offers the
// unlock button. An asset that is unreadable for another reason needs a different body.
constexpr LocalizedCatalogText kLockedKeyUnavailable{
    .ar = "العنصر مقفل على هذا الجهاز: افتح القفل لعرضه.",
    .de = "Element auf diesem Gerät gesperrt: entsperre es, um es zu öffnen.",
    .en = "Item locked on this device: unlock it to open it.",
    .es = "Elemento bloqueado en este dispositivo: desbloquéalo para abrirlo.",
    .fr = "Élément verrouillé sur cet appareil : déverrouillez-le pour l’ouvrir.",
    .it = "Elemento bloccato su questo dispositivo: sbloccalo per aprirlo.",
    .ja = "この端末では項目がロックされています。開くにはロックを解除してください。",
    .ko = "이 기기에서 항목이 잠겨 있습니다. 열려면 잠금을 해제하세요.",
    .pt = "Item bloqueado neste dispositivo: desbloqueie-o para abri-lo.",
    .ru = "Элемент заблокирован на этом устройстве: разблокируйте его, чтобы открыть.",
    .zh = "该项目在此设备上已锁定：请解锁后打开。"};

// The leading space belongs to each text, including the Japanese and Chinese ones, so a size can
// be put straight in front of it: 48213 followed by the English text reads "48213 bytes". Trimming
// these strings would glue the unit to the number.
constexpr LocalizedCatalogText kBytesSuffix{.ar = " بايت",
                                            .de = " Byte",
                                            .en = " bytes",
                                            .es = " bytes",
                                            .fr = " octets",
                                            .it = " byte",
                                            .ja = " バイト",
                                            .ko = " 바이트",
                                            .pt = " bytes",
                                            .ru = " байт",
                                            .zh = " 字节"};

}  // namespace

// Returns a std::string of its own, so the caller can keep the result without holding on to a
// table or to languageCode. The switch has no default on purpose of coverage: compilers can then
// warn when a new enum value has no case.
std::string vaultAssetSheetText(VaultAssetSheetText text, std::string_view languageCode) {
  switch (text) {
    // Each case ties one enum value to one table, and a wrong pairing would still compile because
    // the tables share a type. For example, saveAction with "de" selects kSave and yields
    // "Speichern".
    case VaultAssetSheetText::detailHeading:
      return std::string(byLocale(languageCode, kDetailHeading));
    case VaultAssetSheetText::category:
      return std::string(byLocale(languageCode, kCategory));
    case VaultAssetSheetText::designationHint:
      return std::string(byLocale(languageCode, kDesignationHint));
    case VaultAssetSheetText::deleteAction:
      return std::string(byLocale(languageCode, kDelete));
    case VaultAssetSheetText::saveAction:
      return std::string(byLocale(languageCode, kSave));
    case VaultAssetSheetText::withdrawTitle:
      return std::string(byLocale(languageCode, kWithdrawTitle));
    case VaultAssetSheetText::withdrawSubtitle:
      return std::string(byLocale(languageCode, kWithdrawSubtitle));
    case VaultAssetSheetText::lockedKeyUnavailable:
      return std::string(byLocale(languageCode, kLockedKeyUnavailable));
    // The availability is fixed to keyUnavailable, so the answer does not depend on the state of
    // the asset being shown. The label comes back as an optional; if there is none, the caller
    // gets an empty string and not an exception.
    case VaultAssetSheetText::unlockAction:
      // The same words as the lock label of an asset whose key is not here.
      return vaultAssetLockLabel(VaultAssetAvailability::keyUnavailable, languageCode).value_or(std::string());
    case VaultAssetSheetText::bytesSuffix:
      return std::string(byLocale(languageCode, kBytesSuffix));
  }
  // Reached only when text holds a number that matches no enumerator, for instance after a cast.
  // It gives an empty string, where running off the end of the function would be undefined
  // behaviour.
  return {};
}

}  // namespace zelvane
