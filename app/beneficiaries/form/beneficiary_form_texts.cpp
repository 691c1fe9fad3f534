// Each text lists its languages in the order ar, de, en, es, fr, it, ja, ko,
// pt, ru, zh (the catalog's order), so the language choice is the catalog's.
#include "app/beneficiaries/form/beneficiary_form_texts.h"

#include <array>
#include <utility>

#include "app/records/vault_asset_catalog_texts.h"

namespace zelvane {
namespace {

// Pairs one key with its text in all languages. The table is searched by key, so the position of
// an entry has no meaning and new ones can go anywhere.
struct Entry {
  // Each key should appear once: the lookup stops at the first match, and a second entry with the
  // same key would never be shown.
  BeneficiaryFormText key;
  // C++ requires designated initializers to follow the order in which the members are declared, so
  // a language written out of order does not compile. One that is left out may compile unnoticed,
  // so check that a new entry names all eleven.
  LocalizedCatalogText text;
};

// The count is part of the type: a twentieth entry does not compile until it is raised, while a
// count that is too high fills the end with value-initialized entries. Names in braces are matched
// byte for byte by fill and must stay untranslated, though a translation may place them anywhere
// in its sentence. The step counters such as 1/4, the 2000 characters and the 100% are plain text
// here, so a change to the steps or limits has to be repeated in each language.
const std::array<Entry, 19> kTexts = {{
    {BeneficiaryFormText::title,
     {.ar = "مستفيد موجَّه",
      .de = "Begünstigte Person Schritt für Schritt",
      .en = "Guided beneficiary",
      .es = "Beneficiario guiado",
      .fr = "Bénéficiaire guidé",
      .it = "Beneficiario guidato",
      .ja = "ガイド付き受取人",
      .ko = "안내형 수혜자",
      .pt = "Beneficiário guiado",
      .ru = "Получатель по шагам",
      .zh = "引导式受益人"}},
    {BeneficiaryFormText::stepIdentity,
     {.ar = "1/4 الهوية",
      .de = "1/4 Identität",
      .en = "1/4 Identity",
      .es = "1/4 Identidad",
      .fr = "1/4 Identité",
      .it = "1/4 Identità",
      .ja = "1/4 本人情報",
      .ko = "1/4 신원",
      .pt = "1/4 Identidade",
      .ru = "1/4 Личность",
      .zh = "1/4 身份"}},
    {BeneficiaryFormText::stepAssets,
     {.ar = "2/4 الأصول",
      .de = "2/4 Vermögenswerte",
      .en = "2/4 Assets",
      .es = "2/4 Bienes",
      .fr = "2/4 Actifs",
      .it = "2/4 Beni",
      .ja = "2/4 資産",
      .ko = "2/4 자산",
      .pt = "2/4 Bens",
      .ru = "2/4 Активы",
      .zh = "2/4 资产"}},
    {BeneficiaryFormText::stepAllocations,
     {.ar = "3/4 الحصص",
      .de = "3/4 Anteile",
      .en = "3/4 Allocations",
      .es = "3/4 Asignaciones",
      .fr = "3/4 Répartitions",
      .it = "3/4 Ripartizioni",
      .ja = "3/4 配分",
      .ko = "3/4 배분",
      .pt = "3/4 Distribuições",
      .ru = "3/4 Доли",
      .zh = "3/4 分配"}},
    {BeneficiaryFormText::stepMessage,
     {.ar = "4/4 الرسالة",
      .de = "4/4 Nachricht",
      .en = "4/4 Message",
      .es = "4/4 Mensaje",
      .fr = "4/4 Message",
      .it = "4/4 Messaggio",
      .ja = "4/4 メッセージ",
      .ko = "4/4 메시지",
      .pt = "4/4 Mensagem",
      .ru = "4/4 Сообщение",
      .zh = "4/4 留言"}},
    {BeneficiaryFormText::surnameLabel,
     {.ar = "اسم العائلة",
      .de = "Nachname",
      .en = "Surname",
      .es = "Apellido",
      .fr = "Nom de famille",
      .it = "Cognome",
      .ja = "姓",
      .ko = "성",
      .pt = "Sobrenome",
      .ru = "Фамилия",
      .zh = "姓氏"}},
    {BeneficiaryFormText::phoneLabel,
     {.ar = "الهاتف",
      .de = "Telefon",
      .en = "Phone",
      .es = "Teléfono",
      .fr = "Téléphone",
      .it = "Telefono",
      .ja = "電話番号",
      .ko = "전화번호",
      .pt = "Telefone",
      .ru = "Телефон",
      .zh = "电话"}},
    {BeneficiaryFormText::back,
     {.ar = "رجوع",
      .de = "Zurück",
      .en = "Back",
      .es = "Atrás",
      .fr = "Retour",
      .it = "Indietro",
      .ja = "戻る",
      .ko = "뒤로",
      .pt = "Voltar",
      .ru = "Назад",
      .zh = "返回"}},
    {BeneficiaryFormText::next,
     {.ar = "التالي",
      .de = "Weiter",
      .en = "Next",
      .es = "Siguiente",
      .fr = "Suivant",
      .it = "Avanti",
      .ja = "次へ",
      .ko = "다음",
      .pt = "Avançar",
      .ru = "Далее",
      .zh = "下一步"}},
    {BeneficiaryFormText::noAssets,
     {.ar = "لا توجد أصول. أضف أصلاً في الخزنة أولاً.",
      .de = "Keine Vermögenswerte vorhanden. Füge zuerst einen im Tresor hinzu.",
      .en = "No assets available. Add an asset in vault first.",
      .es = "No hay bienes disponibles. Añade primero un bien en la bóveda.",
      .fr = "Aucun actif disponible. Ajoutez d'abord un actif dans le coffre.",
      .it = "Nessun bene disponibile. Aggiungi prima un bene nel vault.",
      .ja = "資産がありません。先に金庫に資産を追加してください。",
      .ko = "자산이 없습니다. 먼저 금고에 자산을 추가하세요.",
      .pt = "Nenhum bem disponível. Adicione primeiro um bem no cofre.",
      .ru = "Нет активов. Сначала добавьте актив в хранилище.",
      .zh = "没有可用资产。请先在保险库中添加资产。"}},
    {BeneficiaryFormText::usedByOthers,
     {.ar = "مستخدم من الآخرين: {others}% · متاح: {available}%",
      .de = "Von anderen belegt: {others}% · Verfügbar: {available}%",
      .en = "Used by others: {others}% · Available: {available}%",
      .es = "Usado por otros: {others}% · Disponible: {available}%",
      .fr = "Utilisé par d'autres : {others}% · Disponible : {available}%",
      .it = "Usato da altri: {others}% · Disponibile: {available}%",
      .ja = "他の人の割当: {others}% · 残り: {available}%",
      .ko = "다른 사람 배분: {others}% · 남은 비율: {available}%",
      .pt = "Usado por outros: {others}% · Disponível: {available}%",
      .ru = "Занято другими: {others}% · Доступно: {available}%",
      .zh = "他人已分配：{others}% · 可用：{available}%"}},
    {BeneficiaryFormText::configuredSum,
     {.ar = "المجموع المحدد: {sum}%",
      .de = "Eingestellte Summe: {sum}%",
      .en = "Configured sum: {sum}%",
      .es = "Suma configurada: {sum}%",
      .fr = "Somme configurée : {sum}%",
      .it = "Somma configurata: {sum}%",
      .ja = "設定合計: {sum}%",
      .ko = "설정 합계: {sum}%",
      .pt = "Soma configurada: {sum}%",
      .ru = "Заданная сумма: {sum}%",
      .zh = "已设置总和：{sum}%"}},
    {BeneficiaryFormText::allocationLimit,
     {.ar = "تم تجاوز حد الحصص في {key}: المجموع {total}%.",
      .de = "Anteilsgrenze überschritten bei {key}: insgesamt {total}%.",
      .en = "Allocation limit exceeded on {key}: total {total}%.",
      .es = "Límite de asignación superado en {key}: total {total}%.",
      .fr = "Limite de répartition dépassée pour {key} : total {total}%.",
      .it = "Limite di ripartizione superato su {key}: totale {total}%.",
      .ja = "{key} の配分上限を超えています: 合計 {total}%。",
      .ko = "{key}의 배분 한도를 초과했습니다: 합계 {total}%.",
      .pt = "Limite de distribuição excedido em {key}: total {total}%.",
      .ru = "Превышен лимит долей для {key}: всего {total}%.",
      .zh = "{key} 超出分配上限：合计 {total}%。"}},
    {BeneficiaryFormText::messageUnavailable,
     {.ar = "محتوى الرسالة السابقة غير متاح. أعد إدخال النص لاستبدالها.",
      .de = "Der Inhalt der bisherigen Nachricht ist nicht verfügbar. Gib den Text neu ein, um sie zu ersetzen.",
      .en = "The previous message content is unavailable. Re-enter text to replace it.",
      .es = "El contenido del mensaje anterior no está disponible. Vuelve a escribir el texto para reemplazarlo.",
      .fr = "Le contenu du message précédent n'est pas disponible. Saisissez à nouveau le texte pour le remplacer.",
      .it = "Il contenuto del messaggio precedente non è disponibile. Reinserisci il testo per sostituirlo.",
      .ja = "以前のメッセージの内容を表示できません。置き換えるにはテキストを入力し直してください。",
      .ko = "이전 메시지 내용을 사용할 수 없습니다. 교체하려면 텍스트를 다시 입력하세요.",
      .pt = "O conteúdo da mensagem anterior não está disponível. Digite o texto novamente para substituí-la.",
      .ru = "Содержимое прежнего сообщения недоступно. Введите текст заново, чтобы заменить его.",
      .zh = "之前的留言内容不可用。请重新输入文字以替换它。"}},
    {BeneficiaryFormText::messageLabel,
     {.ar = "رسالة شخصية (اختيارية)",
      .de = "Persönliche Nachricht (optional)",
      .en = "Personal message (optional)",
      .es = "Mensaje personal (opcional)",
      .fr = "Message personnel (facultatif)",
      .it = "Messaggio personale (facoltativo)",
      .ja = "個人メッセージ（任意）",
      .ko = "개인 메시지(선택)",
      .pt = "Mensagem pessoal (opcional)",
      .ru = "Личное сообщение (необязательно)",
      .zh = "个人留言（可选）"}},
    {BeneficiaryFormText::assignAtLeastOneAsset,
     {.ar = "خصّص أصلاً واحداً على الأقل بحصة أكبر من 0%.",
      .de = "Weise mindestens einen Vermögenswert mit einem Anteil über 0% zu.",
      .en = "Assign at least one asset with share > 0%.",
      .es = "Asigna al menos un bien con una parte > 0%.",
      .fr = "Attribuez au moins un actif avec une part > 0%.",
      .it = "Assegna almeno un bene con quota > 0%.",
      .ja = "0% を超える配分の資産を少なくとも1つ割り当ててください。",
      .ko = "0%보다 큰 비율로 자산을 하나 이상 배분하세요.",
      .pt = "Atribua pelo menos um bem com parte > 0%.",
      .ru = "Назначьте хотя бы один актив с долей больше 0%.",
      .zh = "请至少为一项资产分配大于 0% 的份额。"}},
    {BeneficiaryFormText::messageTooLong,
     {.ar = "الرسالة الشخصية طويلة جداً. اجعلها ضمن 2000 حرف.",
      .de = "Die persönliche Nachricht ist zu lang. Bleib bei höchstens 2000 Zeichen.",
      .en = "Personal message is too long. Keep it within 2000 characters.",
      .es = "El mensaje personal es demasiado largo. Mantenlo en 2000 caracteres como máximo.",
      .fr = "Le message personnel est trop long. Limitez-le à 2000 caractères.",
      .it = "Il messaggio personale è troppo lungo. Resta entro 2000 caratteri.",
      .ja = "個人メッセージが長すぎます。2000文字以内にしてください。",
      .ko = "개인 메시지가 너무 깁니다. 2000자 이내로 작성하세요.",
      .pt = "A mensagem pessoal é longa demais. Mantenha-a em até 2000 caracteres.",
      .ru = "Личное сообщение слишком длинное. Уложитесь в 2000 символов.",
      .zh = "个人留言过长。请控制在 2000 个字符以内。"}},
    {BeneficiaryFormText::sharesExceed,
     {.ar = "لأصل واحد على الأقل، تتجاوز الحصص المخصصة 100%.",
      .de = "Bei mindestens einem Vermögenswert übersteigen die vergebenen Anteile 100%.",
      .en = "For at least one asset, allocated shares exceed 100%.",
      .es = "En al menos un bien, las partes asignadas superan el 100%.",
      .fr = "Pour au moins un actif, les parts attribuées dépassent 100%.",
      .it = "Per almeno un bene, le quote assegnate superano il 100%.",
      .ja = "少なくとも1つの資産で、配分の合計が100%を超えています。",
      .ko = "하나 이상의 자산에서 배분된 비율이 100%를 초과합니다.",
      .pt = "Em pelo menos um bem, as partes atribuídas excedem 100%.",
      .ru = "Как минимум для одного актива сумма долей превышает 100%.",
      .zh = "至少有一项资产的已分配份额超过 100%。"}},
    {BeneficiaryFormText::saveFailed,
     {.ar = "تعذّر حفظ المستفيد. حاول مرة أخرى بعد قليل.",
      .de = "Die begünstigte Person konnte nicht gespeichert werden. Versuch es gleich noch einmal.",
      .en = "Unable to save the beneficiary. Try again shortly.",
      .es = "No se pudo guardar el beneficiario. Inténtalo de nuevo en breve.",
      .fr = "Impossible d'enregistrer le bénéficiaire. Réessayez dans un instant.",
      .it = "Impossibile salvare il beneficiario. Riprova tra poco.",
      .ja = "受取人を保存できませんでした。しばらくしてからもう一度お試しください。",
      .ko = "수혜자를 저장할 수 없습니다. 잠시 후 다시 시도하세요.",
      .pt = "Não foi possível salvar o beneficiário. Tente novamente em instantes.",
      .ru = "Не удалось сохранить получателя. Повторите попытку чуть позже.",
      .zh = "无法保存受益人。请稍后重试。"}},
}};

// Replaces every "{name}" of the template with the value, reading the
// template once from start to end (a value that holds braces stays as it is).
std::string fill(std::string_view pattern, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  // Traced with "Configured sum: {sum}%" and the value 40: the text before the brace is copied
  // byte by byte, the five bytes of "{sum}" give way to "40", and the percent sign is copied last,
  // which gives "Configured sum: 40%".
  std::string out;
  // Only a first estimate. A value may be longer than its placeholder, and the string then grows
  // by itself.
  out.reserve(pattern.size());
  // Counts bytes, not characters. That is enough for UTF-8 text, because the byte of an opening
  // brace never occurs inside a multi-byte character; Arabic or Japanese text passes through
  // whole.
  std::size_t at = 0;
  // Each pass moves forward by a whole placeholder or by one byte, so the loop ends. An empty
  // template gives an empty string.
  while (at < pattern.size()) {
    // Needed because the break below leaves only the inner loop; without the flag the byte after
    // the placeholder would be copied without being checked for a brace of its own.
    bool replaced = false;
    if (pattern[at] == '{') {
      // Names are tried in the order given, and a placeholder may occur more than once or not at
      // all. A value whose name is not in the template is simply not used.
      for (const auto& [name, value] : values) {
        // Since at is below the size, at + 1 is at most the size, where substr returns an empty
        // view and does not throw. A brace as the very last byte is therefore fine.
        const std::string_view rest = pattern.substr(at + 1);
        // The size test has to come first and has to be strict, because it guarantees that the
        // byte after the name exists. For a template ending in "{sum" the rest is 3 bytes long, 3
        // > 3 is false, and nothing past the end is read. Asking for the closing brace right after
        // the name keeps "key" from matching "{keys}".
        if (rest.size() > name.size() && rest.substr(0, name.size()) == name && rest[name.size()] == '}') {
          out += value;
          // The two extra bytes are the braces: "{total}" moves the position by 5 + 2 = 7.
          at += name.size() + 2;
          replaced = true;
          break;
        }
      }
    }
    // Also taken for a brace that opens no known name. It is kept as ordinary text, so a misspelt
    // placeholder stays visible in the result instead of vanishing.
    if (!replaced) out += pattern[at++];
  }
  return out;
}

}  // namespace

// Returns the raw template: for texts with placeholders the braces are still in it, and the three
// functions below fill them in. Those texts should be fetched through these functions and not
// directly.
std::string_view beneficiaryFormText(std::string_view languageCode, BeneficiaryFormText text) {
  for (const Entry& entry : kTexts) {
    // The language code is handed on unchecked; which text a code outside the table gets is
    // decided by byLocale alone.
    if (entry.key == text) return byLocale(languageCode, entry.text);
  }
  // Reached by a key that has no entry in kTexts, such as a newly added enumerator. Nothing fails
  // then: the caller gets an empty view, and fill makes an empty string of it.
  return {};
}

// In English, 60 and 40 give "Used by others: 60% · Available: 40%". Both numbers are shown as
// passed, without a check that they add up to 100 or lie in any range, so the caller has to work
// them out first.
std::string beneficiaryFormUsedByOthers(std::string_view languageCode, int others, int available) {
  // The pairs need not follow the order of the template, because fill looks up the name at each
  // brace.
  return fill(beneficiaryFormText(languageCode, BeneficiaryFormText::usedByOthers),
              {{"others", std::to_string(others)}, {"available", std::to_string(available)}});
}

// Takes a long long, so a total added up in that type is not narrowed on the way in. The number is
// written in plain ASCII digits without grouping in each language, Arabic included.
std::string beneficiaryFormConfiguredSum(std::string_view languageCode, long long sum) {
  return fill(beneficiaryFormText(languageCode, BeneficiaryFormText::configuredSum), {{"sum", std::to_string(sum)}});
}

// Only words the message; whether the limit is exceeded is for the caller to decide. In English,
// the key "boat" with a total of 120 gives "Allocation limit exceeded on boat: total 120%."
std::string beneficiaryFormAllocationLimit(std::string_view languageCode, std::string_view key, long long total) {
  // The key is copied into a string because fill takes its values as std::string, which a
  // string_view does not convert to implicitly.
  return fill(beneficiaryFormText(languageCode, BeneficiaryFormText::allocationLimit),
              {{"key", std::string(key)}, {"total", std::to_string(total)}});
}

}  // namespace zelvane
