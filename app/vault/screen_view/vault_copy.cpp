/*
 * Turns a language code into the vault screen's wording, and an export result into a finished
 * sentence in that wording. A VaultCopy picked by fromLanguage keeps its own language code, which
 * its export methods later use to choose a plural template before fill puts in the numbers and the
 * file name. VaultScreenInlineTexts takes a separate path: byLocale picks its texts one by one
 * from catalog entries that hold the languages side by side. The tables are compile-time constants
 * viewing string literals, so lookups change no state and the returned copy needs no owner.
 */
#include "app/vault/screen_view/vault_copy.h"

#include <array>
#include <utility>

#include "app/l10n/zelvane_plural.h"
#include "app/records/vault_asset_catalog_texts.h"

namespace zelvane {
namespace {

// The fallback of fromLanguage, which is why it has no row in kCopies. In this and the records
// below, designated initializers must follow the declaration order of the struct, so the plural
// templates come after languageCode. A field left out still compiles and becomes an empty view, so
// a forgotten label would show as blank text.
constexpr VaultCopy kEnglish{
    .headingEyebrow = "Assets",
    .headingTitle = "Assets",
    .headingSubtitle = "Wallets, passwords, documents and wishes. Encrypted on device.",
    .protectedLabel = "Protected",
    .draftsLabel = "Drafts",
    .assignedLabel = "Assigned",
    .unassignedLabel = "Unassigned",
    .recentTitle = "Recent assets",
    .exportAction = "Export Vault",
    .exportFailed = "Vault export was not completed. Try again.",
    .exportReadyTemplate = "Vault export is ready: {count} assets in {fileName}.",
    .exportPartialTemplate = "Vault export is partial: {count} assets in {fileName}, {skipped} skipped.",
    .newAssetAction = "New asset",
    .allAssetsTitle = "All assets",
    .allFilter = "All",
    .nameColumn = "Name",
    .categoryColumn = "Category",
    .beneficiaryColumn = "Beneficiary",
    .updatedColumn = "Updated",
    .statusColumn = "Status",
    .languageCode = "en",
    .exportReadyOneTemplate = "Vault export is ready: {count} asset in {fileName}.",
    .exportPartialOneTemplate = "Vault export is partial: {count} asset in {fileName}, {skipped} skipped.",
};

// Keeps "Vault" as a loan word, as the Italian kEmptyTitle does. The code "it" stands here and in
// kCopies: the table's code selects the record, while languageCode selects the plural form, so the
// two must agree.
constexpr VaultCopy kItalian{
    .headingEyebrow = "Beni",
    .headingTitle = "Beni",
    .headingSubtitle = "Wallet, password, documenti e volontà. Cifrati sul dispositivo.",
    .protectedLabel = "Protetti",
    .draftsLabel = "Bozze",
    .assignedLabel = "Assegnati",
    .unassignedLabel = "Non assegnati",
    .recentTitle = "Beni recenti",
    .exportAction = "Esporta Vault",
    .exportFailed = "L'esportazione del Vault non è stata completata. Riprova.",
    .exportReadyTemplate = "Esportazione del Vault pronta: {count} beni in {fileName}.",
    .exportPartialTemplate = "Esportazione del Vault parziale: {count} beni in {fileName}, {skipped} saltati.",
    .newAssetAction = "Nuovo bene",
    .allAssetsTitle = "Tutti i beni",
    .allFilter = "Tutti",
    .nameColumn = "Nome",
    .categoryColumn = "Categoria",
    .beneficiaryColumn = "Beneficiario",
    .updatedColumn = "Aggiornato",
    .statusColumn = "Stato",
    .languageCode = "it",
    .exportReadyOneTemplate = "Esportazione del Vault pronta: {count} bene in {fileName}.",
    .exportPartialOneTemplate = "Esportazione del Vault parziale: {count} bene in {fileName}, {skipped} saltati.",
};

// The vault is "coffre" here and in the French kEmptyTitle, so a change of term touches both. The
// space before the colon in the export templates is French typography. Both address the user
// formally ("Réessayez", "Votre").
constexpr VaultCopy kFrench{
    .headingEyebrow = "Actifs",
    .headingTitle = "Actifs",
    .headingSubtitle = "Portefeuilles, mots de passe, documents et volontés. Chiffrés sur l'appareil.",
    .protectedLabel = "Protégés",
    .draftsLabel = "Brouillons",
    .assignedLabel = "Attribués",
    .unassignedLabel = "Non attribués",
    .recentTitle = "Actifs récents",
    .exportAction = "Exporter le coffre",
    .exportFailed = "L'export du coffre n'a pas abouti. Réessayez.",
    .exportReadyTemplate = "L'export du coffre est prêt : {count} actifs dans {fileName}.",
    .exportPartialTemplate = "L'export du coffre est partiel : {count} actifs dans {fileName}, {skipped} ignorés.",
    .newAssetAction = "Nouvel actif",
    .allAssetsTitle = "Tous les actifs",
    .allFilter = "Tous",
    .nameColumn = "Nom",
    .categoryColumn = "Catégorie",
    .beneficiaryColumn = "Bénéficiaire",
    .updatedColumn = "Mis à jour",
    .statusColumn = "Statut",
    .languageCode = "fr",
    .exportReadyOneTemplate = "L'export du coffre est prêt : {count} actif dans {fileName}.",
    .exportPartialOneTemplate = "L'export du coffre est partiel : {count} actif dans {fileName}, {skipped} ignorés.",
};

// Uses "Tresor" for the vault and the informal address ("Versuche"), matching the German
// empty-vault texts. The one templates differ from the base ones in the noun alone: 1
// Vermögenswert, 2 Vermögenswerte.
constexpr VaultCopy kGerman{
    .headingEyebrow = "Vermögenswerte",
    .headingTitle = "Vermögenswerte",
    .headingSubtitle = "Wallets, Passwörter, Dokumente und Wünsche. Auf dem Gerät verschlüsselt.",
    .protectedLabel = "Geschützt",
    .draftsLabel = "Entwürfe",
    .assignedLabel = "Zugewiesen",
    .unassignedLabel = "Nicht zugewiesen",
    .recentTitle = "Neueste Vermögenswerte",
    .exportAction = "Tresor exportieren",
    .exportFailed = "Der Tresorexport wurde nicht abgeschlossen. Versuche es erneut.",
    .exportReadyTemplate = "Tresorexport bereit: {count} Vermögenswerte in {fileName}.",
    .exportPartialTemplate =
        "Tresorexport unvollständig: {count} Vermögenswerte in {fileName}, {skipped} übersprungen.",
    .newAssetAction = "Neuer Vermögenswert",
    .allAssetsTitle = "Alle Vermögenswerte",
    .allFilter = "Alle",
    .nameColumn = "Name",
    .categoryColumn = "Kategorie",
    .beneficiaryColumn = "Begünstigte",
    .updatedColumn = "Aktualisiert",
    .statusColumn = "Status",
    .languageCode = "de",
    .exportReadyOneTemplate = "Tresorexport bereit: {count} Vermögenswert in {fileName}.",
    .exportPartialOneTemplate =
        "Tresorexport unvollständig: {count} Vermögenswert in {fileName}, {skipped} übersprungen.",
};

// "Lista" and "parcial" describe the export, not the assets, so between the base and the one
// templates just the noun changes: 2 activos, 1 activo.
constexpr VaultCopy kSpanish{
    .headingEyebrow = "Activos",
    .headingTitle = "Activos",
    .headingSubtitle = "Monederos, contraseñas, documentos y deseos. Cifrados en el dispositivo.",
    .protectedLabel = "Protegidos",
    .draftsLabel = "Borradores",
    .assignedLabel = "Asignados",
    .unassignedLabel = "Sin asignar",
    .recentTitle = "Activos recientes",
    .exportAction = "Exportar bóveda",
    .exportFailed = "La exportación de la bóveda no se completó. Inténtalo de nuevo.",
    .exportReadyTemplate = "La exportación de la bóveda está lista: {count} activos en {fileName}.",
    .exportPartialTemplate =
        "La exportación de la bóveda es parcial: {count} activos en {fileName}, {skipped} omitidos.",
    .newAssetAction = "Nuevo activo",
    .allAssetsTitle = "Todos los activos",
    .allFilter = "Todos",
    .nameColumn = "Nombre",
    .categoryColumn = "Categoría",
    .beneficiaryColumn = "Beneficiario",
    .updatedColumn = "Actualizado",
    .statusColumn = "Estado",
    .languageCode = "es",
    .exportReadyOneTemplate = "La exportación de la bóveda está lista: {count} activo en {fileName}.",
    .exportPartialOneTemplate =
        "La exportación de la bóveda es parcial: {count} activo en {fileName}, {skipped} omitidos.",
};

// No one or few templates: the counter 件 is the same after any number, so the base template serves
// 1 as well as 5. The file name comes before the count here, which works because fill finds
// placeholders by name and not by position.
constexpr VaultCopy kJapanese{
    .headingEyebrow = "資産",
    .headingTitle = "資産",
    .headingSubtitle = "ウォレット、パスワード、書類、希望。端末上で暗号化。",
    .protectedLabel = "保護済み",
    .draftsLabel = "下書き",
    .assignedLabel = "割り当て済み",
    .unassignedLabel = "未割り当て",
    .recentTitle = "最近の資産",
    .exportAction = "保管庫をエクスポート",
    .exportFailed = "保管庫のエクスポートは完了しませんでした。もう一度お試しください。",
    .exportReadyTemplate = "保管庫のエクスポートの準備ができました: {fileName} に {count} 件の資産。",
    .exportPartialTemplate =
        "保管庫のエクスポートは一部のみです: {fileName} に {count} 件の資産、{skipped} 件をスキップ。",
    .newAssetAction = "新しい資産",
    .allAssetsTitle = "すべての資産",
    .allFilter = "すべて",
    .nameColumn = "名前",
    .categoryColumn = "カテゴリ",
    .beneficiaryColumn = "受益者",
    .updatedColumn = "更新日",
    .statusColumn = "ステータス",
    .languageCode = "ja",
};

// The wording is Brazilian Portuguese ("senhas", "Criptografados"), as in the Portuguese catalog
// texts below, though the record answers to the plain code "pt".
constexpr VaultCopy kPortuguese{
    .headingEyebrow = "Ativos",
    .headingTitle = "Ativos",
    .headingSubtitle = "Carteiras, senhas, documentos e desejos. Criptografados no dispositivo.",
    .protectedLabel = "Protegidos",
    .draftsLabel = "Rascunhos",
    .assignedLabel = "Atribuídos",
    .unassignedLabel = "Não atribuídos",
    .recentTitle = "Ativos recentes",
    .exportAction = "Exportar cofre",
    .exportFailed = "A exportação do cofre não foi concluída. Tente novamente.",
    .exportReadyTemplate = "A exportação do cofre está pronta: {count} ativos em {fileName}.",
    .exportPartialTemplate = "A exportação do cofre é parcial: {count} ativos em {fileName}, {skipped} ignorados.",
    .newAssetAction = "Novo ativo",
    .allAssetsTitle = "Todos os ativos",
    .allFilter = "Todos",
    .nameColumn = "Nome",
    .categoryColumn = "Categoria",
    .beneficiaryColumn = "Beneficiário",
    .updatedColumn = "Atualizado",
    .statusColumn = "Status",
    .languageCode = "pt",
    .exportReadyOneTemplate = "A exportação do cofre está pronta: {count} ativo em {fileName}.",
    .exportPartialOneTemplate = "A exportação do cofre é parcial: {count} ativo em {fileName}, {skipped} ignorados.",
};

// The counter 개 does not change with the number, so the base templates are enough. The particle 에
// is attached straight to {fileName}; it has one form after vowels and consonants alike, so it
// fits whatever name is filled in.
constexpr VaultCopy kKorean{
    .headingEyebrow = "자산",
    .headingTitle = "자산",
    .headingSubtitle = "지갑, 비밀번호, 문서와 바람. 기기에서 암호화됩니다.",
    .protectedLabel = "보호됨",
    .draftsLabel = "초안",
    .assignedLabel = "지정됨",
    .unassignedLabel = "미지정",
    .recentTitle = "최근 자산",
    .exportAction = "보관함 내보내기",
    .exportFailed = "보관함 내보내기를 완료하지 못했습니다. 다시 시도하세요.",
    .exportReadyTemplate = "보관함 내보내기 준비 완료: {fileName}에 자산 {count}개.",
    .exportPartialTemplate = "보관함 내보내기 일부 완료: {fileName}에 자산 {count}개, {skipped}개 건너뜀.",
    .newAssetAction = "새 자산",
    .allAssetsTitle = "모든 자산",
    .allFilter = "전체",
    .nameColumn = "이름",
    .categoryColumn = "카테고리",
    .beneficiaryColumn = "수혜자",
    .updatedColumn = "업데이트",
    .statusColumn = "상태",
    .languageCode = "ko",
};

// The one record here with few templates, because the Russian noun has three forms after a number:
// 1 or 21 актив, 2 to 4 or 22 актива, 0, 5 or 11 активов. The base template carries the last form.
// The skipped number follows a colon, so no noun has to agree with it.
constexpr VaultCopy kRussian{
    .headingEyebrow = "Активы",
    .headingTitle = "Активы",
    .headingSubtitle = "Кошельки, пароли, документы и пожелания. Зашифровано на устройстве.",
    .protectedLabel = "Защищено",
    .draftsLabel = "Черновики",
    .assignedLabel = "Назначено",
    .unassignedLabel = "Не назначено",
    .recentTitle = "Недавние активы",
    .exportAction = "Экспорт хранилища",
    .exportFailed = "Экспорт хранилища не завершён. Попробуйте ещё раз.",
    .exportReadyTemplate = "Экспорт хранилища готов: {count} активов в {fileName}.",
    .exportPartialTemplate = "Экспорт хранилища частичный: {count} активов в {fileName}, пропущено: {skipped}.",
    .newAssetAction = "Новый актив",
    .allAssetsTitle = "Все активы",
    .allFilter = "Все",
    .nameColumn = "Название",
    .categoryColumn = "Категория",
    .beneficiaryColumn = "Получатель",
    .updatedColumn = "Обновлено",
    .statusColumn = "Статус",
    .languageCode = "ru",
    .exportReadyOneTemplate = "Экспорт хранилища готов: {count} актив в {fileName}.",
    .exportReadyFewTemplate = "Экспорт хранилища готов: {count} актива в {fileName}.",
    .exportPartialOneTemplate = "Экспорт хранилища частичный: {count} актив в {fileName}, пропущено: {skipped}.",
    .exportPartialFewTemplate = "Экспорт хранилища частичный: {count} актива в {fileName}, пропущено: {skipped}.",
};

// The count is followed by a phrase meaning "of the assets", which stays the same for every
// number, so one template per outcome is enough. The string is stored in reading order: {count}
// comes before {fileName} in memory, even where an editor's right-to-left display suggests
// otherwise.
constexpr VaultCopy kArabic{
    .headingEyebrow = "الأصول",
    .headingTitle = "الأصول",
    .headingSubtitle = "المحافظ وكلمات المرور والمستندات والوصايا. مشفّرة على الجهاز.",
    .protectedLabel = "محمية",
    .draftsLabel = "مسودات",
    .assignedLabel = "مخصّصة",
    .unassignedLabel = "غير مخصّصة",
    .recentTitle = "الأصول الأخيرة",
    .exportAction = "تصدير الخزنة",
    .exportFailed = "لم يكتمل تصدير الخزنة. حاول مرة أخرى.",
    .exportReadyTemplate = "تصدير الخزنة جاهز: {count} من الأصول في {fileName}.",
    .exportPartialTemplate = "تصدير الخزنة جزئي: {count} من الأصول في {fileName}، وتم تخطي {skipped}.",
    .newAssetAction = "أصل جديد",
    .allAssetsTitle = "كل الأصول",
    .allFilter = "الكل",
    .nameColumn = "الاسم",
    .categoryColumn = "الفئة",
    .beneficiaryColumn = "المستفيد",
    .updatedColumn = "آخر تحديث",
    .statusColumn = "الحالة",
    .languageCode = "ar",
};

// The measure word 项 fits any number, so there are no plural templates. Punctuation is full-width,
// but the braces must stay ASCII: fill compares bytes, and a full-width brace would be left in the
// text.
constexpr VaultCopy kChinese{
    .headingEyebrow = "资产",
    .headingTitle = "资产",
    .headingSubtitle = "钱包、密码、文件和心愿。在设备上加密。",
    .protectedLabel = "已保护",
    .draftsLabel = "草稿",
    .assignedLabel = "已分配",
    .unassignedLabel = "未分配",
    .recentTitle = "最近的资产",
    .exportAction = "导出保险库",
    .exportFailed = "保险库导出未完成。请重试。",
    .exportReadyTemplate = "保险库导出已就绪：{fileName} 中有 {count} 项资产。",
    .exportPartialTemplate = "保险库导出不完整：{fileName} 中有 {count} 项资产，跳过 {skipped} 项。",
    .newAssetAction = "新资产",
    .allAssetsTitle = "全部资产",
    .allFilter = "全部",
    .nameColumn = "名称",
    .categoryColumn = "类别",
    .beneficiaryColumn = "受益人",
    .updatedColumn = "更新时间",
    .statusColumn = "状态",
    .languageCode = "zh",
};

// The order in which the language codes are compared.
constexpr std::array<std::pair<std::string_view, const VaultCopy*>, 10> kCopies{{
    {"it", &kItalian},
    {"fr", &kFrench},
    {"de", &kGerman},
    {"es", &kSpanish},
    {"ja", &kJapanese},
    {"pt", &kPortuguese},
    {"ko", &kKorean},
    {"ru", &kRussian},
    {"ar", &kArabic},
    {"zh", &kChinese},
}};

// Writes the template, each placeholder of `values` replaced by its text.
std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  // Every placeholder passed in must begin with "{", since matching is tried just there; an empty
  // one would match without moving `at` and the loop would not end. The values are views, so their
  // text must live until the call returns.
  std::string out;
  // The extra 32 bytes are room for values longer than their placeholders. It is no limit: a long
  // file name just makes the string grow.
  out.reserve(text.size() + 32);
  std::size_t at = 0;
  // `at` indexes the template alone, never the output. In "Vault export is ready: {count} asset in
  // {fileName}." the first brace is at 23; matching "{count}" moves `at` to 30, where plain
  // copying resumes.
  while (at < text.size()) {
    bool replaced = false;
    // A byte test is enough for all the languages: in UTF-8 the byte of "{" does not occur inside
    // a multi-byte character.
    if (text[at] == '{') {
      // The first match wins. The order of the values does not matter for the placeholders used
      // below, because each ends in "}" and so none is the start of another.
      for (const auto& [placeholder, value] : values) {
        // substr does not throw, since `at` is below the size, and it shortens the piece near the
        // end of the text, so a cut-off placeholder compares unequal.
        if (text.substr(at, placeholder.size()) == placeholder) {
          out.append(value);
          // Moves by the placeholder's length, not the value's: 7 bytes for "{count}" even when
          // the value is "1".
          at += placeholder.size();
          replaced = true;
          break;
        }
      }
    }
    // Also handles a brace that opens no known placeholder: it is copied literally and the scan
    // goes on with the next byte. Each pass therefore advances by at least one byte.
    if (!replaced) out.push_back(text[at++]);
  }
  return out;
}

// Each text in the order ar, de, en, es, fr, it, ja, ko, pt, ru, zh.
constexpr LocalizedCatalogText kCategoriesTitle{.ar = "الفئات",
                                                .de = "Kategorien",
                                                .en = "Categories",
                                                .es = "Categorías",
                                                .fr = "Catégories",
                                                .it = "Categorie",
                                                .ja = "カテゴリ",
                                                .ko = "카테고리",
                                                .pt = "Categorias",
                                                .ru = "Категории",
                                                .zh = "类别"};

// Catalog texts are not passed through fill, so a placeholder written in one would appear on
// screen as it stands.
constexpr LocalizedCatalogText kMoreActions{.ar = "إجراءات أخرى",
                                            .de = "Weitere Aktionen",
                                            .en = "More actions",
                                            .es = "Más acciones",
                                            .fr = "Plus d'actions",
                                            .it = "Altre azioni",
                                            .ja = "その他の操作",
                                            .ko = "추가 작업",
                                            .pt = "Mais ações",
                                            .ru = "Другие действия",
                                            .zh = "更多操作"};

// Names the vault with the same word as the export texts of each language's VaultCopy; keep the
// two in step.
constexpr LocalizedCatalogText kEmptyTitle{.ar = "خزنتك فارغة.",
                                           .de = "Dein Tresor ist leer.",
                                           .en = "Your vault is empty.",
                                           .es = "Tu bóveda está vacía.",
                                           .fr = "Votre coffre est vide.",
                                           .it = "Il tuo Vault è vuoto.",
                                           .ja = "保管庫は空です。",
                                           .ko = "보관함이 비어 있습니다.",
                                           .pt = "Seu cofre está vazio.",
                                           .ru = "Ваше хранилище пусто.",
                                           .zh = "你的保险库是空的。"};

// Lists category, subtype and encrypted save in that order in all eleven languages, so a change to
// those steps means editing every entry.
constexpr LocalizedCatalogText kEmptyBody{
    .ar = "ابدأ بالعنصر الأول الموجَّه: الفئة والنوع الفرعي والحفظ المشفّر.",
    .de = "Beginne mit dem geführten ersten Element: Kategorie, Untertyp und verschlüsseltes Speichern.",
    .en = "Start with the guided first item: category, subtype, and encrypted save.",
    .es = "Empieza con el primer elemento guiado: categoría, subtipo y guardado cifrado.",
    .fr = "Commencez par le premier élément guidé : catégorie, sous-type et enregistrement chiffré.",
    .it = "Inizia con il primo elemento guidato: categoria, sottotipo e salvataggio cifrato.",
    .ja = "ガイド付きの最初の項目から始めましょう: カテゴリ、サブタイプ、暗号化して保存。",
    .ko = "안내에 따라 첫 항목을 추가하세요: 카테고리, 하위 유형, 암호화 저장.",
    .pt = "Comece pelo primeiro item guiado: categoria, subtipo e salvamento criptografado.",
    .ru = "Начните с первого элемента по шагам: категория, подтип и зашифрованное сохранение.",
    .zh = "从引导式的第一个项目开始：类别、子类型和加密保存。"};

// Speaks of an "item", as kEmptyBody does, where VaultCopy says "asset"; the translations keep the
// same distinction.
constexpr LocalizedCatalogText kEmptyAction{.ar = "أضف عنصرك الأول",
                                            .de = "Erstes Element hinzufügen",
                                            .en = "Add your first item",
                                            .es = "Añade tu primer elemento",
                                            .fr = "Ajoutez votre premier élément",
                                            .it = "Aggiungi il primo elemento",
                                            .ja = "最初の項目を追加",
                                            .ko = "첫 항목 추가",
                                            .pt = "Adicione seu primeiro item",
                                            .ru = "Добавьте первый элемент",
                                            .zh = "添加第一个项目"};

}  // namespace

