// Each text in the order ar, de, en, es, fr, it, ja, ko, pt, ru, zh.
#include "app/vault/sheet/vault_asset_form_sheet_copy.h"

#include "app/records/vault_asset_catalog_texts.h"

namespace zelvane {
namespace {

// The designators must follow the order in which LocalizedCatalogText declares its fields, so a
// new language goes in at its declared place in every table here. Leaving a field out need not
// stop the build, since aggregate initialization fills it with its default, so check that a table
// is complete by reading it. The literals have to stay UTF-8: the sheet model turns them into
// QString with fromStdString, which decodes UTF-8.
constexpr LocalizedCatalogText kTitle{.ar = "أول عنصر بإرشاد",
                                      .de = "Geführter erster Eintrag",
                                      .en = "Guided first item",
                                      .es = "Primer elemento guiado",
                                      .fr = "Premier élément guidé",
                                      .it = "Primo elemento guidato",
                                      .ja = "ガイド付きで最初の項目",
                                      .ko = "안내에 따라 첫 항목 추가",
                                      .pt = "Primeiro item guiado",
                                      .ru = "Первый элемент с подсказками",
                                      .zh = "引导添加第一项"};

// The "1/3" is part of the text and is not computed from the number of steps. Adding or removing a
// step therefore means editing the three step tables in every language, together with the switch
// in stepLabel() and the Step enum of the sheet model.
constexpr LocalizedCatalogText kStepCategory{.ar = "1/3 الفئة",
                                             .de = "1/3 Kategorie",
                                             .en = "1/3 Category",
                                             .es = "1/3 Categoría",
                                             .fr = "1/3 Catégorie",
                                             .it = "1/3 Categoria",
                                             .ja = "1/3 カテゴリー",
                                             .ko = "1/3 카테고리",
                                             .pt = "1/3 Categoria",
                                             .ru = "1/3 Категория",
                                             .zh = "1/3 类别"};

// The printed number is the step index plus one: step 1 of the model reads "2/3". The noun differs
// between languages on purpose of wording only, as with "Subtype" in English and "Typ" in German,
// so the tables cannot be checked by comparing words.
constexpr LocalizedCatalogText kStepSubtype{.ar = "2/3 النوع",
                                            .de = "2/3 Typ",
                                            .en = "2/3 Subtype",
                                            .es = "2/3 Tipo",
                                            .fr = "2/3 Type",
                                            .it = "2/3 Tipo",
                                            .ja = "2/3 種類",
                                            .ko = "2/3 유형",
                                            .pt = "2/3 Tipo",
                                            .ru = "2/3 Тип",
                                            .zh = "2/3 子类型"};

// Besides step 2, this is also what stepLabel() falls back to for an index it does not list.
constexpr LocalizedCatalogText kStepDetails{.ar = "3/3 التفاصيل",
                                            .de = "3/3 Details",
                                            .en = "3/3 Details",
                                            .es = "3/3 Detalles",
                                            .fr = "3/3 Détails",
                                            .it = "3/3 Dettagli",
                                            .ja = "3/3 詳細",
                                            .ko = "3/3 세부 정보",
                                            .pt = "3/3 Detalhes",
                                            .ru = "3/3 Подробности",
                                            .zh = "3/3 详情"};

// The "(optional)" matches how the model behaves: choosing a category never reads the idea, and a
// blank idea makes the suggestion return without doing anything. If the idea became required, this
// wording would have to change in all the languages.
constexpr LocalizedCatalogText kIdea{.ar = "صف ما تريد حفظه (اختياري)",
                                     .de = "Beschreiben Sie, was Sie sichern möchten (optional)",
                                     .en = "Describe what you want to save (optional)",
                                     .es = "Describe lo que quieres guardar (opcional)",
                                     .fr = "Décrivez ce que vous voulez enregistrer (facultatif)",
                                     .it = "Descrivi cosa vuoi salvare (facoltativo)",
                                     .ja = "保存したいものを説明してください（任意）",
                                     .ko = "저장하려는 내용을 설명하세요 (선택 사항)",
                                     .pt = "Descreva o que você quer guardar (opcional)",
                                     .ru = "Опишите, что вы хотите сохранить (необязательно)",
                                     .zh = "描述你想保存的内容（可选）"};

// Button text while no suggestion runs; kSuggesting replaces it during a run.
constexpr LocalizedCatalogText kSuggest{.ar = "اقترح فئة",
                                        .de = "Kategorie vorschlagen",
                                        .en = "Suggest category",
                                        .es = "Sugerir categoría",
                                        .fr = "Suggérer une catégorie",
                                        .it = "Suggerisci categoria",
                                        .ja = "カテゴリーを提案",
                                        .ko = "카테고리 추천",
                                        .pt = "Sugerir categoria",
                                        .ru = "Предложить категорию",
                                        .zh = "推荐类别"};

// Stands on the same button as kSuggest for as long as the model's suggesting flag is set. The
// ellipsis is the single character "…", not three dots.
constexpr LocalizedCatalogText kSuggesting{.ar = "جارٍ الاقتراح…",
                                           .de = "Vorschlag läuft…",
                                           .en = "Suggesting…",
                                           .es = "Sugiriendo…",
                                           .fr = "Suggestion…",
                                           .it = "Suggerimento…",
                                           .ja = "提案中…",
                                           .ko = "추천 중…",
                                           .pt = "Sugerindo…",
                                           .ru = "Подбираем…",
                                           .zh = "正在推荐…"};

// The same words as kStepCategory without the leading "1/3 ", kept as a table of their own because
// the count is baked into the other one. A changed term for "category" has to be entered in both.
constexpr LocalizedCatalogText kCategoryBack{.ar = "الفئة",
                                             .de = "Kategorie",
                                             .en = "Category",
                                             .es = "Categoría",
                                             .fr = "Catégorie",
                                             .it = "Categoria",
                                             .ja = "カテゴリー",
                                             .ko = "카테고리",
                                             .pt = "Categoria",
                                             .ru = "Категория",
                                             .zh = "类别"};

// Picks the text for the language through byLocale() and copies it into a string the caller owns.
// The result does not depend on the lifetime of languageCode, so callers may pass a temporary, as
// the sheet model does with its own languageCode().
std::string in(std::string_view languageCode, const LocalizedCatalogText& texts) {
  return std::string(byLocale(languageCode, texts));
}

}  // namespace

std::string VaultAssetFormSheetCopy::title(std::string_view code) { return in(code, kTitle); }

// Maps the zero-based step index to its numbered heading: 0 with "en" gives "1/3 Category", 1
// gives "2/3 Subtype". The index is a plain int, so the compiler does not point out a step added
// to the model's enum but not here.
std::string VaultAssetFormSheetCopy::stepLabel(int step, std::string_view code) {
  switch (step) {
    case 0:
      return in(code, kStepCategory);
    case 1:
      return in(code, kStepSubtype);
    // Takes step 2 and every other value too: both -1 and 7 give "3/3 Details". With this branch
    // each path returns a text, so nothing is needed after the switch.
    default:
      return in(code, kStepDetails);
  }
}

std::string VaultAssetFormSheetCopy::ideaLabel(std::string_view code) { return in(code, kIdea); }
// suggest() and suggesting() label one button in its two states; the model chooses between them by
// its flag, so both need a text for the same languages.
std::string VaultAssetFormSheetCopy::suggest(std::string_view code) { return in(code, kSuggest); }
std::string VaultAssetFormSheetCopy::suggesting(std::string_view code) { return in(code, kSuggesting); }
std::string VaultAssetFormSheetCopy::categoryBack(std::string_view code) { return in(code, kCategoryBack); }

}  // namespace zelvane
