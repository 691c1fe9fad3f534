/*
 * Checks the shipped catalogue files against the list of accessor keys and against each other. The
 * tests load the raw tables, before any completion over English, so a gap in a language shows up
 * instead of being filled. They cover the key set and its order, placeholders, punctuation, a list
 * of fixed Italian and English texts, counted messages, and the parser's refusal of bad input.
 * Small helpers turn the key list, a language code, a file and a text into values that can be
 * compared.
 */
#include "app/l10n/zelvane_message_catalogue.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/l10n/zelvane_message_keys.h"

namespace zelvane {
namespace {

// Expands the key list into string literals in list order. Each expansion ends in a comma, and the
// brace list accepts the trailing one. As this is the list the accessors are generated from, a new
// key is expected in the files as soon as it gets an accessor.
QStringList accessorKeys() {
  return {
#define ZELVANE_KEY_NAME(key) QStringLiteral(#key),
      ZELVANE_MESSAGE_KEYS(ZELVANE_KEY_NAME)
#undef ZELVANE_KEY_NAME
  };
}

// Turns a language code from the catalogue list into the QString that keys the tables. The length
// is passed along because a string_view does not promise a terminating zero.
QString code(std::string_view language) {
  return QString::fromLatin1(language.data(), static_cast<qsizetype>(language.size()));
}

// The keys of a language file in the order the file holds them.
QStringList fileKeyOrder(std::string_view language) {
  // Reads the file again instead of using the loaded table, because a QHash does not keep the
  // order of its keys. A file that cannot be opened gives an empty list, which then differs from
  // the expected keys.
  QFile file(zelvaneCatalogueResourcePath(language));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  const Json object = parseJsonObject(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                      "Invalid message table");
  QStringList keys;
  for (const auto& [key, value] : object.items()) keys.append(QString::fromStdString(key));
  return keys;
}

// Collects the distinct {name} markers of a text. As a set it ignores order and repetition, so a
// translation may move a marker or use it more often. The Italian
// level2RecoveryRestartAfterMaturity has three markers but yields two names, since {maturesDate}
// occurs twice.
QSet<QString> placeholders(const QString& text) {
  // Only ASCII letters, digits and underscores count as a name, so a marker with a space or a
  // translated, accented name is not collected and shows up as a difference from Italian.
  static const QRegularExpression pattern(QStringLiteral("\\{[A-Za-z0-9_]+\\}"));
  QSet<QString> found;
  for (auto it = pattern.globalMatch(text); it.hasNext();) found.insert(it.next().captured());
  return found;
}

TEST(ZelvaneMessageCatalogue, EveryTableHoldsTheAccessorKeysWithTheirPlaceholders) {
  const QStringList keys = accessorKeys();
  // Adding or removing a key means changing this number, the one on the next line and the one for
  // the table size below. The assertion ends the test at once, because a wrong list would make the
  // later comparisons meaningless.
  ASSERT_EQ(keys.size(), 298);
  EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), 298) << "a key is listed twice";

  const ZelvaneMessageTables tables = loadZelvaneMessageCatalogue();
  // The loader skips files it cannot open, so a missing language shows here as a smaller count and
  // not as an exception.
  ASSERT_EQ(tables.size(), 11);
  // Italian is the reference for the placeholders of the other languages; its own pass through the
  // loop compares it with itself.
  const ZelvaneMessageTable& italian = tables.value(QStringLiteral("it"));
  for (const std::string_view language : kZelvaneCatalogueLanguages) {
    SCOPED_TRACE(std::string(language));
    ASSERT_TRUE(tables.contains(code(language)));
    const ZelvaneMessageTable& table = tables.value(code(language));
    // Together with the check that each key is present, an equal size rules out extra keys: 298
    // distinct keys found in a table of 298 leave no room for another.
    EXPECT_EQ(table.size(), 298);
    // The order must match as well, so a new key goes to the same place in each language file as
    // in the key list.
    EXPECT_EQ(fileKeyOrder(language), keys);
    for (const QString& key : keys) {
      SCOPED_TRACE(key.toStdString());
      // Ends the whole test at the first missing key; the two traces name its language and key.
      ASSERT_TRUE(table.contains(key));
      const QString text = table.value(key);
      EXPECT_FALSE(text.trimmed().isEmpty());
      // A marker that is lost, added or misspelled in a translation would no longer match the name
      // used to fill it in, so the sets must be equal.
      EXPECT_EQ(placeholders(text), placeholders(italian.value(key)));
      // No text may start or end with white space. The earlier check differs: it rejects a text
      // that is empty or holds nothing but white space.
      EXPECT_EQ(text, text.trimmed());
    }
  }
}

