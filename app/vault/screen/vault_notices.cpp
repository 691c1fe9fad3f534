// Each text in the order ar, de, en, es, fr, it, ja, ko, pt, ru, zh. A count
// text has a form for exactly 1 and one for every other count, where "{n}"
// stands for the count in decimal; Japanese, Korean, Chinese, Russian and
// Arabic use one form with the count for every count.
#include "app/vault/screen/vault_notices.h"

#include <string>

#include "app/records/vault_asset_catalog_texts.h"

namespace zelvane {
namespace {

// Pairs the two grammatical forms of one counted sentence, each in the eleven languages. countText
// picks the form first and the language second, so the two members must say the same thing and
// differ just in number.
struct CountText {
  LocalizedCatalogText one;
  // Used for 0 and for negative counts as well as for 2 and up, because countText tests for
  // exactly 1.
  LocalizedCatalogText other;
};

// Shown when the seal state is blocked and delivery now would still hand out the last sealed
// version. The second sentence depends on that condition, so the text must not be used for a
// blocked state without it. Like the other tables here, it uses designated initialisers, which C++
// requires in the order the members are declared.
constexpr LocalizedCatalogText kBlockedLastSealed{
    .ar = "سيتم حجب بعض الحزم. سيتلقى المستفيدون الآخرون آخر نسخة مختومة.",
    .de =
        "Einige Pakete würden zurückgehalten. Die übrigen Begünstigten würden die zuletzt versiegelte Version "
        "erhalten.",
    .en = "Some packages would be withheld. The other beneficiaries would receive the last sealed version.",
    .es = "Algunos paquetes se retendrían. Los demás beneficiarios recibirían la última versión sellada.",
    .fr = "Certains paquets seraient retenus. Les autres bénéficiaires recevraient la dernière version scellée.",
    .it = "Alcuni pacchetti verrebbero trattenuti. Gli altri beneficiari riceverebbero l'ultima versione sigillata.",
    .ja = "一部のパッケージは保留されます。他の受取人には最後に封印されたバージョンが届きます。",
    .ko = "일부 패키지는 보류됩니다. 다른 수혜자는 마지막으로 봉인된 버전을 받게 됩니다.",
    .pt = "Alguns pacotes seriam retidos. Os outros beneficiários receberiam a última versão selada.",
    .ru = "Некоторые пакеты будут удержаны. Остальные получатели получат последнюю запечатанную версию.",
    .zh = "部分数据包将被扣留。其他受益人将收到最后封存的版本。"};

// The other half of the blocked case: buildVaultNotices takes this text for every deliveryNow
// value except lastSealed, including one added to the enum later.
constexpr LocalizedCatalogText kBlockedNothing{
    .ar = "تغييرات غير مختومة: إذا انطلق المشغّل الآن، فلن يتلقى أي مستفيد شيئًا.",
    .de = "Nicht versiegelte Änderungen: Würde der Auslöser jetzt greifen, erhielte kein Begünstigter etwas.",
    .en = "Unsealed changes: if the trigger fired now, no beneficiary would receive anything.",
    .es = "Cambios sin sellar: si el activador se disparara ahora, ningún beneficiario recibiría nada.",
    .fr =
        "Modifications non scellées : si le déclencheur se produisait maintenant, aucun bénéficiaire ne recevrait "
        "rien.",
    .it = "Modifiche non sigillate: se l'attivazione scattasse ora, nessun beneficiario riceverebbe nulla.",
    .ja = "未封印の変更があります。今トリガーが作動すると、どの受取人にも何も届きません。",
    .ko = "봉인되지 않은 변경 사항: 지금 트리거가 작동하면 어떤 수혜자도 아무것도 받지 못합니다.",
    .pt = "Alterações não seladas: se o gatilho disparasse agora, nenhum beneficiário receberia nada.",
    .ru = "Незапечатанные изменения: если бы условие сработало сейчас, ни один получатель ничего бы не получил.",
    .zh = "存在未封存的更改：如果现在触发，任何受益人都不会收到任何内容。"};

// Promises the last sealed version, which is why buildVaultNotices demands deliveryNow ==
// lastSealed in addition to the changesPending state before showing it.
constexpr LocalizedCatalogText kChangesPending{
    .ar = "لم تُختم التغييرات بعد: سيتلقى المستفيدون آخر نسخة مختومة.",
    .de = "Änderungen noch nicht versiegelt: Begünstigte würden die zuletzt versiegelte Version erhalten.",
    .en = "Changes not yet sealed: beneficiaries would receive the last sealed version.",
    .es = "Cambios aún sin sellar: los beneficiarios recibirían la última versión sellada.",
    .fr = "Modifications pas encore scellées : les bénéficiaires recevraient la dernière version scellée.",
    .it = "Modifiche non ancora sigillate: i beneficiari riceverebbero l'ultima versione sigillata.",
    .ja = "変更はまだ封印されていません。受取人には最後に封印されたバージョンが届きます。",
    .ko = "변경 사항이 아직 봉인되지 않았습니다. 수혜자는 마지막으로 봉인된 버전을 받게 됩니다.",
    .pt = "Alterações ainda não seladas: os beneficiários receberiam a última versão selada.",
    .ru = "Изменения ещё не запечатаны: получатели получат последнюю запечатанную версию.",
    .zh = "更改尚未封存：受益人将收到最后封存的版本。"};

// The languages with one form for every count repeat the same "{n}" sentence in both members, so
// countText needs no rule per language. An edit to such a sentence has to be made in both places,
// or the wording would change between a count of 1 and a count of 2.
constexpr CountText kLockedItems{.one = {.ar = "العناصر المقفلة على هذا الجهاز: {n}.",
                                         .de = "1 Element ist auf diesem Gerät gesperrt.",
                                         .en = "1 item is locked on this device.",
                                         .es = "1 elemento está bloqueado en este dispositivo.",
                                         .fr = "1 élément est verrouillé sur cet appareil.",
                                         .it = "1 elemento è bloccato su questo dispositivo.",
                                         .ja = "この端末でロックされている項目: {n} 件。",
                                         .ko = "이 기기에서 잠긴 항목: {n}개.",
                                         .pt = "1 item está bloqueado neste dispositivo.",
                                         .ru = "Заблокировано элементов на этом устройстве: {n}.",
                                         .zh = "此设备上已锁定的项目：{n} 项。"},
                                 .other = {.ar = "العناصر المقفلة على هذا الجهاز: {n}.",
                                           .de = "{n} Elemente sind auf diesem Gerät gesperrt.",
                                           .en = "{n} items are locked on this device.",
                                           .es = "{n} elementos están bloqueados en este dispositivo.",
                                           .fr = "{n} éléments sont verrouillés sur cet appareil.",
                                           .it = "{n} elementi sono bloccati su questo dispositivo.",
                                           .ja = "この端末でロックされている項目: {n} 件。",
                                           .ko = "이 기기에서 잠긴 항목: {n}개.",
                                           .pt = "{n} itens estão bloqueados neste dispositivo.",
                                           .ru = "Заблокировано элементов на этом устройстве: {n}.",
                                           .zh = "此设备上已锁定的项目：{n} 项。"}};

// Whole sentences are stored twice because more than the noun changes with the count: English ends
// in "complete it" or "complete them", and German, Spanish, French, Italian and Portuguese change
// their pronoun too. The instruction to unlock matches the button of this notice, whose action is
// unlockAndReplay.
constexpr CountText kWaitingUploads{
    .one = {.ar = "عناصر بانتظار الرفع: {n}. افتح الخزنة على هذا الجهاز لإكمال الرفع.",
            .de = "1 Element wartet auf den Upload: Entsperren Sie den Tresor auf diesem Gerät, um ihn abzuschließen.",
            .en = "1 item is waiting to upload: unlock the vault on this device to complete it.",
            .es = "1 elemento está esperando para subirse: desbloquea la bóveda en este dispositivo para completarlo.",
            .fr = "1 élément attend d'être envoyé : déverrouillez le coffre sur cet appareil pour le terminer.",
            .it = "1 elemento è in attesa di caricamento: sblocca la cassaforte su questo dispositivo per completarlo.",
            .ja = "アップロード待ちの項目: {n} 件。この端末で保管庫のロックを解除すると完了します。",
            .ko = "업로드 대기 중인 항목: {n}개. 이 기기에서 금고 잠금을 해제하면 완료됩니다.",
            .pt = "1 item está aguardando envio: desbloqueie o cofre neste dispositivo para concluí-lo.",
            .ru = "Элементов ожидают загрузки: {n}. Разблокируйте хранилище на этом устройстве, чтобы завершить.",
            .zh = "等待上传的项目：{n} 项。在此设备上解锁保险库即可完成。"},
    .other = {.ar = "عناصر بانتظار الرفع: {n}. افتح الخزنة على هذا الجهاز لإكمال الرفع.",
              .de = "{n} Elemente warten auf den Upload: Entsperren Sie den Tresor auf diesem Gerät, um sie "
                    "abzuschließen.",
              .en = "{n} items are waiting to upload: unlock the vault on this device to complete them.",
              .es = "{n} elementos están esperando para subirse: desbloquea la bóveda en este dispositivo para "
                    "completarlos.",
              .fr = "{n} éléments attendent d'être envoyés : déverrouillez le coffre sur cet appareil pour les "
                    "terminer.",
              .it = "{n} elementi sono in attesa di caricamento: sblocca la cassaforte su questo dispositivo per "
                    "completarli.",
              .ja = "アップロード待ちの項目: {n} 件。この端末で保管庫のロックを解除すると完了します。",
              .ko = "업로드 대기 중인 항목: {n}개. 이 기기에서 금고 잠금을 해제하면 완료됩니다.",
              .pt = "{n} itens estão aguardando envio: desbloqueie o cofre neste dispositivo para concluí-los.",
              .ru = "Элементов ожидают загрузки: {n}. Разблокируйте хранилище на этом устройстве, чтобы завершить.",
              .zh = "等待上传的项目：{n} 项。在此设备上解锁保险库即可完成。"}};

// The participle agrees with the count in several languages, for example French "refusée" and
// "refusées", so putting a number into a single sentence would not be enough.
constexpr CountText kRejectedChanges{.one = {.ar = "التغييرات التي رفضها الخادم: {n}.",
                                             .de = "1 Änderung vom Server abgelehnt.",
                                             .en = "1 change rejected by the server.",
                                             .es = "1 cambio rechazado por el servidor.",
                                             .fr = "1 modification refusée par le serveur.",
                                             .it = "1 modifica rifiutata dal server.",
                                             .ja = "サーバーに拒否された変更: {n} 件。",
                                             .ko = "서버에서 거부된 변경 사항: {n}개.",
                                             .pt = "1 alteração rejeitada pelo servidor.",
                                             .ru = "Изменений отклонено сервером: {n}.",
                                             .zh = "服务器拒绝的更改：{n} 项。"},
                                     .other = {.ar = "التغييرات التي رفضها الخادم: {n}.",
                                               .de = "{n} Änderungen vom Server abgelehnt.",
                                               .en = "{n} changes rejected by the server.",
                                               .es = "{n} cambios rechazados por el servidor.",
                                               .fr = "{n} modifications refusées par le serveur.",
                                               .it = "{n} modifiche rifiutate dal server.",
                                               .ja = "サーバーに拒否された変更: {n} 件。",
                                               .ko = "서버에서 거부된 변경 사항: {n}개.",
                                               .pt = "{n} alterações rejeitadas pelo servidor.",
                                               .ru = "Изменений отклонено сервером: {n}.",
                                               .zh = "服务器拒绝的更改：{n} 项。"}};

// Shared by two buttons that trigger different actions, unlockVaultKeys on the locked items notice
// and unlockAndReplay on the waiting uploads notice. A change of wording here shows on both.
constexpr LocalizedCatalogText kUnlock{.ar = "فتح القفل",
                                       .de = "Entsperren",
                                       .en = "Unlock",
                                       .es = "Desbloquear",
                                       .fr = "Déverrouiller",
                                       .it = "Sblocca",
                                       .ja = "ロック解除",
                                       .ko = "잠금 해제",
                                       .pt = "Desbloquear",
                                       .ru = "Разблокировать",
                                       .zh = "解锁"};

// Label of the first button on the rejected changes notice, tied there to retryParked.
constexpr LocalizedCatalogText kRetry{.ar = "إعادة المحاولة",
                                      .de = "Erneut versuchen",
                                      .en = "Retry",
                                      .es = "Reintentar",
                                      .fr = "Réessayer",
                                      .it = "Riprova",
                                      .ja = "再試行",
                                      .ko = "다시 시도",
                                      .pt = "Tentar novamente",
                                      .ru = "Повторить",
                                      .zh = "重试"};

// Label of the second button on the rejected changes notice, tied to discardParked. That button is
// outlined while Retry is tonal, so the two also differ in looks.
constexpr LocalizedCatalogText kDiscard{.ar = "تجاهل",
                                        .de = "Verwerfen",
                                        .en = "Discard",
                                        .es = "Descartar",
                                        .fr = "Abandonner",
                                        .it = "Scarta",
                                        .ja = "破棄",
                                        .ko = "폐기",
                                        .pt = "Descartar",
                                        .ru = "Отбросить",
                                        .zh = "放弃"};

// Turns one table entry into a QString. The choice of language, also for a code outside the
// eleven, is left entirely to byLocale.
QString text(const LocalizedCatalogText& texts, std::string_view languageCode) {
  const std::string_view chosen = byLocale(languageCode, texts);
  // A string_view need not end in a null character, so the length is passed explicitly. The cast
  // is there because Qt counts in the signed qsizetype. fromUtf8 decodes into a new string, so the
  // result does not refer back to the table, and the literals must be compiled as UTF-8 for the
  // non-Latin texts to come out right.
  return QString::fromUtf8(chosen.data(), static_cast<qsizetype>(chosen.size()));
}

// Builds a counted sentence by choosing the form, then the language, then filling in the number.
// With kLockedItems and "en", a count of 1 gives "1 item is locked on this device." and 3 gives "3
// items are locked on this device."
QString countText(const CountText& texts, std::int64_t count, std::string_view languageCode) {
  QString result = text(count == 1 ? texts.one : texts.other, languageCode);
  // Replaces every "{n}" and changes nothing where the text has none, as in the English form for
  // 1, which spells the digit out. The Japanese form for 1 does hold the marker and gets its
  // number here. QString::number writes plain digits without grouping, so 1200 appears as "1200"
  // in all languages.
  result.replace(QStringLiteral("{n}"), QString::number(count));
  return result;
}

}  // namespace

// Gives the tone as the string that vaultNoticesVariant puts under "tone". The switch has no
// default label, which lets compilers that check enum switches warn when a new tone is not
// handled.
QString vaultNoticeToneName(VaultNoticeTone tone) {
  switch (tone) {
    case VaultNoticeTone::info:
      return QStringLiteral("info");
    case VaultNoticeTone::warning:
      return QStringLiteral("warning");
    case VaultNoticeTone::critical:
      return QStringLiteral("critical");
  }
  // Reached just for a value outside the three enumerators. It falls back to the mildest tone, so
  // the caller still gets a usable name.
  return QStringLiteral("info");
}

// Gives an action as a string, which vaultNoticeActionFromName turns back into the enumerator by
// calling this same function. The names must therefore stay distinct and non-empty for the round
// trip to work.
QString vaultNoticeActionName(VaultNoticeActionKind action) {
  switch (action) {
    case VaultNoticeActionKind::unlockVaultKeys:
      return QStringLiteral("unlockVaultKeys");
    case VaultNoticeActionKind::unlockAndReplay:
      return QStringLiteral("unlockAndReplay");
    case VaultNoticeActionKind::retryParked:
      return QStringLiteral("retryParked");
    case VaultNoticeActionKind::discardParked:
      return QStringLiteral("discardParked");
  }
  // An action without a case yields an empty string instead of a borrowed name, so it cannot be
  // mistaken for one of the four real actions.
  return QString();
}

// Inverse of vaultNoticeActionName. It tries the known actions in turn and compares names, so the
// strings are written in one place. "retryParked" matches on the third try, while an empty,
// misspelt or differently cased name gives nullopt, which the caller has to handle.
std::optional<VaultNoticeActionKind> vaultNoticeActionFromName(const QString& name) {
  // A new action kind must be added to this list as well as to the switch in
  // vaultNoticeActionName. The compiler does not notice if it is missing here, and its name would
  // then come back as nullopt.
  for (const VaultNoticeActionKind action :
       {VaultNoticeActionKind::unlockVaultKeys, VaultNoticeActionKind::unlockAndReplay,
        VaultNoticeActionKind::retryParked, VaultNoticeActionKind::discardParked}) {
    if (vaultNoticeActionName(action) == name) return action;
  }
  return std::nullopt;
}

// Like the two functions after it, this does not treat 0 specially: in English it would return "0
// items are locked on this device." Leaving out the notice for an empty count is the job of
// buildVaultNotices.
QString vaultLockedItemsText(std::int64_t count, std::string_view languageCode) {
  return countText(kLockedItems, count, languageCode);
}
QString vaultWaitingUploadsText(std::int64_t count, std::string_view languageCode) {
  return countText(kWaitingUploads, count, languageCode);
}
QString vaultRejectedChangesText(std::int64_t count, std::string_view languageCode) {
  return countText(kRejectedChanges, count, languageCode);
}
QString vaultNoticeUnlockLabel(std::string_view languageCode) { return text(kUnlock, languageCode); }
QString vaultNoticeRetryLabel(std::string_view languageCode) { return text(kRetry, languageCode); }
QString vaultNoticeDiscardLabel(std::string_view languageCode) { return text(kDiscard, languageCode); }

// Turns a state snapshot into the notices to show, in a fixed order: release seal, locked items,
// waiting uploads, rejected changes. The blocks are independent, so the result holds from zero to
// four notices. For example, with no seal, 2 locked items, no uploads, 1 parked operation and
// "en", it returns "2 items are locked on this device." followed by "1 change rejected by the
// server."
std::vector<VaultNotice> buildVaultNotices(const VaultNoticeState& state, std::string_view languageCode) {
  std::vector<VaultNotice> notices;
  // Without seal information there is nothing to say about delivery, so this block is skipped and
  // the seal is not dereferenced.
  if (state.releaseSeal) {
    const ZelvaneZ7ReleaseSeal& seal = *state.releaseSeal;
    // What beneficiaries would get at this moment is kept apart from the seal state, because it
    // selects the text when blocked and decides whether there is a notice at all when changes are
    // pending.
    const bool lastSealed = seal.deliveryNow == ZelvaneZ7ReleaseDelivery::lastSealed;
    // Blocked is tested first and yields a critical notice whatever the delivery is. The branches
    // exclude each other, so at most one release notice appears, and any other combination of
    // state and delivery adds none.
    if (seal.state == ZelvaneZ7ReleaseSealState::blocked) {
      // The fields are filled by position: key, icon, tone, text, actions. Key and icon are both
      // strings, so swapping them would still compile. The empty braces at the end mean a notice
      // without buttons.
      notices.push_back(VaultNotice{QStringLiteral("vault-notice-release-blocked"),
                                    QStringLiteral("alertCircle"),
                                    VaultNoticeTone::critical,
                                    text(lastSealed ? kBlockedLastSealed : kBlockedNothing, languageCode),
                                    {}});
    } else if (seal.state == ZelvaneZ7ReleaseSealState::changesPending && lastSealed) {
      // Only a warning, because beneficiaries would still receive the last sealed version, just
      // without the newest changes.
      notices.push_back(VaultNotice{QStringLiteral("vault-notice-release-changes-pending"),
                                    QStringLiteral("history"),
                                    VaultNoticeTone::warning,
                                    text(kChangesPending, languageCode),
                                    {}});
    }
  }
  // A count of zero or below adds no notice, and the same test guards the two counts further down.
  if (state.lockedAssetCount > 0) {
    // The unlock button here is enabled unconditionally and does not depend on outboxBusy, unlike
    // the buttons of the two notices that follow.
    notices.push_back(
        VaultNotice{QStringLiteral("vault-notice-locked-assets"),
                    QStringLiteral("lock"),
                    VaultNoticeTone::info,
                    vaultLockedItemsText(state.lockedAssetCount, languageCode),
                    {VaultNoticeAction{QString(), vaultNoticeUnlockLabel(languageCode), VaultNoticeButtonStyle::tonal,
                                       true, VaultNoticeActionKind::unlockVaultKeys}}});
  }
  // While the outbox is busy, the upload and rejection notices stay visible with their counts but
  // their buttons are disabled, so replay, retry and discard are not offered during that time. The
  // flag is read once, so both notices agree within one result.
  const bool actionsEnabled = !state.outboxBusy;
  if (state.pendingEscrowUploadCount > 0) {
    // Carries the same label as the locked items button but a different action, unlockAndReplay,
    // so code that handles a press must go by the action and not by the label.
    notices.push_back(
        VaultNotice{QStringLiteral("vault-notice-pending-escrow-uploads"),
                    QStringLiteral("refresh"),
                    VaultNoticeTone::warning,
                    vaultWaitingUploadsText(state.pendingEscrowUploadCount, languageCode),
                    {VaultNoticeAction{QStringLiteral("vault-notice-pending-escrow-uploads-unlock"),
                                       vaultNoticeUnlockLabel(languageCode), VaultNoticeButtonStyle::tonal,
                                       actionsEnabled, VaultNoticeActionKind::unlockAndReplay}}});
  }
  if (state.parkedOperationCount > 0) {
    // The one notice with two buttons. Their order in this list is the order in which
    // vaultNoticesVariant passes them on, Retry before Discard.
    notices.push_back(VaultNotice{
        QStringLiteral("vault-notice-parked-operations"),
        QStringLiteral("refresh"),
        VaultNoticeTone::critical,
        vaultRejectedChangesText(state.parkedOperationCount, languageCode),
        {VaultNoticeAction{QStringLiteral("vault-notice-parked-operations-retry"), vaultNoticeRetryLabel(languageCode),
                           VaultNoticeButtonStyle::tonal, actionsEnabled, VaultNoticeActionKind::retryParked},
         VaultNoticeAction{QStringLiteral("vault-notice-parked-operations-discard"),
                           vaultNoticeDiscardLabel(languageCode), VaultNoticeButtonStyle::outlined, actionsEnabled,
                           VaultNoticeActionKind::discardParked}}});
  }
  return notices;
}

// Converts the notices into nested Qt variants, a list of maps that each hold a list of action
// maps, keeping the order of the input. Enums become strings, so a reader does not depend on their
// numeric values. The map keys are a contract with whoever reads the result, and renaming one here
// breaks that reader without a compile error. An empty vector gives an empty list.
QVariantList vaultNoticesVariant(const std::vector<VaultNotice>& notices) {
  QVariantList list;
  for (const VaultNotice& notice : notices) {
    // Created anew for each notice so that buttons do not carry over from one to the next. A
    // notice without buttons still gets an "actions" entry holding an empty list, so a reader can
    // loop over it without checking first.
    QVariantList actions;
    for (const VaultNoticeAction& action : notice.actions) {
      QVariantMap map;
      map.insert(QStringLiteral("key"), action.key);
      map.insert(QStringLiteral("label"), action.label);
      // A two-way choice: any style other than tonal is reported as "outlined", so a third style
      // would need its own case here.
      map.insert(QStringLiteral("style"),
                 action.style == VaultNoticeButtonStyle::tonal ? QStringLiteral("tonal") : QStringLiteral("outlined"));
      map.insert(QStringLiteral("enabled"), action.enabled);
      // Written with the same function that vaultNoticeActionFromName compares against, so this
      // string can be handed back unchanged to recover the action kind.
      map.insert(QStringLiteral("action"), vaultNoticeActionName(action.action));
      actions.push_back(map);
    }
    QVariantMap map;
    map.insert(QStringLiteral("key"), notice.key);
    map.insert(QStringLiteral("icon"), notice.icon);
    map.insert(QStringLiteral("tone"), vaultNoticeToneName(notice.tone));
    map.insert(QStringLiteral("text"), notice.text);
    // Inserted after the inner loop has finished, because the map stores the list as it is at this
    // point and later additions to the local list would not reach it.
    map.insert(QStringLiteral("actions"), actions);
    list.push_back(map);
  }
  return list;
}

}  // namespace zelvane
