// Each text in the order ar, de, en, es, fr, it, ja, ko, pt, ru, zh.
#include "app/vault/details/vault_asset_details_copy.h"

#include "app/records/vault_asset_catalog_texts.h"

namespace zelvane {
namespace {

// Designated initialisers must follow the order in which the members are declared, so a new
// language has to go in at its place here and in the other tables. Leaving one out can still
// compile, and that language would then get the member's default instead of a text.
constexpr LocalizedCatalogText kContextDetails{.ar = "تفاصيل السياق",
                                               .de = "Kontextdetails",
                                               .en = "Context details",
                                               .es = "Detalles de contexto",
                                               .fr = "Détails de contexte",
                                               .it = "Dettagli di contesto",
                                               .ja = "補足情報",
                                               .ko = "상황 설명",
                                               .pt = "Detalhes de contexto",
                                               .ru = "Подробности",
                                               .zh = "背景信息"};

// The document status while nothing is attached: before the first pick, and again once a
// submission has wiped the document. The controller's tests compare the English text exactly.
constexpr LocalizedCatalogText kNoDocument{.ar = "لم يتم رفع أي مستند",
                                           .de = "Kein Dokument hochgeladen",
                                           .en = "No document uploaded",
                                           .es = "Ningún documento subido",
                                           .fr = "Aucun document importé",
                                           .it = "Nessun documento caricato",
                                           .ja = "書類はアップロードされていません",
                                           .ko = "업로드된 문서 없음",
                                           .pt = "Nenhum documento enviado",
                                           .ru = "Документ не загружен",
                                           .zh = "尚未上传文档"};

// The document status while a document is attached. It speaks of encryption still to come, because
// attaching only holds the bytes on the device; the submit step encrypts and stores them.
constexpr LocalizedCatalogText kDocumentReady{.ar = "المستند جاهز للتشفير المحلي",
                                              .de = "Dokument bereit zur lokalen Verschlüsselung",
                                              .en = "Document ready for local encryption",
                                              .es = "Documento listo para el cifrado local",
                                              .fr = "Document prêt pour le chiffrement local",
                                              .it = "Documento pronto per la cifratura locale",
                                              .ja = "書類は端末内で暗号化する準備ができました",
                                              .ko = "로컬 암호화 준비가 된 문서",
                                              .pt = "Documento pronto para a criptografia local",
                                              .ru = "Документ готов к локальному шифрованию",
                                              .zh = "文档已准备好在本地加密"};

// Takes the place of the upload button's label while a pick runs, and the usual label returns when
// the pick ends. The dots are one ellipsis character, not three full stops, and the tests compare
// it as such.
constexpr LocalizedCatalogText kPreparing{.ar = "جارٍ التحضير…",
                                          .de = "Wird vorbereitet…",
                                          .en = "Preparing…",
                                          .es = "Preparando…",
                                          .fr = "Préparation…",
                                          .it = "Preparazione…",
                                          .ja = "準備中…",
                                          .ko = "준비 중…",
                                          .pt = "Preparando…",
                                          .ru = "Подготовка…",
                                          .zh = "正在准备…"};

// A promise to the owner about who can read the item, shown whatever the state of the form. A
// change in one language should keep the same meaning in the others: saved encrypted, visible to
// the owner and the assigned beneficiaries, never to the service.
constexpr LocalizedCatalogText kNote{
    .ar = "يُحفظ مشفّرًا. لا يراه إلا أنت والمستفيدون المعيّنون، ونحن لا نراه أبدًا.",
    .de = "Verschlüsselt gespeichert. Nur Sie und zugewiesene Begünstigte können es sehen, niemals wir.",
    .en = "Saved encrypted. Only you and assigned beneficiaries can see it, never us.",
    .es = "Se guarda cifrado. Solo tú y los beneficiarios asignados podéis verlo, nunca nosotros.",
    .fr = "Enregistré chiffré. Seuls vous et les bénéficiaires désignés pouvez le voir, jamais nous.",
    .it = "Salvato cifrato. Solo tu e i beneficiari assegnati potete vederlo, mai noi.",
    .ja = "暗号化して保存されます。見られるのはあなたと指定した受取人だけで、私たちが見ることはありません。",
    .ko = "암호화되어 저장됩니다. 본인과 지정된 수혜자만 볼 수 있으며, 저희는 절대 볼 수 없습니다.",
    .pt = "Salvo criptografado. Só você e os beneficiários designados podem ver, nunca nós.",
    .ru = "Сохраняется в зашифрованном виде. Видеть это можете только вы и назначенные наследники, но не мы.",
    .zh = "加密保存。只有你和指定的受益人可以查看，我们永远无法查看。"};

// The label of the button that leaves the step. The tests check the Italian wording, "Indietro",
// so a change there has to be made in both places.
constexpr LocalizedCatalogText kBack{.ar = "رجوع",
                                     .de = "Zurück",
                                     .en = "Back",
                                     .es = "Atrás",
                                     .fr = "Retour",
                                     .it = "Indietro",
                                     .ja = "戻る",
                                     .ko = "뒤로",
                                     .pt = "Voltar",
                                     .ru = "Назад",
                                     .zh = "返回"};

// Picks the text for the language code and copies it into a string of its own, so callers can keep
// the result without depending on the tables or on the code they passed.
std::string in(std::string_view languageCode, const LocalizedCatalogText& texts) {
  return std::string(byLocale(languageCode, texts));
}

}  // namespace

// The language is passed on each call and nothing is remembered between calls, so controllers in
// different languages can exist side by side, as the tests do with Italian, English and Arabic. A
// new text needs a table above, a function here and its declaration in the header.
std::string VaultAssetDetailsCopy::contextDetails(std::string_view code) { return in(code, kContextDetails); }
std::string VaultAssetDetailsCopy::noDocumentUploaded(std::string_view code) { return in(code, kNoDocument); }
std::string VaultAssetDetailsCopy::documentReady(std::string_view code) { return in(code, kDocumentReady); }
std::string VaultAssetDetailsCopy::preparingDocument(std::string_view code) { return in(code, kPreparing); }
std::string VaultAssetDetailsCopy::encryptionNote(std::string_view code) { return in(code, kNote); }
std::string VaultAssetDetailsCopy::back(std::string_view code) { return in(code, kBack); }

}  // namespace zelvane