// Applies the same character rules to the texts of all the languages: curly apostrophes and
// quotation marks instead of straight ones, the single ellipsis character instead of three full
// stops, and no double spaces. The exceptions are tied to a language and a key, so the same
// characters elsewhere still fail.
TEST(ZelvaneMessageCatalogue, TextsUseTypographicPunctuation) {
  const ZelvaneMessageTables tables = loadZelvaneMessageCatalogue();
  for (const std::string_view language : kZelvaneCatalogueLanguages) {
    for (auto entry = tables.value(code(language)).constBegin(); entry != tables.value(code(language)).constEnd();
         ++entry) {
      SCOPED_TRACE(std::string(language) + " " + entry.key().toStdString());
      // The one straight apostrophe is the Italian source text of the sign-up return page, kept as written.
      const bool keptAsWritten = language == "it" && entry.key() == u"authCallbackNativeBody";
      if (!keptAsWritten) {
        EXPECT_FALSE(entry.value().contains(u'\''));
      }
      EXPECT_FALSE(entry.value().contains(u'"'));
      // The three full stops of the check-in's progress text in Italian and English are kept as written.
      const bool dotsAsWritten = (language == "it" || language == "en") && entry.key() == u"heartbeatLoading";
      if (!dotsAsWritten) {
        EXPECT_FALSE(entry.value().contains(QStringLiteral("...")));
      }
      EXPECT_FALSE(entry.value().contains(QStringLiteral("  ")));
      if (language == "fr") {
        // Finds an ordinary space before a colon, semicolon, question mark, exclamation mark or
        // closing guillemet, or after an opening one. "Continuer ?" with an ordinary space fails,
        // while the same text with a no-break space passes, because the pattern contains only the
        // ordinary one.
        static const QRegularExpression spaceBeforePunctuation(QStringLiteral(" [:;?!»]|« "));
        EXPECT_FALSE(entry.value().contains(spaceBeforePunctuation)) << "French wants a no-break space there";
      }
    }
  }
}

// One key with its expected texts in both languages. The fields point to string literals, which
// live as long as the program, so the array can be constexpr. A text with placeholders is listed
// with its markers unfilled, as the file holds it.
struct GoldenText {
  const char* key;
  const char* italian;
  const char* english;
};

