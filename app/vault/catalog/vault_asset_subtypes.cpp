// The subtype table: each subtype's id and its texts in the order ar, de, en,
// es, fr, it, ja, ko, pt, ru, zh.
#include "app/vault/catalog/vault_asset_subtypes.h"

#include "app/records/vault_asset_catalog_texts.h"

namespace zelvane {
namespace {

// One row of the table, built at compile time. It holds every translation at once; subtypeIn later
// copies out the texts of one language. Rows are written with designated initializers, which C++
// accepts only in declaration order, so reordering these fields breaks every row below.
struct SubtypeTexts {
  // Not translated: it is the same in each language, so code can recognise a subtype by it. A
  // label cannot serve for that, since "Exchange" is the label in English, Spanish and Italian
  // alike while other languages differ. As a view it must point at storage that lasts as long as
  // the program, which string literals do.
  std::string_view id;
  LocalizedCatalogText label;
  LocalizedCatalogText description;
  // Leaves this file under another name: subtypeIn copies it to protectedFieldLabel. It is only
  // the caption of the secret field, never the secret itself.
  LocalizedCatalogText secretFieldLabel;
};

// The first of the two digital wallet subtypes. Its secret is captioned as a recovery key, whereas
// the exchange below asks for a recovery code, so the two captions should stay distinct in each
// language.
constexpr SubtypeTexts kBitcoinWallet{
    .id = "btc-wallet",
    .label = {.ar = "محفظة بيتكوين",
              .de = "Bitcoin-Wallet",
              .en = "Bitcoin wallet",
              .es = "Monedero de Bitcoin",
              .fr = "Portefeuille Bitcoin",
              .it = "Wallet Bitcoin",
              .ja = "ビットコインウォレット",
              .ko = "비트코인 지갑",
              .pt = "Carteira Bitcoin",
              .ru = "Биткоин-кошелёк",
              .zh = "比特币钱包"},
    .description = {.ar = "جهاز أو برنامج أو عبارة الاسترداد",
                    .de = "Hardware, Software oder Seed-Phrase",
                    .en = "Hardware, software, or seed phrase",
                    .es = "Hardware, software o frase semilla",
                    .fr = "Matériel, logiciel ou phrase de récupération",
                    .it = "Hardware, software o seed phrase",
                    .ja = "ハードウェア、ソフトウェア、またはシードフレーズ",
                    .ko = "하드웨어, 소프트웨어 또는 시드 문구",
                    .pt = "Hardware, software ou frase-semente",
                    .ru = "Аппаратный, программный или сид-фраза",
                    .zh = "硬件、软件或助记词"},
    .secretFieldLabel = {.ar = "مفتاح الاسترداد",
                         .de = "Wiederherstellungsschlüssel",
                         .en = "Recovery key",
                         .es = "Clave de recuperación",
                         .fr = "Clé de récupération",
                         .it = "Chiave di recupero",
                         .ja = "リカバリーキー",
                         .ko = "복구 키",
                         .pt = "Chave de recuperação",
                         .ru = "Ключ восстановления",
                         .zh = "恢复密钥"},
};

// Shares the digital wallets category with the Bitcoin wallet and comes second there. The names in
// the description are examples ended by "other", so they limit nothing; a changed list has to be
// changed in all eleven languages, as each text repeats it.
constexpr SubtypeTexts kExchange{
    .id = "exchange",
    .label = {.ar = "منصة تداول",
              .de = "Börse",
              .en = "Exchange",
              .es = "Exchange",
              .fr = "Plateforme d’échange",
              .it = "Exchange",
              .ja = "取引所",
              .ko = "거래소",
              .pt = "Corretora",
              .ru = "Биржа",
              .zh = "交易所"},
    .description = {.ar = "Coinbase أو Kraken أو Binance أو غيرها",
                    .de = "Coinbase, Kraken, Binance, andere",
                    .en = "Coinbase, Kraken, Binance, other",
                    .es = "Coinbase, Kraken, Binance, otros",
                    .fr = "Coinbase, Kraken, Binance, autre",
                    .it = "Coinbase, Kraken, Binance, altro",
                    .ja = "Coinbase、Kraken、Binance、その他",
                    .ko = "Coinbase, Kraken, Binance, 기타",
                    .pt = "Coinbase, Kraken, Binance, outra",
                    .ru = "Coinbase, Kraken, Binance и другие",
                    .zh = "Coinbase、Kraken、Binance 或其他"},
    .secretFieldLabel = {.ar = "رمز الاسترداد",
                         .de = "Wiederherstellungscode",
                         .en = "Recovery code",
                         .es = "Código de recuperación",
                         .fr = "Code de récupération",
                         .it = "Codice di recupero",
                         .ja = "リカバリーコード",
                         .ko = "복구 코드",
                         .pt = "Código de recuperação",
                         .ru = "Код восстановления",
                         .zh = "恢复码"},
};

// Serves two categories, passwords and access as well as online accounts. The wording therefore
// has to fit both, and an edit here shows up under both.
constexpr SubtypeTexts kAccessCredentials{
    .id = "access-credentials",
    .label = {.ar = "بيانات الدخول",
              .de = "Zugangsdaten",
              .en = "Access credentials",
              .es = "Credenciales de acceso",
              .fr = "Identifiants d’accès",
              .it = "Credenziali di accesso",
              .ja = "アクセス認証情報",
              .ko = "접근 자격 증명",
              .pt = "Credenciais de acesso",
              .ru = "Учётные данные",
              .zh = "访问凭据"},
    .description = {.ar = "مدير كلمات المرور، الاسترداد، رموز المصادقة",
                    .de = "Passwortmanager, Wiederherstellung, Authentifizierungscodes",
                    .en = "Password manager, recovery, authentication codes",
                    .es = "Gestor de contraseñas, recuperación, códigos de autenticación",
                    .fr = "Gestionnaire de mots de passe, récupération, codes d’authentification",
                    .it = "Password manager, recupero, codici di autenticazione",
                    .ja = "パスワードマネージャー、復旧、認証コード",
                    .ko = "비밀번호 관리자, 복구, 인증 코드",
                    .pt = "Gerenciador de senhas, recuperação, códigos de autenticação",
                    .ru = "Менеджер паролей, восстановление, коды аутентификации",
                    .zh = "密码管理器、恢复、验证码"},
    .secretFieldLabel = {.ar = "رمز مصادقة احتياطي",
                         .de = "Backup-Authentifizierungscode",
                         .en = "Backup authentication code",
                         .es = "Código de autenticación de respaldo",
                         .fr = "Code d’authentification de secours",
                         .it = "Codice di autenticazione di backup",
                         .ja = "バックアップ認証コード",
                         .ko = "백업 인증 코드",
                         .pt = "Código de autenticação de backup",
                         .ru = "Резервный код аутентификации",
                         .zh = "备用验证码"},
};

// The most shared row: six categories offer it, and it is also the fallback of
// vaultSubtypesForCategory. Its texts speak of an encrypted document in general and not of a deed,
// a gem or a share, because the same words appear under all of them. The id comes from a shared
// constant instead of a literal, so code that compares against that constant keeps matching if the
// value changes.
constexpr SubtypeTexts kDocumentFile{
    .id = kVaultDocumentFileSubtypeId,
    .label = {.ar = "مستند مشفّر",
              .de = "Verschlüsseltes Dokument",
              .en = "Encrypted document",
              .es = "Documento cifrado",
              .fr = "Document chiffré",
              .it = "Documento cifrato",
              .ja = "暗号化された書類",
              .ko = "암호화된 문서",
              .pt = "Documento criptografado",
              .ru = "Зашифрованный документ",
              .zh = "加密文档"},
    .description = {.ar = "رفع محمي وبيانات وصفية",
                    .de = "Geschützter Upload und Metadaten",
                    .en = "Protected upload and metadata",
                    .es = "Carga protegida y metadatos",
                    .fr = "Envoi protégé et métadonnées",
                    .it = "Caricamento protetto e metadati",
                    .ja = "保護されたアップロードとメタデータ",
                    .ko = "보호된 업로드 및 메타데이터",
                    .pt = "Envio protegido e metadados",
                    .ru = "Защищённая загрузка и метаданные",
                    .zh = "受保护的上传和元数据"},
    .secretFieldLabel = {.ar = "رمز مرجعي",
                         .de = "Referenzcode",
                         .en = "Reference code",
                         .es = "Código de referencia",
                         .fr = "Code de référence",
                         .it = "Codice di riferimento",
                         .ja = "参照コード",
                         .ko = "참조 코드",
                         .pt = "Código de referência",
                         .ru = "Код ссылки",
                         .zh = "参考码"},
};

// Used by the personal wishes category alone, so its wording can be specific to a letter. The
// secret here is a passphrase for the message.
constexpr SubtypeTexts kPersonalMessage{
    .id = "personal-message",
    .label = {.ar = "رسالة شخصية",
              .de = "Persönliche Nachricht",
              .en = "Personal message",
              .es = "Mensaje personal",
              .fr = "Message personnel",
              .it = "Messaggio personale",
              .ja = "個人メッセージ",
              .ko = "개인 메시지",
              .pt = "Mensagem pessoal",
              .ru = "Личное сообщение",
              .zh = "个人留言"},
    .description = {.ar = "تعليمات أو رسالة خاصة",
                    .de = "Anweisungen oder privater Brief",
                    .en = "Instructions or private letter",
                    .es = "Instrucciones o carta privada",
                    .fr = "Instructions ou lettre privée",
                    .it = "Istruzioni o lettera privata",
                    .ja = "指示または私的な手紙",
                    .ko = "지침 또는 개인 편지",
                    .pt = "Instruções ou carta particular",
                    .ru = "Инструкции или личное письмо",
                    .zh = "说明或私人信件"},
    .secretFieldLabel = {.ar = "عبارة مرور الرسالة",
                         .de = "Passphrase der Nachricht",
                         .en = "Message passphrase",
                         .es = "Frase de acceso del mensaje",
                         .fr = "Phrase secrète du message",
                         .it = "Passphrase del messaggio",
                         .ja = "メッセージのパスフレーズ",
                         .ko = "메시지 암호 문구",
                         .pt = "Frase-senha da mensagem",
                         .ru = "Парольная фраза сообщения",
                         .zh = "留言口令"},
};

// Flattens one row into a single language. With kExchange and "de" the result has the id
// "exchange", the label "Börse" and the protected field label "Wiederherstellungscode". What an
// unknown language code yields is decided by byLocale, not here.
VaultAssetSubtype subtypeIn(const SubtypeTexts& texts, std::string_view languageCode) {
  // Each text is copied into a std::string, so the result owns its content and depends neither on
  // the table nor on the caller's languageCode view.
  return VaultAssetSubtype{
      .id = std::string(texts.id),
      .label = std::string(byLocale(languageCode, texts.label)),
      .description = std::string(byLocale(languageCode, texts.description)),
      .protectedFieldLabel = std::string(byLocale(languageCode, texts.secretFieldLabel)),
  };
}

}  // namespace

// Gives the subtypes a category offers, already in the requested language. Each call builds a new
// vector that the caller owns; a change of language needs a new call, since the result keeps no
// other translation. The vector is never empty: digital wallets give two entries, each other
// category one.
std::vector<VaultAssetSubtype> vaultSubtypesForCategory(VaultCatalogCategory category, std::string_view languageCode) {
  // Without a default label, compilers that check enum switches can warn when a new category is
  // added but not handled here.
  switch (category) {
    case VaultCatalogCategory::digitalWallets:
      // The order of the list is the order callers receive: the wallet first, then the exchange.
      return {subtypeIn(kBitcoinWallet, languageCode), subtypeIn(kExchange, languageCode)};
    case VaultCatalogCategory::passwordsAndAccess:
    case VaultCatalogCategory::onlineAccounts:
      return {subtypeIn(kAccessCredentials, languageCode)};
    // These six categories differ in name and glyph but store the same kind of asset, so they fall
    // through to one subtype. The id alone therefore does not tell which category an asset belongs
    // to; a document and a property both give the document id.
    case VaultCatalogCategory::documents:
    case VaultCatalogCategory::safeDepositBoxes:
    case VaultCatalogCategory::preciousMetalsAndGems:
    case VaultCatalogCategory::artAndSkr:
    case VaultCatalogCategory::properties:
    case VaultCatalogCategory::equityHoldings:
      return {subtypeIn(kDocumentFile, languageCode)};
    case VaultCatalogCategory::personalWishes:
      return {subtypeIn(kPersonalMessage, languageCode)};
  }
  // Still needed for a value cast from outside the enumerators: running off the end of a function
  // that returns a value is undefined behaviour.
  return {subtypeIn(kDocumentFile, languageCode)};  // unreachable: every member is listed
}

// Names the glyph of a category. Each of the ten categories has its own name, even where the
// subtypes are shared: the six document-based ones give file, lock, gem, frame, building and
// chart. A new category needs a case both here and in vaultSubtypesForCategory.
QString vaultCatalogCategoryGlyph(VaultCatalogCategory category) {
  // The glyph set lacks a palette, a briefcase, a house beside an office and
  // a heart: art shows the picture frame, properties the building, holdings
  // the chart and personal wishes the letter scroll until it has them.
  switch (category) {
    case VaultCatalogCategory::digitalWallets:
      return QStringLiteral("wallet");
    case VaultCatalogCategory::passwordsAndAccess:
      return QStringLiteral("key");
    case VaultCatalogCategory::documents:
      return QStringLiteral("file");
    case VaultCatalogCategory::safeDepositBoxes:
      return QStringLiteral("lock");
    case VaultCatalogCategory::preciousMetalsAndGems:
      return QStringLiteral("gem");
    case VaultCatalogCategory::artAndSkr:
      return QStringLiteral("frame");
    case VaultCatalogCategory::properties:
      return QStringLiteral("building");
    case VaultCatalogCategory::equityHoldings:
      return QStringLiteral("chart");
    // Online accounts share their subtype with passwords and access, so the globe against the key
    // is what sets the two apart by glyph.
    case VaultCatalogCategory::onlineAccounts:
      return QStringLiteral("globe");
    case VaultCatalogCategory::personalWishes:
      return QStringLiteral("scroll");
  }
  // The same glyph as for documents, which matches the document subtype that
  // vaultSubtypesForCategory falls back to.
  return QStringLiteral("file");
}

}  // namespace zelvane
