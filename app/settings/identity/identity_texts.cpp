/*
 * Supplies the wording of the identity group in English and ten other languages, along with the
 * glyph name for each field. A call takes the language code from the localizations object, finds
 * that language's row in a constant table and converts the UTF-8 text to QString. A code without a
 * row falls back to English. The section and update tables are matched to the language list by
 * position, while the table of further field titles carries its own codes. Nothing here is
 * mutable, so calls may come in any order; a few badges are taken straight from the localizations
 * object instead.
 */
#include "app/settings/identity/identity_texts.h"

#include <array>
#include <string>
#include <utility>

namespace zelvane {
namespace {

using Languages = std::array<std::string_view, 10>;
// The position in this list is the row number in kSectionOwn and kUpdateOwn, so all three must
// keep the same order: "de" is at index 2 and selects the third row of each. English is left out
// on purpose of the lookup, which reports it as not found and so lands on the English copy. A new
// language needs an entry at the same position in all three and larger array sizes; std::array
// accepts fewer rows than its size, so a forgotten row still compiles.
constexpr Languages kOwnLanguages = {"it", "fr", "de", "es", "zh", "ar", "ja", "pt", "ko", "ru"};

// The strings are assigned by position to the fields of IdentitySectionCopy. They are all text, so
// two swapped lines would compile and only show up as wrong labels. This copy also serves every
// language code that has no row of its own.
constexpr IdentitySectionCopy kSectionEn{
    "Identity not verified",
    "Complete identity verification to show read-only details.",
    "Verification routing country",
    "Routing",
    "Full name",
    "Last name",
    "Date of birth",
    "Tax ID",
    "Document",
    "Issuing country",
    "Issuing authority",
    "Residence country",
    "Issue date",
    "Document expiry",
    "Declared",
    "Selfie / liveness",
    "Not available",
    "Identity update",
    "Verification received; current data stays active until reconciliation.",
    "Reconciling",
    "Cancel",
    "passport",
    "identity card",
    "driving licence",
    "document",
    "id_number",
    "selfie",
    " ",
    "ok",
    "n/a",
    "REVERIFICATION DUE",
    "Expires within ",
    " days",
};

// Rows follow kOwnLanguages, and the strings in a row follow the field order of kSectionEn.
// Spacing and punctuation belong to the strings, because the code that joins them adds none:
// French separates a check from its result with " : ", Chinese with a full-width colon. The last
// two strings enclose a day count, which lets each language place it freely. German gives "Läuft
// in 30 Tagen ab", while Chinese, Japanese and Korean leave the lead empty and start with the
// number.
constexpr std::array<IdentitySectionCopy, 10> kSectionOwn = {{
    {"Identità non verificata",
     "Completa la verifica dell'identità per vedere i dati in sola lettura.",
     "Paese di instradamento della verifica",
     "Instradamento",
     "Nome completo",
     "Cognome",
     "Data di nascita",
     "Codice fiscale",
     "Documento",
     "Paese di rilascio",
     "Autorità di rilascio",
     "Paese di residenza",
     "Data di rilascio",
     "Scadenza del documento",
     "Dichiarato",
     "Selfie / liveness",
     "Non disponibile",
     "Aggiornamento identità",
     "Verifica ricevuta; i dati attuali restano attivi fino alla riconciliazione.",
     "In riconciliazione",
     "Annulla",
     "Passaporto",
     "Carta d'identità",
     "Patente di guida",
     "Documento",
     "Numero identificativo",
     "Selfie",
     ": ",
     "ok",
     "n/d",
     "RIVERIFICA NECESSARIA",
     "Scade entro ",
     " giorni"},
    {"Identité non vérifiée",
     "Terminez la vérification d'identité pour afficher les données en lecture seule.",
     "Pays d'acheminement de la vérification",
     "Acheminement",
     "Nom complet",
     "Nom de famille",
     "Date de naissance",
     "Numéro fiscal",
     "Document",
     "Pays de délivrance",
     "Autorité de délivrance",
     "Pays de résidence",
     "Date de délivrance",
     "Expiration du document",
     "Déclaré",
     "Selfie / vivacité",
     "Non disponible",
     "Mise à jour de l'identité",
     "Vérification reçue ; les données actuelles restent actives jusqu'au rapprochement.",
     "Rapprochement",
     "Annuler",
     "Passeport",
     "Carte d'identité",
     "Permis de conduire",
     "Document",
     "Numéro d'identité",
     "Selfie",
     " : ",
     "ok",
     "n/d",
     "NOUVELLE VÉRIFICATION REQUISE",
     "Expire dans ",
     " jours"},
    {"Identität nicht verifiziert",
     "Schließe die Identitätsprüfung ab, um die Daten schreibgeschützt zu sehen.",
     "Land der Prüfungszuordnung",
     "Zuordnung",
     "Vollständiger Name",
     "Nachname",
     "Geburtsdatum",
     "Steuernummer",
     "Dokument",
     "Ausstellungsland",
     "Ausstellende Behörde",
     "Wohnsitzland",
     "Ausstellungsdatum",
     "Ablauf des Dokuments",
     "Angegeben",
     "Selfie / Lebendprüfung",
     "Nicht verfügbar",
     "Identitätsaktualisierung",
     "Prüfung erhalten; die aktuellen Daten bleiben bis zum Abgleich gültig.",
     "Wird abgeglichen",
     "Abbrechen",
     "Reisepass",
     "Personalausweis",
     "Führerschein",
     "Dokument",
     "Ausweisnummer",
     "Selfie",
     ": ",
     "ok",
     "k. A.",
     "NEUE PRÜFUNG FÄLLIG",
     "Läuft in ",
     " Tagen ab"},
    {"Identidad no verificada",
     "Completa la verificación de identidad para ver los datos de solo lectura.",
     "País de enrutamiento de la verificación",
     "Enrutamiento",
     "Nombre completo",
     "Apellido",
     "Fecha de nacimiento",
     "Número fiscal",
     "Documento",
     "País de emisión",
     "Autoridad emisora",
     "País de residencia",
     "Fecha de emisión",
     "Caducidad del documento",
     "Declarado",
     "Selfie / prueba de vida",
     "No disponible",
     "Actualización de identidad",
     "Verificación recibida; los datos actuales siguen activos hasta la conciliación.",
     "Conciliando",
     "Cancelar",
     "Pasaporte",
     "Documento de identidad",
     "Permiso de conducir",
     "Documento",
     "Número de identidad",
     "Selfie",
     ": ",
     "ok",
     "n/d",
     "NUEVA VERIFICACIÓN NECESARIA",
     "Caduca en ",
     " días"},
    {"身份未验证",
     "完成身份验证后即可查看只读信息。",
     "验证路由国家",
     "路由",
     "全名",
     "姓",
     "出生日期",
     "税号",
     "证件",
     "签发国家",
     "签发机关",
     "居住国家",
     "签发日期",
     "证件到期",
     "已申报",
     "自拍 / 活体检测",
     "不可用",
     "身份更新",
     "已收到验证；在核对完成前当前数据保持有效。",
     "核对中",
     "取消",
     "护照",
     "身份证",
     "驾驶证",
     "证件",
     "身份号码",
     "自拍",
     "：",
     "通过",
     "不可用",
     "需要重新验证",
     "",
     " 天内到期"},
    {"الهوية غير موثقة",
     "أكمل التحقق من الهوية لعرض البيانات للقراءة فقط.",
     "بلد توجيه التحقق",
     "التوجيه",
     "الاسم الكامل",
     "اسم العائلة",
     "تاريخ الميلاد",
     "الرقم الضريبي",
     "الوثيقة",
     "بلد الإصدار",
     "جهة الإصدار",
     "بلد الإقامة",
     "تاريخ الإصدار",
     "انتهاء صلاحية الوثيقة",
     "مُصرَّح به",
     "صورة ذاتية / التحقق من الحياة",
     "غير متاح",
     "تحديث الهوية",
     "تم استلام التحقق؛ تبقى البيانات الحالية سارية حتى المطابقة.",
     "قيد المطابقة",
     "إلغاء",
     "جواز السفر",
     "بطاقة الهوية",
     "رخصة القيادة",
     "الوثيقة",
     "رقم الهوية",
     "الصورة الذاتية",
     ": ",
     "ناجح",
     "غير متاح",
     "يلزم التحقق من جديد",
     "تنتهي خلال ",
     " يومًا"},
    {"本人確認未完了",
     "本人確認を完了すると、読み取り専用の情報が表示されます。",
     "確認のルーティング国",
     "ルーティング",
     "氏名",
     "姓",
     "生年月日",
     "納税者番号",
     "書類",
     "発行国",
     "発行機関",
     "居住国",
     "発行日",
     "書類の有効期限",
     "申告済み",
     "セルフィー / 生体検知",
     "利用不可",
     "本人情報の更新",
     "確認を受け取りました。照合が終わるまで現在の情報が有効です。",
     "照合中",
     "キャンセル",
     "パスポート",
     "身分証明書",
     "運転免許証",
     "書類",
     "識別番号",
     "セルフィー",
     "：",
     "OK",
     "なし",
     "再確認が必要です",
     "",
     "日以内に期限切れ"},
    {"Identidade não verificada",
     "Conclua a verificação de identidade para ver os dados somente leitura.",
     "País de encaminhamento da verificação",
     "Encaminhamento",
     "Nome completo",
     "Sobrenome",
     "Data de nascimento",
     "Número fiscal",
     "Documento",
     "País emissor",
     "Autoridade emissora",
     "País de residência",
     "Data de emissão",
     "Validade do documento",
     "Declarado",
     "Selfie / prova de vida",
     "Não disponível",
     "Atualização de identidade",
     "Verificação recebida; os dados atuais continuam ativos até a conciliação.",
     "Conciliando",
     "Cancelar",
     "Passaporte",
     "Documento de identidade",
     "Carteira de motorista",
     "Documento",
     "Número de identidade",
     "Selfie",
     ": ",
     "ok",
     "n/d",
     "NOVA VERIFICAÇÃO NECESSÁRIA",
     "Expira em até ",
     " dias"},
    {"신원 미확인",
     "신원 확인을 완료하면 읽기 전용 정보가 표시됩니다.",
     "확인 라우팅 국가",
     "라우팅",
     "성명",
     "성",
     "생년월일",
     "납세자 번호",
     "신분증",
     "발급 국가",
     "발급 기관",
     "거주 국가",
     "발급일",
     "신분증 만료",
     "신고됨",
     "셀피 / 생체 확인",
     "사용할 수 없음",
     "신원 정보 업데이트",
     "확인을 받았습니다. 조정이 끝날 때까지 현재 정보가 유지됩니다.",
     "조정 중",
     "취소",
     "여권",
     "신분증",
     "운전면허증",
     "신분증",
     "식별 번호",
     "셀피",
     ": ",
     "통과",
     "없음",
     "재확인 필요",
     "",
     "일 이내 만료"},
    {"Личность не подтверждена",
     "Завершите проверку личности, чтобы увидеть данные только для чтения.",
     "Страна маршрутизации проверки",
     "Маршрутизация",
     "Полное имя",
     "Фамилия",
     "Дата рождения",
     "ИНН",
     "Документ",
     "Страна выдачи",
     "Орган выдачи",
     "Страна проживания",
     "Дата выдачи",
     "Срок действия документа",
     "Указано",
     "Селфи / проверка живости",
     "Недоступно",
     "Обновление личных данных",
     "Проверка получена; текущие данные действуют до сверки.",
     "Сверка",
     "Отмена",
     "Паспорт",
     "Удостоверение личности",
     "Водительское удостоверение",
     "Документ",
     "Идентификационный номер",
     "Селфи",
     ": ",
     "пройдено",
     "н/д",
     "НУЖНА ПОВТОРНАЯ ПРОВЕРКА",
     "Истекает в течение ",
     " дн."},
}};

// Wording for starting an update and for its password and MFA steps, again filled by position. It
// is the fallback for the same codes as kSectionEn.
constexpr IdentityUpdateCopy kUpdateEn{
    "Update your verified information",
    "Identity update started.",
    "Identity update could not be started.",
    "Confirm your identity",
    "Password",
    "Continue",
    "Confirm MFA",
    "Authenticator code",
};

// Eight strings per language, in the order of kUpdateEn, with the rows in the order of
// kOwnLanguages. A row in the wrong place would show another language in the dialog while the rest
// of the group stayed correct.
constexpr std::array<IdentityUpdateCopy, 10> kUpdateOwn = {{
    {"Aggiorna i dati verificati", "Aggiornamento dell'identità avviato.",
     "Impossibile avviare l'aggiornamento dell'identità.", "Conferma la tua identità", "Password", "Continua",
     "Conferma MFA", "Codice dell'app di autenticazione"},
    {"Mettre à jour vos informations vérifiées", "Mise à jour de l'identité lancée.",
     "Impossible de lancer la mise à jour de l'identité.", "Confirmez votre identité", "Mot de passe", "Continuer",
     "Confirmer la MFA", "Code d'authentification"},
    {"Verifizierte Angaben aktualisieren", "Identitätsaktualisierung gestartet.",
     "Die Identitätsaktualisierung konnte nicht gestartet werden.", "Bestätige deine Identität", "Passwort", "Weiter",
     "MFA bestätigen", "Authenticator-Code"},
    {"Actualiza tus datos verificados", "Actualización de identidad iniciada.",
     "No se pudo iniciar la actualización de identidad.", "Confirma tu identidad", "Contraseña", "Continuar",
     "Confirmar MFA", "Código de autenticación"},
    {"更新已验证的信息", "身份更新已开始。", "无法开始身份更新。", "确认您的身份", "密码", "继续", "确认多重验证",
     "验证器代码"},
    {"حدّث معلوماتك الموثقة", "بدأ تحديث الهوية.", "تعذر بدء تحديث الهوية.", "أكّد هويتك", "كلمة المرور", "متابعة",
     "تأكيد المصادقة متعددة العوامل", "رمز المصادقة"},
    {"確認済みの情報を更新", "本人情報の更新を開始しました。", "本人情報の更新を開始できませんでした。", "本人確認",
     "パスワード", "続行", "MFAを確認", "認証コード"},
    {"Atualize suas informações verificadas", "Atualização de identidade iniciada.",
     "Não foi possível iniciar a atualização de identidade.", "Confirme sua identidade", "Senha", "Continuar",
     "Confirmar MFA", "Código do autenticador"},
    {"확인된 정보 업데이트", "신원 정보 업데이트를 시작했습니다.", "신원 정보 업데이트를 시작할 수 없습니다.",
     "본인 확인", "비밀번호", "계속", "MFA 확인", "인증 코드"},
    {"Обновить подтверждённые данные", "Обновление личных данных начато.",
     "Не удалось начать обновление личных данных.", "Подтвердите личность", "Пароль", "Продолжить", "Подтвердите MFA",
     "Код аутентификатора"},
}};

// The sixteen further field names, in this order in every row of the table below.
constexpr std::array<std::string_view, 16> kAdditionalFieldNames = {
    "first_name",    "place_of_birth",  "email",         "phone",
    "id_number",     "id_number_type",  "nationality",   "citizenship",
    "sex",           "document_number", "residence",     "address_line1",
    "address_line2", "address_city",    "address_state", "address_postal_code",
};

using AdditionalTitles = std::array<std::string_view, 16>;
// Pairs a row with its language code, so that rows are found by code and not by their place in
// kOwnLanguages.
struct AdditionalTitlesOf {
  std::string_view language;
  AdditionalTitles titles;
};

// English has to stay first, because the lookup starts from row 0 and keeps it when no code
// matches. Within a row, title i belongs to kAdditionalFieldNames[i]: index 4 is "id_number",
// which gives "Identity number" in English and "Ausweisnummer" in German. A row with too few
// titles would still compile and leave the last ones empty.
constexpr std::array<AdditionalTitlesOf, 11> kAdditionalTitles = {{
    {"en",
     {"First name", "Place of birth", "Email", "Phone", "Identity number", "Identity number type", "Nationality",
      "Citizenship", "Sex", "Document number", "Residence", "Address line 1", "Address line 2", "City",
      "State or region", "Postal code"}},
    {"it",
     {"Nome", "Luogo di nascita", "Email", "Telefono", "Numero identificativo", "Tipo di numero identificativo",
      "Nazionalità", "Cittadinanza", "Sesso", "Numero del documento", "Residenza", "Indirizzo riga 1",
      "Indirizzo riga 2", "Città", "Provincia o regione", "CAP"}},
    {"fr",
     {"Prénom", "Lieu de naissance", "E-mail", "Téléphone", "Numéro d'identité", "Type de numéro d'identité",
      "Nationalité", "Citoyenneté", "Sexe", "Numéro du document", "Résidence", "Adresse ligne 1", "Adresse ligne 2",
      "Ville", "État ou région", "Code postal"}},
    {"de",
     {"Vorname", "Geburtsort", "E-Mail", "Telefon", "Ausweisnummer", "Art der Ausweisnummer", "Nationalität",
      "Staatsbürgerschaft", "Geschlecht", "Dokumentnummer", "Wohnsitz", "Adresszeile 1", "Adresszeile 2", "Stadt",
      "Bundesland oder Region", "Postleitzahl"}},
    {"es",
     {"Nombre", "Lugar de nacimiento", "Correo electrónico", "Teléfono", "Número de identidad",
      "Tipo de número de identidad", "Nacionalidad", "Ciudadanía", "Sexo", "Número de documento", "Residencia",
      "Dirección línea 1", "Dirección línea 2", "Ciudad", "Estado o región", "Código postal"}},
    {"zh",
     {"名", "出生地", "电子邮件", "电话", "身份号码", "身份号码类型", "国籍", "公民身份", "性别", "证件号码", "居住地",
      "地址第 1 行", "地址第 2 行", "城市", "州或地区", "邮政编码"}},
    {"ar",
     {"الاسم الأول", "مكان الميلاد", "البريد الإلكتروني", "الهاتف", "رقم الهوية", "نوع رقم الهوية", "الجنسية",
      "المواطنة", "الجنس", "رقم الوثيقة", "الإقامة", "سطر العنوان 1", "سطر العنوان 2", "المدينة", "الولاية أو المنطقة",
      "الرمز البريدي"}},
    {"ja",
     {"名", "出生地", "メール", "電話番号", "識別番号", "識別番号の種類", "国籍", "市民権", "性別", "書類番号",
      "居住地", "住所 1 行目", "住所 2 行目", "市区町村", "都道府県・地域", "郵便番号"}},
    {"pt",
     {"Nome", "Local de nascimento", "E-mail", "Telefone", "Número de identidade", "Tipo de número de identidade",
      "Nacionalidade", "Cidadania", "Sexo", "Número do documento", "Residência", "Endereço linha 1", "Endereço linha 2",
      "Cidade", "Estado ou região", "CEP"}},
    {"ko",
     {"이름", "출생지", "이메일", "전화번호", "식별 번호", "식별 번호 유형", "국적", "시민권", "성별", "신분증 번호",
      "거주지", "주소 1행", "주소 2행", "도시", "주 또는 지역", "우편번호"}},
    {"ru",
     {"Имя", "Место рождения", "Эл. почта", "Телефон", "Идентификационный номер", "Тип идентификационного номера",
      "Гражданство", "Подданство", "Пол", "Номер документа", "Место жительства", "Адрес, строка 1", "Адрес, строка 2",
      "Город", "Регион", "Почтовый индекс"}},
}};

// The comparison is exact and case-sensitive, so "pt" gives 7 while "PT" or "pt-BR" gives -1. The
// result -1 stands both for English and for a language without a row; callers treat the two alike.
int ownLanguageIndex(std::string_view code) {
  for (std::size_t i = 0; i < kOwnLanguages.size(); ++i) {
    if (kOwnLanguages[i] == code) return static_cast<int>(i);
  }
  return -1;
}

// The length is passed explicitly because a string_view need not end in a null character. An empty
// view gives an empty string.
QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

std::string languageCode(const ZelvaneLocalizations& texts) { return identityLanguageOf(texts).toStdString(); }

// The code is a temporary string that lives until the return expression has been evaluated. That
// is long enough, since the result refers to a constant table and not to the code.
const IdentitySectionCopy& section(const ZelvaneLocalizations& texts) {
  return IdentitySectionCopy::fromLanguage(languageCode(texts));
}
const IdentityUpdateCopy& update(const ZelvaneLocalizations& texts) {
  return IdentityUpdateCopy::fromLanguage(languageCode(texts));
}

// False for English as well as for languages without a row. Callers use it to decide whether raw
// values should be replaced by translated words.
bool isOwnLanguage(const ZelvaneLocalizations& texts) { return ownLanguageIndex(languageCode(texts)) >= 0; }

// The result is a view into the caller's buffer, not a copy, so it must not outlive that buffer.
// For " passport\n" the first kept index is 1 and the last is 8, which gives eight characters.
// Input made only of whitespace gives an empty view; without that early return, npos would be
// passed to substr, which throws std::out_of_range.
std::string_view trimmedView(std::string_view value) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = value.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = value.find_last_not_of(kSpace);
  return value.substr(first, last - first + 1);
}

// Changes only A to Z, independent of the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched. "ID_Card" becomes "id_card".
std::string lowerAscii(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Lets identityFieldTitle tell a name that has a translated title from one whose title must be
// built from the name itself.
bool isAdditionalFieldName(std::string_view name) {
  for (const std::string_view known : kAdditionalFieldNames) {
    if (known == name) return true;
  }
  return false;
}

// "some_field__name" -> "Some Field Name": words between "_" with their first character upper-cased.
QString titleFromName(std::string_view name) {
  QStringList words;
  // Decoding to QString before splitting makes left(1) take a character unit and not a single
  // UTF-8 byte. Skipping empty parts keeps a double underscore from producing a double space. The
  // rest of each word keeps its case, so "bank_IBAN" becomes "Bank IBAN".
  for (const QString& word : text(name).split(QLatin1Char('_'), Qt::SkipEmptyParts)) {
    words.append(word.left(1).toUpper() + word.mid(1));
  }
  return words.join(QLatin1Char(' '));
}

}  // namespace

// Returns a reference to a constant with static storage, so callers may keep it for as long as
// they like. The negative index is handled before the cast, which would otherwise turn -1 into a
// huge array index.
const IdentitySectionCopy& IdentitySectionCopy::fromLanguage(std::string_view languageCode) {
  const int index = ownLanguageIndex(languageCode);
  return index < 0 ? kSectionEn : kSectionOwn[static_cast<std::size_t>(index)];
}

// Uses the same index as the section copy, so both tables resolve a given code to the same
// language or both fall back to English.
const IdentityUpdateCopy& IdentityUpdateCopy::fromLanguage(std::string_view languageCode) {
  const int index = ownLanguageIndex(languageCode);
  return index < 0 ? kUpdateEn : kUpdateOwn[static_cast<std::size_t>(index)];
}

// The table lookups in this file all get their language from here, so a change in how the code is
// derived affects the section, update and further-title tables together.
QString identityLanguageOf(const ZelvaneLocalizations& texts) { return texts.locale().languageCode(); }

// These accessors look the language up again on each call and cache nothing. After a language
// change the caller has to ask again with the new localizations object; strings already handed out
// stay in the old language.
QString identityNoDocumentTitle(const ZelvaneLocalizations& t) { return text(section(t).noDocumentTitle); }
QString identityNoDocumentSubtitle(const ZelvaneLocalizations& t) { return text(section(t).noDocumentSubtitle); }
QString identityRoutingCountryTitle(const ZelvaneLocalizations& t) { return text(section(t).routingCountryTitle); }
QString identityRoutingBadge(const ZelvaneLocalizations& t) { return text(section(t).routingBadge); }
QString identityFullNameTitle(const ZelvaneLocalizations& t) { return text(section(t).fullNameTitle); }
QString identityBirthTitle(const ZelvaneLocalizations& t) { return text(section(t).birthTitle); }
QString identityTaxIdTitle(const ZelvaneLocalizations& t) { return text(section(t).taxIdTitle); }
QString identityDocumentTitle(const ZelvaneLocalizations& t) { return text(section(t).documentTitle); }
QString identityIssuingCountryTitle(const ZelvaneLocalizations& t) { return text(section(t).issuingCountryTitle); }
QString identityDocumentIssuerTitle(const ZelvaneLocalizations& t) { return text(section(t).documentIssuerTitle); }
QString identityResidenceCountryTitle(const ZelvaneLocalizations& t) { return text(section(t).residenceCountryTitle); }
QString identityDocumentIssuedDateTitle(const ZelvaneLocalizations& t) {
  return text(section(t).documentIssuedDateTitle);
}
QString identityDocumentExpiryTitle(const ZelvaneLocalizations& t) { return text(section(t).documentExpiryTitle); }
QString identityDeclaredLabel(const ZelvaneLocalizations& t) { return text(section(t).declaredLabel); }
QString identitySelfieTitle(const ZelvaneLocalizations& t) { return text(section(t).selfieTitle); }
QString identityUnavailableLabel(const ZelvaneLocalizations& t) { return text(section(t).unavailableLabel); }
QString identityUpdatePendingTitle(const ZelvaneLocalizations& t) { return text(section(t).updatePendingTitle); }
QString identityUpdatePendingDetail(const ZelvaneLocalizations& t) { return text(section(t).updatePendingDetail); }
QString identityUpdatePendingBadge(const ZelvaneLocalizations& t) { return text(section(t).updatePendingBadge); }
QString identityCancelLabel(const ZelvaneLocalizations& t) { return text(section(t).cancelLabel); }

// The accessors from here on read the update copy through update(t), not section(t).
QString identityUpdateAction(const ZelvaneLocalizations& t) { return text(update(t).action); }
QString identityUpdateStartedLabel(const ZelvaneLocalizations& t) { return text(update(t).started); }
QString identityUpdateFailedLabel(const ZelvaneLocalizations& t) { return text(update(t).failed); }
QString identityUpdateStepUpTitle(const ZelvaneLocalizations& t) { return text(update(t).stepUpTitle); }
QString identityUpdatePasswordLabel(const ZelvaneLocalizations& t) { return text(update(t).passwordLabel); }
QString identityUpdateContinueLabel(const ZelvaneLocalizations& t) { return text(update(t).continueLabel); }
QString identityUpdateMfaTitle(const ZelvaneLocalizations& t) { return text(update(t).mfaTitle); }
QString identityUpdateMfaLabel(const ZelvaneLocalizations& t) { return text(update(t).mfaLabel); }

// Tries three sources in order: the names with a field in the section copy, then the sixteen
// further names, and last a title made from the name itself. That last form isn't translated: an
// unlisted "bank_account" reads "Bank Account" in every language.
QString identityFieldTitle(const ZelvaneLocalizations& t, std::string_view name) {
  const IdentitySectionCopy& copy = section(t);
  if (name == "legal_name") return text(copy.fullNameTitle);
  if (name == "last_name") return text(copy.lastNameTitle);
  if (name == "date_of_birth") return text(copy.birthTitle);
  if (name == "tax_id") return text(copy.taxIdTitle);
  if (name == "document_type") return text(copy.documentTitle);
  if (name == "document_issuing_country") return text(copy.issuingCountryTitle);
  // Two field names share one title, so a profile that uses either of them shows the same label.
  if (name == "document_issuer" || name == "document_issuing_authority") return text(copy.documentIssuerTitle);
  if (name == "residence_country") return text(copy.residenceCountryTitle);
  if (name == "document_issued_date") return text(copy.documentIssuedDateTitle);
  if (name == "document_expiry_date") return text(copy.documentExpiryTitle);
  // This check must come before the call, because identityAdditionalFieldTitle returns an unlisted
  // name raw, with its underscores.
  if (isAdditionalFieldName(name)) return identityAdditionalFieldTitle(t, name);
  return titleFromName(name);
}

// Finds the row by language and then the column by field name. For "phone" in French, the row is
// "fr" and the column is 3, which gives "Téléphone". A name outside the sixteen comes back
// unchanged.
QString identityAdditionalFieldTitle(const ZelvaneLocalizations& t, std::string_view name) {
  const std::string code = languageCode(t);
  // Starting on the English row means the pointer is never null and a language without a row needs
  // no separate branch.
  const AdditionalTitlesOf* table = &kAdditionalTitles[0];
  for (const AdditionalTitlesOf& candidate : kAdditionalTitles) {
    if (candidate.language == code) table = &candidate;
  }
  for (std::size_t i = 0; i < kAdditionalFieldNames.size(); ++i) {
    // Indexing titles with a position from the name list stays in range because both arrays have
    // sixteen entries.
    if (kAdditionalFieldNames[i] == name) return text(table->titles[i]);
  }
  return text(name);
}

// Returns the glyph's name, not an image, and doesn't depend on the language. Exact names are
// tested before the prefixes, and the first match decides.
QString identityFieldGlyph(std::string_view name) {
  const auto is = [name](std::initializer_list<std::string_view> names) {
    for (const std::string_view candidate : names) {
      if (candidate == name) return true;
    }
    return false;
  };
  if (is({"first_name", "last_name", "legal_name"})) return QStringLiteral("user");
  if (is({"date_of_birth", "place_of_birth"})) return QStringLiteral("calendar");
  if (is({"email"})) return QStringLiteral("atSign");
  if (is({"phone"})) return QStringLiteral("phone");
  if (is({"tax_id", "id_number", "id_number_type"})) return QStringLiteral("key");
  if (is({"document_type", "document_number", "document_issuer", "document_issuing_authority",
          "document_issuing_country", "document_issued_date", "document_expiry_date"})) {
    return QStringLiteral("idCard");
  }
  if (is({"nationality", "citizenship"})) return QStringLiteral("globe");
  // Matching by prefix covers "residence", "residence_country" and the address lines, city, state
  // and postal code, and also picks up later names that begin the same way.
  if (name.starts_with("residence") || name.starts_with("address")) return QStringLiteral("home");
  // "sex" and names not listed above end here, so a field always gets a glyph.
  return QStringLiteral("user");
}

// Translates the document type only for the ten languages with their own row; English and the
// fallback languages show the value as it was received. In German " ID_Card " is trimmed and
// lower-cased to "id_card" and becomes "Personalausweis".
QString identityDocumentTypeValue(const ZelvaneLocalizations& t, std::string_view value) {
  if (!isOwnLanguage(t)) return text(value);
  const IdentitySectionCopy& copy = section(t);
  // The normalized key serves only for the comparisons. An unrecognized type is returned from the
  // original value, with its case and spaces intact.
  const std::string key = lowerAscii(trimmedView(value));
  if (key == "passport") return text(copy.passportWord);
  if (key == "identity_card" || key == "id_card" || key == "national_id") return text(copy.identityCardWord);
  if (key == "driving_license") return text(copy.drivingLicenceWord);
  return text(value);
}

// Builds one line from label, separator and result. A passed document check gives "document ok" in
// English and "Documento: ok" in Italian.
QString identityCheckLine(const ZelvaneLocalizations& t, std::string_view checkName, std::optional<bool> result) {
  // A missing result and a failed check read the same: both get the unavailable wording, and only
  // an explicit true counts as passed.
  const bool passed = result.has_value() && *result;
  const bool known = checkName == "document" || checkName == "id_number" || checkName == "selfie";
  // An unknown check name has no translated label, so the whole line switches to English and
  // languages aren't mixed. In Italian, a passed check named "address" reads "address ok", not
  // "address: ok".
  const IdentitySectionCopy& copy = known ? section(t) : kSectionEn;
  std::string_view label = checkName;
  if (isOwnLanguage(t) && known) {
    if (checkName == "document") label = copy.checkDocumentLabel;
    if (checkName == "id_number") label = copy.checkIdNumberLabel;
    if (checkName == "selfie") label = copy.checkSelfieLabel;
  }
  return text(label) + text(copy.checkSeparator) + text(passed ? copy.checkPassed : copy.checkUnavailable);
}

// The three checks always appear in this order, including those without a result, so the line
// never shrinks. In English it may read "document ok · id_number n/a · selfie ok".
QString identityChecksSubtitle(const ZelvaneLocalizations& t, const ZelvaneKycProfileState& profile) {
  const QStringList lines = {identityCheckLine(t, "document", profile.verificationCheckDocument),
                             identityCheckLine(t, "id_number", profile.verificationCheckIdNumber),
                             identityCheckLine(t, "selfie", profile.verificationCheckSelfie)};
  return lines.join(QStringLiteral(" \u00b7 "));
}

// Without a notice the label is the ordinary verified badge. The day notices are fixed steps and
// not a live countdown: days30 reads "Expires within 30 days" whatever the exact number of days
// left.
QString identityExpiryNoticeLabel(const ZelvaneLocalizations& t, OwnerIdentityExpiryNotice notice) {
  const IdentitySectionCopy& copy = section(t);
  const auto days = [&copy](int count) {
    // QString::number writes plain 0 to 9 digits without regard to locale, so the Arabic text
    // shows them too. No space is added around the number; the copy brings its own.
    return text(copy.expiryLead) + QString::number(count) + text(copy.expiryTrail);
  };
  switch (notice) {
    case OwnerIdentityExpiryNotice::none:
      return t.profileVerifiedBadge();
    case OwnerIdentityExpiryNotice::reverificationDue:
      return text(copy.reverificationDue);
    case OwnerIdentityExpiryNotice::days90:
      return days(90);
    case OwnerIdentityExpiryNotice::days30:
      return days(30);
    case OwnerIdentityExpiryNotice::days7:
      return days(7);
    case OwnerIdentityExpiryNotice::days0:
      return days(0);
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets the
  // compiler warn when a new notice is added without a case.
  return t.profileVerifiedBadge();
}

// Takes its texts from the localizations object, not from the tables above. Rejected, expired and
// failed share the provider title, so the label alone doesn't tell them apart.
QString kycBadgeLabel(const ZelvaneLocalizations& t, ZelvaneKycOperationalStatus status) {
  switch (status) {
    case ZelvaneKycOperationalStatus::verified:
      return t.profileKycVerifiedBadge();
    case ZelvaneKycOperationalStatus::complete:
      return t.profileKycCompleteBadge();
    case ZelvaneKycOperationalStatus::rejected:
    case ZelvaneKycOperationalStatus::expired:
    case ZelvaneKycOperationalStatus::failed:
      return t.kycProviderTitle();
    case ZelvaneKycOperationalStatus::pending:
    case ZelvaneKycOperationalStatus::inReview:
    case ZelvaneKycOperationalStatus::unknown:
      // Pending, in review and unknown leave the switch for the pending badge below, which also
      // covers a value outside the enumerators. An unclear status is therefore never labeled as
      // verified.
      break;
  }
  return t.profileKycPendingBadge();
}

}  // namespace zelvane