// The texts the product fixes for Italian and English, byte for byte.
constexpr GoldenText kGoldenTexts[] = {
    {"appTitle", "Zelvane AI", "Zelvane AI"},
    {"sessionIdleWarning", "Per inattività la sessione si chiude entro {seconds} secondi.",
     "Your session closes within {seconds} seconds because of inactivity."},
    {"packageSyncUnknown", "Sincronizzazione non verificata", "Sync not verified"},
    {"packageSyncReadFailed", "Impossibile leggere lo stato di sincronizzazione", "Unable to read sync status"},
    {"packageSyncPending", "Sincronizzazione in sospeso", "Sync pending"},
    {"packageSyncConflicted", "Modifiche da riconciliare", "Changes need reconciliation"},
    {"packageSyncIncomplete", "Recupero incompleto", "Recovery incomplete"},
    {"packageSyncComplete", "Sincronizzato", "Synced"},
    {"packageSyncLastObserved", "Ultima sincronizzazione", "Last sync"},
    {"pwaOffline", "Offline rilevato", "Offline detected"},
    {"pwaPendingSyncBody", "{count} operazioni locali in coda: replay automatico al ritorno online.",
     "{count} local operations queued: automatic replay when online."},
    {"yourVault", "Assets | Vault", "Assets | Vault"},
    {"lastCheckInDate", "Ultima verifica: {date}", "Last verification: {date}"},
    {"totalWealth", "Patrimonio totale", "Total estate"},
    {"itemInVault", "{count} asset nella cassaforte", "{count} asset in the digital vault"},
    {"itemsInVault", "{count} asset nella cassaforte", "{count} assets in the digital vault"},
    {"beneficiarySaved", "Persona salvata: {name}", "Person saved: {name}"},
    {"heartbeatFrequencyLocked",
     "Potrai accorciare l’intervallo di verifica a questo valore dal {date}. Fino ad allora un intervallo più breve "
     "potrebbe terminare prima che la chiave di recupero del tuo account possa essere usata. L’intervallo attuale "
     "resta invariato.",
     "You can shorten the check-in interval to this value from {date}. Until then a shorter interval could end before "
     "your account recovery key can be used. Your current interval is unchanged."},
    {"heartbeatNotRecorded", "Nessun check-in registrato", "No check-in recorded"},
    {"heartbeatNotScheduled", "Prossimo check-in non programmato", "Next check-in not scheduled"},
    {"checkInRecorded", "Verifica registrata.", "Verification recorded."},
    {"heartbeatLoading", "Registrazione verifica...", "Recording verification..."},
    {"heartbeatError", "Non siamo riusciti a registrare la verifica. Riprova.",
     "We could not record the verification. Try again."},
    {"heartbeatFrequencyUpdated", "Frequenza aggiornata", "Frequency updated"},
    {"level2RecoveryCheckInPrompt",
     "Un recupero dell’account con identità verificata ha azzerato il conto alla rovescia del tuo check-in. Fai ora "
     "il check-in per rinnovare la protezione dell’eredità con la tua password attuale.",
     "An identity-verified account recovery reset your check-in countdown. Check in now to renew your legacy "
     "protection with your current password."},
    {"authUseTrial", "Crea il mio account", "Create my account"},
    {"authPasswordRequired", "Inserisci la password.", "Enter your password."},
    {"authPasswordTooShort", "Usa almeno 8 caratteri.", "Use at least 8 characters."},
    {"authPasswordRequirements", "Minimo 8 caratteri, con maiuscola, minuscola, cifra e simbolo.",
     "Minimum 8 characters, with uppercase, lowercase, digit, and symbol."},
    {"authPasswordMissingUppercase", "Aggiungi almeno una lettera maiuscola.", "Add at least one uppercase letter."},
    {"authPasswordMissingLowercase", "Aggiungi almeno una lettera minuscola.", "Add at least one lowercase letter."},
    {"authPasswordMissingDigit", "Aggiungi almeno una cifra.", "Add at least one digit."},
    {"authPasswordMissingSymbol", "Aggiungi almeno un simbolo consentito.", "Add at least one allowed symbol."},
    {"authCallbackAuthorizeDeviceTitle", "Email confermata", "Email confirmed"},
    {"authCallbackNeutralTitle", "Email confermata", "Email confirmed"},
    {"authCallbackNativeBody", "Account creato. Torna all'app {platform} per accedere e associare questo dispositivo.",
     "Account created. Return to the {platform} app to sign in and enroll this device."},
    {"level2RecoveryNotYetAvailable",
     "Il recupero potrà proseguire dal {date}. Questo periodo di attesa protegge il tuo vault e non può essere "
     "abbreviato. La tua password non è stata modificata.",
     "Recovery can continue from {date}. This waiting period protects your vault and cannot be shortened. Your "
     "password has not been changed."},
    {"level2RecoveryRestartAfterMaturity",
     "La tua identità è stata verificata, ma il recupero può concludersi solo dal {maturesDate}. La tua password non è "
     "stata modificata. Avvia ora un nuovo recupero e completa la verifica d’identità dopo il {maturesDate} e prima "
     "del {checkInDueDate}.",
     "Your identity was verified, but recovery can only finish from {maturesDate}. Your password has not been changed. "
     "Start a new recovery now and complete the identity check after {maturesDate} and before {checkInDueDate}."},
    {"level2RecoveryRestartAfterMaturityNoDeadline",
     "La tua identità è stata verificata, ma il recupero può concludersi solo dal {maturesDate}. La tua password non è "
     "stata modificata. Avvia ora un nuovo recupero e completa la verifica d’identità dopo il {maturesDate}.",
     "Your identity was verified, but recovery can only finish from {maturesDate}. Your password has not been changed. "
     "Start a new recovery now and complete the identity check after {maturesDate}."},
    {"level2RecoveryDeadlineConflict",
     "Questo recupero non può essere completato in sicurezza in questo momento. La tua password non è stata "
     "modificata. Si chiude automaticamente entro circa due ore; poi potrai avviare un nuovo recupero.",
     "This recovery cannot be completed safely right now. Your password has not been changed. It closes automatically "
     "within about two hours; then you can start a new recovery."},
    {"ownerChangeCodeBody",
     "Abbiamo inviato un codice di 6 cifre all’email del tuo account. L’email mostra esattamente che cosa cambia il "
     "codice: digitalo solo se è la modifica che stai facendo.",
     "We sent a 6-digit code to your account email. The email shows exactly what the code changes: type it only if "
     "that is the change you are making."},
    {"ownerChangeCodeLocked", "Troppi codici sbagliati. Puoi chiedere un nuovo codice alle {time}.",
     "Too many wrong codes. You can ask for a new code at {time}."},
    {"profileHeroWideMeta", "Milano, IT · iscritto da 53 giorni", "Milan, IT · joined 53 days ago"},
    {"profileIdentityDocumentsTitle", "Dati Utente", "User Data"},
    {"profileVerifiedBadge", "Verificato", "Verified"},
    {"profileVerifiedFeminineBadge", "Verificata", "Verified"},
    {"profileAuthorizedDevicesCount", "Dispositivi autorizzati · {count}", "Authorized devices · {count}"},
    {"profilePhoneDeviceTitle", "Telefono principale", "Primary phone"},
    {"profileTabletDeviceTitle", "Tablet famiglia", "Family tablet"},
    {"profileReadOnlyBadge", "Read-only", "Read-only"},
    {"profileEncryptedKitTitle", "Esporta Vault", "Export Vault"},
    {"profileEncryptedKitSubtitle", "Scarica uno ZIP decrittato e leggibile del vault.",
     "Download a decrypted, readable ZIP of the vault."},
    {"profileEncryptedKitQueued", "Export Vault pronto.", "Vault export is ready."},
    {"profileEncryptedKitPartial", "Export Vault parziale: {exported} asset pronti, pacchetti saltati: {skipped}.",
     "Vault export is partial: {exported} assets ready, skipped packages: {skipped}."},
    {"profileRecoveryPasswordTitle", "Cambia la password di recupero", "Change recovery password"},
    {"profileRecoveryPasswordMfaTitle", "Verifica MFA", "MFA verification"},
    {"referralShareMessage", "Ti invito su Zelvane: {link}", "Join me on Zelvane: {link}"},
    {"referralCodeFieldInvalid", "Il codice ha 8 caratteri.", "The code has 8 characters."},
};