// Returns a reference to a constant with static storage, so callers may keep it for the life of
// the program.
const VaultCopy& VaultCopy::fromLanguage(std::string_view languageCode) {
  for (const auto& [code, copy] : kCopies) {
    // The comparison is case-sensitive, so "IT" gets English. The dereference relies on every row
    // being filled: if the array size were raised without adding a row, the spare one would pair
    // an empty code with a null pointer.
    if (code == languageCode) return *copy;
  }
  // The English record brings its own languageCode, so a request for "nl" also gets English plural
  // rules and not those of the requested code.
  return kEnglish;
}

// The result owns its text, so fileName need not outlive the call.
std::string VaultCopy::exportReady(std::int64_t count, std::string_view fileName) const {
  // Plain ASCII digits without grouping in every language: 12345 gives "12345", in Arabic too. The
  // local keeps the digits alive while fill reads them through a view.
  const std::string countText = std::to_string(count);
  // Fields are set by name because all three are plain text views, and a swap by position would go
  // unnoticed. For Japanese, Korean, Arabic and Chinese, one and few are empty.
  const PluralTexts forms{.other = exportReadyTemplate, .one = exportReadyOneTemplate, .few = exportReadyFewTemplate};
  // The plural rule follows the record's own languageCode: in English, 1 takes "{count} asset" and
  // 2 takes "{count} assets".
  return fill(pluralForm(languageCode, count, forms), {{"{count}", countText}, {"{fileName}", fileName}});
}

std::string VaultCopy::exportPartial(std::int64_t count, std::int64_t skipped, std::string_view fileName) const {
  const std::string countText = std::to_string(count);
  const std::string skippedText = std::to_string(skipped);
  const PluralTexts forms{
      .other = exportPartialTemplate, .one = exportPartialOneTemplate, .few = exportPartialFewTemplate};
  // `count` alone decides the plural form; `skipped` is just inserted. With count 1 and skipped 3,
  // English gives "1 asset in ..., 3 skipped."
  return fill(pluralForm(languageCode, count, forms),
              {{"{count}", countText}, {"{skipped}", skippedText}, {"{fileName}", fileName}});
}

VaultScreenInlineTexts VaultScreenInlineTexts::of(std::string_view languageCode) {
  // Filled by position, so the order must match the struct's declaration: categories, more
  // actions, then the empty title, body and action. All five are string views, so two swapped
  // entries would compile and show the wrong text.
  return {byLocale(languageCode, kCategoriesTitle), byLocale(languageCode, kMoreActions),
          byLocale(languageCode, kEmptyTitle), byLocale(languageCode, kEmptyBody),
          byLocale(languageCode, kEmptyAction)};
}

}  // namespace zelvane
