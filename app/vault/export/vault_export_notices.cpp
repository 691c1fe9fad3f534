// Each text in the order ar, de, en, es, fr, it, ja, ko, pt, ru, zh; "{n}"
// stands for the count in decimal.
#include "app/vault/export/vault_export_notices.h"

#include <vector>

#include "app/records/vault_asset_catalog_texts.h"

namespace zelvane {
namespace {

// Turns the counts of items left out of an export into localized text. The constants hold one
// sentence per language with a marker for the count, and withCount picks the language and fills
// the marker. The message functions take plain counts, while the notice functions unpack an
// artifact or a refusal and hand its counts to them. A refusal's own sentence comes first and the
// counts message is added behind it, if there is one. Nothing is kept between calls, so the
// functions can be called in any order.
constexpr LocalizedCatalogText kLocked{.ar = "مقفلة على هذا الجهاز: {n}.",
                                       .de = "Auf diesem Gerät gesperrt: {n}.",
                                       .en = "Locked on this device: {n}.",
                                       .es = "Bloqueados en este dispositivo: {n}.",
                                       .fr = "Verrouillés sur cet appareil : {n}.",
                                       .it = "Bloccati su questo dispositivo: {n}.",
                                       .ja = "この端末でロック中: {n} 件。",
                                       .ko = "이 기기에서 잠김: {n}개.",
                                       .pt = "Bloqueados neste dispositivo: {n}.",
                                       .ru = "Заблокировано на этом устройстве: {n}.",
                                       .zh = "此设备上已锁定：{n} 项。"};

// The number stands apart after the colon, so the wording need not agree with it and one form
// serves every count.
constexpr LocalizedCatalogText kUnreadable{.ar = "غير قابلة للقراءة: {n}.",
                                           .de = "Nicht lesbar: {n}.",
                                           .en = "Unreadable: {n}.",
                                           .es = "Ilegibles: {n}.",
                                           .fr = "Illisibles : {n}.",
                                           .it = "Illeggibili: {n}.",
                                           .ja = "読み取れない項目: {n} 件。",
                                           .ko = "읽을 수 없음: {n}개.",
                                           .pt = "Ilegíveis: {n}.",
                                           .ru = "Не удалось прочитать: {n}.",
                                           .zh = "无法读取：{n} 项。"};

// Used for a count of exactly 1. Six languages (de, en, es, fr, it, pt) write the digit 1 out in
// the text, so for any other count they would show a wrong number. The other five keep "{n}" and
// repeat their kPendingOther text; a change to one of those must be made in both tables.
constexpr LocalizedCatalogText kPendingOne{
    .ar = "لا يزال رفع العناصر جاريًا ({n})، وستصبح قابلة للتصدير بعد المزامنة.",
    .de = "1 Element wird noch hochgeladen und ist nach der Synchronisierung exportierbar.",
    .en = "1 item is still being uploaded and will be exportable after sync.",
    .es = "1 elemento aún se está subiendo y se podrá exportar tras la sincronización.",
    .fr = "1 élément est encore en cours d'envoi et pourra être exporté après la synchronisation.",
    .it = "1 elemento è ancora in caricamento e sarà esportabile dopo la sincronizzazione.",
    .ja = "{n} 件の項目をアップロード中です。同期後にエクスポートできます。",
    .ko = "항목 {n}개를 아직 업로드하는 중이며 동기화 후 내보낼 수 있습니다.",
    .pt = "1 item ainda está sendo enviado e poderá ser exportado após a sincronização.",
    .ru = "Ещё загружается элементов: {n}. Их можно будет экспортировать после синхронизации.",
    .zh = "仍有 {n} 项正在上传，同步后即可导出。"};

// Used for every count except 1, so 0 gives "0 items are still being uploaded..." in English. Here
// all eleven texts carry "{n}".
constexpr LocalizedCatalogText kPendingOther{
    .ar = "لا يزال رفع العناصر جاريًا ({n})، وستصبح قابلة للتصدير بعد المزامنة.",
    .de = "{n} Elemente werden noch hochgeladen und sind nach der Synchronisierung exportierbar.",
    .en = "{n} items are still being uploaded and will be exportable after sync.",
    .es = "{n} elementos aún se están subiendo y se podrán exportar tras la sincronización.",
    .fr = "{n} éléments sont encore en cours d'envoi et pourront être exportés après la synchronisation.",
    .it = "{n} elementi sono ancora in caricamento e saranno esportabili dopo la sincronizzazione.",
    .ja = "{n} 件の項目をアップロード中です。同期後にエクスポートできます。",
    .ko = "항목 {n}개를 아직 업로드하는 중이며 동기화 후 내보낼 수 있습니다.",
    .pt = "{n} itens ainda estão sendo enviados e poderão ser exportados após a sincronização.",
    .ru = "Ещё загружается элементов: {n}. Их можно будет экспортировать после синхронизации.",
    .zh = "仍有 {n} 项正在上传，同步后即可导出。"};

// The count stands in brackets behind a general plural, so there is no form for one: a count of 1
// reads "the items are locked on this device (1)".
constexpr LocalizedCatalogText kKeysUnavailable{
    .ar = "لم يكتمل تصدير الخزنة: العناصر مقفلة على هذا الجهاز ({n}).",
    .de = "Der Tresorexport wurde nicht abgeschlossen: Die Elemente sind auf diesem Gerät gesperrt ({n}).",
    .en = "Vault export was not completed: the items are locked on this device ({n}).",
    .es = "La exportación de la bóveda no se completó: los elementos están bloqueados en este dispositivo ({n}).",
    .fr = "L'export du coffre n'a pas abouti : les éléments sont verrouillés sur cet appareil ({n}).",
    .it = "L'esportazione del Vault non è stata completata: gli elementi sono bloccati su questo dispositivo ({n}).",
    .ja = "保管庫のエクスポートは完了しませんでした: 項目はこの端末でロックされています ({n})。",
    .ko = "보관함 내보내기를 완료하지 못했습니다: 항목이 이 기기에서 잠겨 있습니다 ({n}).",
    .pt = "A exportação do cofre não foi concluída: os itens estão bloqueados neste dispositivo ({n}).",
    .ru = "Экспорт хранилища не завершён: элементы заблокированы на этом устройстве ({n}).",
    .zh = "保险库导出未完成：这些项目在此设备上已锁定（{n}）。"};

// The language's text with every "{n}" replaced by the count.
std::string withCount(std::string_view languageCode, const LocalizedCatalogText& texts, std::int64_t count) {
  const std::string_view text = byLocale(languageCode, texts);
  const std::string number = std::to_string(count);
  std::string result;
  // Enough for a text with one marker: the number goes in and the three bytes of "{n}" drop out.
  // More markers would only make the string grow.
  result.reserve(text.size() + number.size());
  for (std::size_t at = 0; at < text.size();) {
    // compare() shortens the range at the end of the text, so the last one or two bytes are
    // compared as a shorter piece, which can't equal "{n}", and nothing is read past the end.
    if (text.compare(at, 3, "{n}") == 0) {
      result += number;
      // Steps over the whole marker. The inserted number is in the result, not in the text being
      // scanned, so it is never searched itself.
      at += 3;
    } else {
      // Copies a single byte, not a character. That keeps UTF-8 intact, because the bytes of a
      // multi-byte character are never equal to '{' and are copied one after the other in their
      // order.
      result += text[at];
      ++at;
    }
  }
  return result;
}

std::string joinedByBlanks(const std::vector<std::string>& sentences) {
  std::string joined;
  for (const std::string& sentence : sentences) {
    // The blank goes in before a sentence and only when something precedes it, so the result has
    // none at either end. It is also put after the full-width stop of Japanese and Chinese.
    if (!joined.empty()) joined += ' ';
    joined += sentence;
  }
  return joined;
}

// The sentence, then one blank and the addition when there is one.
std::string followedBy(std::string sentence, const std::optional<std::string>& addition) {
  // No addition leaves the sentence as it is, without a trailing blank. This relies on the counts
  // message giving none, not an empty string, when it has nothing to say.
  if (addition) sentence += ' ' + *addition;
  return sentence;
}

}  // namespace

// The parameters run unreadable, locked, pending, but the sentences come out locked, unreadable,
// pending. All three have the same type, so swapped arguments compile without a word. For example
// (1, 2, 3) in English gives "Locked on this device: 2. Unreadable: 1. 3 items are still being
// uploaded...".
std::optional<std::string> vaultExportWithheldCountsMessage(std::string_view languageCode, std::int64_t unreadableCount,
                                                            std::int64_t lockedCount, std::int64_t pendingCount) {
  std::vector<std::string> sentences;
  if (lockedCount > 0) sentences.push_back(withCount(languageCode, kLocked, lockedCount));
  if (unreadableCount > 0) sentences.push_back(withCount(languageCode, kUnreadable, unreadableCount));
  // Goes through the message function rather than a table, so the choice between the form for one
  // and the general form is made in one place.
  if (pendingCount > 0) sentences.push_back(vaultExportPendingUploadsMessage(languageCode, pendingCount));
  // None tells the caller that there is nothing to show or to append; negative counts end here as
  // well, since they fail the tests above.
  if (sentences.empty()) return std::nullopt;
  return joinedByBlanks(sentences);
}

std::string vaultExportPendingUploadsMessage(std::string_view languageCode, std::int64_t count) {
  // Only this exact comparison selects the form for one. A count of 0 or below isn't filtered
  // here: the counts message does that before it calls, and the pending refusal passes its count
  // on as it is.
  return withCount(languageCode, count == 1 ? kPendingOne : kPendingOther, count);
}

std::string vaultExportKeysUnavailableMessage(std::string_view languageCode, std::int64_t count) {
  return withCount(languageCode, kKeysUnavailable, count);
}

std::optional<std::string> vaultExportWithheldNotice(std::string_view languageCode,
                                                     const VaultExportArtifact& artifact) {
  return vaultExportWithheldCountsMessage(languageCode, artifact.unreadableCount, artifact.lockedCount,
                                          artifact.pendingUploadCount);
}

std::string vaultExportKeysUnavailableNotice(std::string_view languageCode,
                                             const VaultExportKeysUnavailableException& refusal) {
  // The locked count is already in the first sentence, so 0 is passed in its place to keep it from
  // appearing twice. With 4 locked, 0 unreadable and 1 pending, the sentence with (4) is followed
  // only by the one for 1 pending item.
  return followedBy(
      vaultExportKeysUnavailableMessage(languageCode, refusal.lockedCount()),
      vaultExportWithheldCountsMessage(languageCode, refusal.unreadableCount(), 0, refusal.pendingUploadCount()));
}

std::string vaultExportPendingUploadsNotice(std::string_view languageCode,
                                            const VaultExportPendingUploadsException& refusal) {
  // The pending count is in the leading sentence, so the counts message is left with its default
  // of 0 pending. Only the unreadable sentence can follow: 7 pending and 3 unreadable give the
  // pending sentence, then "Unreadable: 3."
  return followedBy(vaultExportPendingUploadsMessage(languageCode, refusal.pendingUploadCount()),
                    vaultExportWithheldCountsMessage(languageCode, refusal.unreadableCount(), 0));
}

}  // namespace zelvane