TEST(ZelvaneMessageCatalogue, KeepsTheFixedItalianAndEnglishTexts) {
  const ZelvaneMessageTables tables = loadZelvaneMessageCatalogue();
  for (const GoldenText& golden : kGoldenTexts) {
    SCOPED_TRACE(golden.key);
    const QString key = QString::fromLatin1(golden.key);
    // Both sides are compared as UTF-8 bytes, so a curly apostrophe replaced by a straight one
    // counts as a change. A missing key reads as an empty string and fails against the expected
    // text.
    EXPECT_EQ(tables.value(QStringLiteral("it")).value(key).toUtf8().toStdString(), golden.italian);
    EXPECT_EQ(tables.value(QStringLiteral("en")).value(key).toUtf8().toStdString(), golden.english);
  }
}

// Checks relations between texts that comparing key sets cannot see: the app name is the same in
// all the languages, and the singular and plural item messages are equal or different as the
// language needs.
TEST(ZelvaneMessageCatalogue, NamesTheAppAlikeAndCountsInItalianWithOneText) {
  const ZelvaneMessageTables tables = loadZelvaneMessageCatalogue();
  for (const std::string_view language : kZelvaneCatalogueLanguages) {
    SCOPED_TRACE(std::string(language));
    EXPECT_EQ(tables.value(code(language)).value(QStringLiteral("appTitle")), u"Zelvane AI");
  }
  const ZelvaneMessageTable& italian = tables.value(QStringLiteral("it"));
  // "{count} asset nella cassaforte" serves for 1 and for 5, as the Italian word does not change
  // here.
  EXPECT_EQ(italian.value(QStringLiteral("itemInVault")), italian.value(QStringLiteral("itemsInVault")));
  const ZelvaneMessageTable& english = tables.value(QStringLiteral("en"));
  // English needs two texts, "asset" for one and "assets" for more, so equal texts would mean that
  // one form was overwritten.
  EXPECT_NE(english.value(QStringLiteral("itemInVault")), english.value(QStringLiteral("itemsInVault")));
  // Russian and Arabic have more plural forms than "exactly 1 / other": their
  // counted texts are worded so that one text reads right for every count.
  for (const char* language : {"ru", "ar"}) {
    SCOPED_TRACE(language);
    const ZelvaneMessageTable& table = tables.value(QString::fromLatin1(language));
    EXPECT_EQ(table.value(QStringLiteral("itemInVault")), table.value(QStringLiteral("itemsInVault")));
  }
}

TEST(ZelvaneMessageCatalogue, RefusesAFileThatIsNotAnObjectOfTexts) {
  // A valid object is parsed first, which shows that the refusals below come from their content
  // and not from a parser that rejects everything.
  EXPECT_EQ(parseZelvaneMessageTable(R"({"cancel":"Annulla","close":"Chiudi"})").value(QStringLiteral("close")),
            u"Chiudi");
  // Each entry breaks one rule. The repeated key matters because a hash insert would otherwise let
  // the later text silently replace the earlier one.
  const char* refused[] = {
      R"({"cancel":"Annulla","cancel":"Cancel"})",  // a key twice
      R"({"cancel":1})",                            // not a text
      R"(["cancel"])",                              // not an object
      R"({"cancel":"Annulla")",                     // not JSON
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    // The type matters: syntax errors, a wrong top-level value and a member that is not text must
    // all surface as FormatException, so a caller has one type to handle. Another exception type
    // fails the test as well.
    EXPECT_THROW(parseZelvaneMessageTable(text), FormatException);
  }
}

}  // namespace
}  // namespace zelvane
