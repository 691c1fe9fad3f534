/*
 * Supplies the password dialog that unlocks a vault after device pairing: its texts in eleven
 * languages, the controller behind its QML view, and the coroutine that shows it.
 * showPairedVaultUnlockDialog picks the texts from the context's locale, copies them into a new
 * controller and awaits the dialog's answer. The view's password comes back through the
 * controller's submit, which finishes the navigator route with it. The text tables are constexpr
 * and shared by all callers, so references to them stay valid for the whole run. The locale has to
 * be read before the context is moved into the await.
 */
#include "app/root/pairing/paired_vault_unlock_dialog.h"

#include <QUrl>

#include <array>
#include <utility>

#include "app/root/pairing/pairing_dialog_route.h"

namespace zelvane {
namespace {

// One table row, filled by position: the language key first, then the nested braces for the texts.
struct CopyOfLanguage {
  // Written in lower case, because the lookup compares it byte for byte with a code that
  // devicePairingVaultUnlockCopyOf has already lowercased. A key such as "DE" would not be found
  // through that function, and German users would get Italian.
  std::string_view language;
  // Held by value inside the row, so fromLanguage can hand out a reference to it that lives as
  // long as the table.
  DevicePairingVaultUnlockCopy copy;
};

// The fallback texts, kept outside kCopies because fromLanguage returns them when no row matches.
// The initialisers go by position: title, body, password label, button, prompt for a missing
// password, failed unlock, expired email code, vault not initialised. Every language row follows
// the same order. Swapping two strings still compiles and just shows the wrong text, so a new
// field has to be inserted at the same place here and in each row.
constexpr DevicePairingVaultUnlockCopy kItalian{
    "Sblocca il vault Zelvane",
    "Inserisci la password Zelvane su questo dispositivo per ripristinare il vault cifrato dopo l\u2019abbinamento.",
    "Password Zelvane",
    "Sblocca",
    "Inserisci la password Zelvane per continuare.",
    "Impossibile sbloccare questo vault. Controlla la password e riprova.",
    "Il codice email \u00e8 scaduto. Inserisci di nuovo la password: se serve un codice, Zelvane ne invier\u00e0 uno "
    "nuovo. Se \u00e8 scaduta anche l\u2019autorizzazione di questo dispositivo, dovrai autorizzarlo di nuovo da un "
    "dispositivo attivo.",
    "Questo vault non \u00e8 ancora inizializzato. Completa la configurazione sul dispositivo principale prima di "
    "ripristinarlo qui.",
};

// Ten rows, and Italian is deliberately not among them, since the fallback covers it. The size is
// written out: an eleventh row without changing the 10 fails to compile, while a size larger than
// the rows leaves blank entries at the end. Adjacent literals are joined by the compiler, so only
// a comma ends a field. Many texts span several literals, and a comma lost between two fields
// merges them and moves the later texts up by one. A comma added inside a text splits it in the
// same way.
constexpr std::array<CopyOfLanguage, 10> kCopies{{
    {"en",
     {"Unlock your Zelvane vault",
      "Enter your Zelvane password on this device to restore your encrypted vault after pairing.", "Zelvane password",
      "Unlock", "Enter your Zelvane password to continue.",
      "Unable to unlock this vault. Check the password and try again.",
      "The email code has expired. Enter the password again: if a code is needed, Zelvane will send a new one. If "
      "this device\u2019s authorization has also expired, you will need to authorize it again from an active device.",
      "This vault is not initialized yet. Complete setup on the primary device before restoring it here."}},
    {"ar",
     {"\u0627\u0641\u062a\u062d \u062e\u0632\u0646\u0629 Zelvane",
      "\u0623\u062f\u062e\u0644 \u0643\u0644\u0645\u0629 \u0645\u0631\u0648\u0631 Zelvane \u0639\u0644\u0649 \u0647"
      "\u0630\u0627 \u0627\u0644\u062c\u0647\u0627\u0632 \u0644\u0627\u0633\u062a\u0639\u0627\u062f\u0629 \u062e\u0632"
      "\u0646\u062a\u0643 \u0627\u0644\u0645\u0634\u0641\u0631\u0629 \u0628\u0639\u062f \u0627\u0644\u0627\u0642\u062a"
      "\u0631\u0627\u0646.",
      "\u0643\u0644\u0645\u0629 \u0645\u0631\u0648\u0631 Zelvane", "\u0627\u0641\u062a\u062d",
      "\u0623\u062f\u062e\u0644 \u0643\u0644\u0645\u0629 \u0645\u0631\u0648\u0631 Zelvane "
      "\u0644\u0644\u0645\u062a\u0627"
      "\u0628\u0639\u0629.",
      "\u062a\u0639\u0630\u0651\u0631 \u0641\u062a\u062d \u0647\u0630\u0647 \u0627\u0644\u062e\u0632\u0646\u0629. "
      "\u062a"
      "\u062d\u0642\u0651\u0642 \u0645\u0646 \u0643\u0644\u0645\u0629 \u0627\u0644\u0645\u0631\u0648\u0631 \u0648\u062d"
      "\u0627\u0648\u0644 \u0645\u0631\u0629 \u0623\u062e\u0631\u0649.",
      "\u0627\u0646\u062a\u0647\u062a \u0635\u0644\u0627\u062d\u064a\u0629 \u0631\u0645\u0632 \u0627\u0644\u0628\u0631"
      "\u064a\u062f \u0627\u0644\u0625\u0644\u0643\u062a\u0631\u0648\u0646\u064a. \u0623\u062f\u062e\u0644 \u0643\u0644"
      "\u0645\u0629 \u0627\u0644\u0645\u0631\u0648\u0631 \u0645\u0631\u0629 \u0623\u062e\u0631\u0649: "
      "\u0625\u0630\u0627 "
      "\u0644\u0632\u0645 \u0631\u0645\u0632\u060c \u0633\u064a\u0631\u0633\u0644 Zelvane "
      "\u0631\u0645\u0632\u064b\u0627 "
      "\u062c\u062f\u064a\u062f\u064b\u0627. \u0625\u0630\u0627 \u0627\u0646\u062a\u0647\u062a \u0635\u0644\u0627\u062d"
      "\u064a\u0629 \u062a\u0641\u0648\u064a\u0636 \u0647\u0630\u0627 \u0627\u0644\u062c\u0647\u0627\u0632 \u0623\u064a"
      "\u0636\u064b\u0627\u060c \u0641\u0633\u062a\u062d\u062a\u0627\u062c \u0625\u0644\u0649 \u062a\u0641\u0648\u064a"
      "\u0636\u0647 \u0645\u0646 \u062c\u062f\u064a\u062f \u0645\u0646 \u062c\u0647\u0627\u0632 \u0646\u0634\u0637.",
      "\u0644\u0645 \u062a\u062a\u0645 \u062a\u0647\u064a\u0626\u0629 \u0647\u0630\u0647 \u0627\u0644\u062e\u0632\u0646"
      "\u0629 \u0628\u0639\u062f. \u0623\u0643\u0645\u0644 \u0627\u0644\u0625\u0639\u062f\u0627\u062f "
      "\u0639\u0644\u0649 "
      "\u0627\u0644\u062c\u0647\u0627\u0632 \u0627\u0644\u0631\u0626\u064a\u0633\u064a \u0642\u0628\u0644 \u0627\u0633"
      "\u062a\u0639\u0627\u062f\u062a\u0647\u0627 \u0647\u0646\u0627."}},
    {"fr",
     {"D\u00e9verrouillez votre coffre Zelvane",
      "Saisissez votre mot de passe Zelvane sur cet appareil pour restaurer votre coffre chiffr\u00e9 apr\u00e8s "
      "l\u2019association.",
      "Mot de passe Zelvane", "D\u00e9verrouiller", "Saisissez votre mot de passe Zelvane pour continuer.",
      "Impossible de d\u00e9verrouiller ce coffre. V\u00e9rifiez le mot de passe et r\u00e9essayez.",
      "Le code e-mail a expir\u00e9. Saisissez de nouveau le mot de passe\u00a0: si un code est n\u00e9cessaire, "
      "Zelvane en enverra un nouveau. Si l\u2019autorisation de cet appareil a aussi expir\u00e9, vous devrez "
      "l\u2019autoriser de nouveau depuis un appareil actif.",
      "Ce coffre n\u2019est pas encore initialis\u00e9. Terminez la configuration sur l\u2019appareil principal avant "
      "de le restaurer ici."}},
    {"de",
     {"Zelvane-Tresor entsperren",
      "Gib dein Zelvane-Passwort auf diesem Ger\u00e4t ein, um deinen verschl\u00fcsselten Tresor nach der Kopplung "
      "wiederherzustellen.",
      "Zelvane-Passwort", "Entsperren", "Gib dein Zelvane-Passwort ein, um fortzufahren.",
      "Dieser Tresor konnte nicht entsperrt werden. Pr\u00fcfe das Passwort und versuche es erneut.",
      "Der E-Mail-Code ist abgelaufen. Gib das Passwort erneut ein: Wenn ein Code n\u00f6tig ist, sendet Zelvane einen "
      "neuen. Wenn auch die Autorisierung dieses Ger\u00e4ts abgelaufen ist, musst du es von einem aktiven Ger\u00e4t "
      "aus erneut autorisieren.",
      "Dieser Tresor ist noch nicht eingerichtet. Schlie\u00dfe die Einrichtung auf dem Hauptger\u00e4t ab, bevor du "
      "ihn hier wiederherstellst."}},
    {"es",
     {"Desbloquea tu b\u00f3veda de Zelvane",
      "Introduce tu contrase\u00f1a de Zelvane en este dispositivo para restaurar tu b\u00f3veda cifrada tras la "
      "vinculaci\u00f3n.",
      "Contrase\u00f1a de Zelvane", "Desbloquear", "Introduce tu contrase\u00f1a de Zelvane para continuar.",
      "No se pudo desbloquear esta b\u00f3veda. Comprueba la contrase\u00f1a e int\u00e9ntalo de nuevo.",
      "El c\u00f3digo de correo ha caducado. Introduce de nuevo la contrase\u00f1a: si hace falta un c\u00f3digo, "
      "Zelvane enviar\u00e1 uno nuevo. Si la autorizaci\u00f3n de este dispositivo tambi\u00e9n ha caducado, "
      "tendr\u00e1s que autorizarlo de nuevo desde un dispositivo activo.",
      "Esta b\u00f3veda a\u00fan no est\u00e1 inicializada. Completa la configuraci\u00f3n en el dispositivo principal "
      "antes de restaurarla aqu\u00ed."}},
    {"ja",
     {"Zelvane \u30dc\u30fc\u30eb\u30c8\u306e\u30ed\u30c3\u30af\u3092\u89e3\u9664",
      "\u30da\u30a2\u30ea\u30f3\u30b0\u5f8c\u306b\u6697\u53f7\u5316\u3055\u308c\u305f\u30dc\u30fc\u30eb\u30c8\u3092"
      "\u5fa9"
      "\u5143\u3059\u308b\u306b\u306f\u3001\u3053\u306e\u30c7\u30d0\u30a4\u30b9\u3067 Zelvane \u306e\u30d1\u30b9\u30ef"
      "\u30fc\u30c9\u3092\u5165\u529b\u3057\u3066\u304f\u3060\u3055\u3044\u3002",
      "Zelvane \u30d1\u30b9\u30ef\u30fc\u30c9", "\u89e3\u9664",
      "\u7d9a\u884c\u3059\u308b\u306b\u306f Zelvane \u306e\u30d1\u30b9\u30ef\u30fc\u30c9\u3092\u5165\u529b\u3057\u3066"
      "\u304f\u3060\u3055\u3044\u3002",
      "\u3053\u306e\u30dc\u30fc\u30eb\u30c8\u306e\u30ed\u30c3\u30af\u3092\u89e3\u9664\u3067\u304d\u307e\u305b\u3093"
      "\u3002"
      "\u30d1\u30b9\u30ef\u30fc\u30c9\u3092\u78ba\u8a8d\u3057\u3066\u3082\u3046\u4e00\u5ea6\u304a\u8a66\u3057\u304f"
      "\u3060"
      "\u3055\u3044\u3002",
      "\u30e1\u30fc\u30eb\u306e\u30b3\u30fc\u30c9\u306e\u6709\u52b9\u671f\u9650\u304c\u5207\u308c\u307e\u3057\u305f"
      "\u3002"
      "\u3082\u3046\u4e00\u5ea6\u30d1\u30b9\u30ef\u30fc\u30c9\u3092\u5165\u529b\u3057\u3066\u304f\u3060\u3055\u3044"
      "\u3002"
      "\u30b3\u30fc\u30c9\u304c\u5fc5\u8981\u306a\u5834\u5408\u306f Zelvane \u304c\u65b0\u3057\u3044\u30b3\u30fc\u30c9"
      "\u3092\u9001\u4fe1\u3057\u307e\u3059\u3002\u3053\u306e\u30c7\u30d0\u30a4\u30b9\u306e\u627f\u8a8d\u3082\u671f"
      "\u9650"
      "\u5207\u308c\u306e\u5834\u5408\u306f\u3001\u6709\u52b9\u306a\u30c7\u30d0\u30a4\u30b9\u304b\u3089\u3082\u3046"
      "\u4e00"
      "\u5ea6\u627f\u8a8d\u3057\u3066\u304f\u3060\u3055\u3044\u3002",
      "\u3053\u306e\u30dc\u30fc\u30eb\u30c8\u306f\u307e\u3060\u521d\u671f\u5316\u3055\u308c\u3066\u3044\u307e\u305b"
      "\u3093"
      "\u3002\u3053\u3053\u3067\u5fa9\u5143\u3059\u308b\u524d\u306b\u3001\u30e1\u30a4\u30f3\u306e\u30c7\u30d0\u30a4"
      "\u30b9"
      "\u3067\u8a2d\u5b9a\u3092\u5b8c\u4e86\u3057\u3066\u304f\u3060\u3055\u3044\u3002"}},
    {"pt",
     {"Desbloqueie o seu cofre Zelvane",
      "Introduza a sua palavra-passe Zelvane neste dispositivo para restaurar o seu cofre cifrado depois do "
      "emparelhamento.",
      "Palavra-passe Zelvane", "Desbloquear", "Introduza a sua palavra-passe Zelvane para continuar.",
      "N\u00e3o foi poss\u00edvel desbloquear este cofre. Verifique a palavra-passe e tente novamente.",
      "O c\u00f3digo de e-mail expirou. Introduza novamente a palavra-passe: se for necess\u00e1rio um c\u00f3digo, o "
      "Zelvane enviar\u00e1 um novo. Se a autoriza\u00e7\u00e3o deste dispositivo tamb\u00e9m expirou, ter\u00e1 de "
      "autoriz\u00e1-lo novamente a partir de um dispositivo ativo.",
      "Este cofre ainda n\u00e3o est\u00e1 inicializado. Conclua a configura\u00e7\u00e3o no dispositivo principal "
      "antes de o restaurar aqui."}},
    {"ko",
     {"Zelvane \ubcf4\uad00\ud568 \uc7a0\uae08 \ud574\uc81c",
      "\ud398\uc5b4\ub9c1 \ud6c4 \uc554\ud638\ud654\ub41c \ubcf4\uad00\ud568\uc744 \ubcf5\uc6d0\ud558\ub824\uba74 "
      "\uc774 "
      "\uae30\uae30\uc5d0\uc11c Zelvane \ube44\ubc00\ubc88\ud638\ub97c \uc785\ub825\ud558\uc138\uc694.",
      "Zelvane \ube44\ubc00\ubc88\ud638", "\uc7a0\uae08 \ud574\uc81c",
      "\uacc4\uc18d\ud558\ub824\uba74 Zelvane \ube44\ubc00\ubc88\ud638\ub97c \uc785\ub825\ud558\uc138\uc694.",
      "\uc774 \ubcf4\uad00\ud568\uc758 \uc7a0\uae08\uc744 \ud574\uc81c\ud560 \uc218 \uc5c6\uc2b5\ub2c8\ub2e4. "
      "\ube44\ubc00"
      "\ubc88\ud638\ub97c \ud655\uc778\ud558\uace0 \ub2e4\uc2dc \uc2dc\ub3c4\ud558\uc138\uc694.",
      "\uc774\uba54\uc77c \ucf54\ub4dc\uac00 \ub9cc\ub8cc\ub418\uc5c8\uc2b5\ub2c8\ub2e4. "
      "\ube44\ubc00\ubc88\ud638\ub97c "
      "\ub2e4\uc2dc \uc785\ub825\ud558\uc138\uc694. \ucf54\ub4dc\uac00 \ud544\uc694\ud558\uba74 Zelvane\uc774 \uc0c8 "
      "\ucf54\ub4dc\ub97c \ubcf4\ub0c5\ub2c8\ub2e4. \uc774 \uae30\uae30\uc758 \uc2b9\uc778\ub3c4 \ub9cc\ub8cc\ub418"
      "\uc5c8\ub2e4\uba74 \ud65c\uc131 \uae30\uae30\uc5d0\uc11c \ub2e4\uc2dc \uc2b9\uc778\ud574\uc57c "
      "\ud569\ub2c8\ub2e4.",
      "\uc774 \ubcf4\uad00\ud568\uc740 \uc544\uc9c1 \ucd08\uae30\ud654\ub418\uc9c0 \uc54a\uc558\uc2b5\ub2c8\ub2e4. "
      "\uc5ec"
      "\uae30\uc11c \ubcf5\uc6d0\ud558\uae30 \uc804\uc5d0 \uae30\ubcf8 \uae30\uae30\uc5d0\uc11c \uc124\uc815\uc744 "
      "\uc644\ub8cc\ud558\uc138\uc694."}},
    {"ru",
     {"\u0420\u0430\u0437\u0431\u043b\u043e\u043a\u0438\u0440\u0443\u0439\u0442\u0435 \u0445\u0440\u0430\u043d\u0438"
      "\u043b\u0438\u0449\u0435 Zelvane",
      "\u0412\u0432\u0435\u0434\u0438\u0442\u0435 \u043f\u0430\u0440\u043e\u043b\u044c Zelvane \u043d\u0430 "
      "\u044d\u0442"
      "\u043e\u043c \u0443\u0441\u0442\u0440\u043e\u0439\u0441\u0442\u0432\u0435, \u0447\u0442\u043e\u0431\u044b \u0432"
      "\u043e\u0441\u0441\u0442\u0430\u043d\u043e\u0432\u0438\u0442\u044c "
      "\u0437\u0430\u0448\u0438\u0444\u0440\u043e\u0432"
      "\u0430\u043d\u043d\u043e\u0435 \u0445\u0440\u0430\u043d\u0438\u043b\u0438\u0449\u0435 \u043f\u043e\u0441\u043b"
      "\u0435 \u0441\u043e\u043f\u0440\u044f\u0436\u0435\u043d\u0438\u044f.",
      "\u041f\u0430\u0440\u043e\u043b\u044c Zelvane",
      "\u0420\u0430\u0437\u0431\u043b\u043e\u043a\u0438\u0440\u043e\u0432\u0430\u0442\u044c",
      "\u0412\u0432\u0435\u0434\u0438\u0442\u0435 \u043f\u0430\u0440\u043e\u043b\u044c Zelvane, "
      "\u0447\u0442\u043e\u0431"
      "\u044b \u043f\u0440\u043e\u0434\u043e\u043b\u0436\u0438\u0442\u044c.",
      "\u041d\u0435 \u0443\u0434\u0430\u043b\u043e\u0441\u044c \u0440\u0430\u0437\u0431\u043b\u043e\u043a\u0438\u0440"
      "\u043e\u0432\u0430\u0442\u044c \u044d\u0442\u043e \u0445\u0440\u0430\u043d\u0438\u043b\u0438\u0449\u0435. \u041f"
      "\u0440\u043e\u0432\u0435\u0440\u044c\u0442\u0435 \u043f\u0430\u0440\u043e\u043b\u044c \u0438 \u043f\u043e\u043f"
      "\u0440\u043e\u0431\u0443\u0439\u0442\u0435 \u0441\u043d\u043e\u0432\u0430.",
      "\u0421\u0440\u043e\u043a \u0434\u0435\u0439\u0441\u0442\u0432\u0438\u044f \u043a\u043e\u0434\u0430 \u0438\u0437 "
      "\u043f\u0438\u0441\u044c\u043c\u0430 \u0438\u0441\u0442\u0451\u043a. \u0412\u0432\u0435\u0434\u0438\u0442\u0435 "
      "\u043f\u0430\u0440\u043e\u043b\u044c \u0435\u0449\u0451 \u0440\u0430\u0437: \u0435\u0441\u043b\u0438 "
      "\u043d\u0443"
      "\u0436\u0435\u043d \u043a\u043e\u0434, Zelvane \u043e\u0442\u043f\u0440\u0430\u0432\u0438\u0442 "
      "\u043d\u043e\u0432"
      "\u044b\u0439. \u0415\u0441\u043b\u0438 \u0438\u0441\u0442\u0435\u043a\u043b\u0430 \u0438 "
      "\u0430\u0432\u0442\u043e"
      "\u0440\u0438\u0437\u0430\u0446\u0438\u044f \u044d\u0442\u043e\u0433\u043e \u0443\u0441\u0442\u0440\u043e\u0439"
      "\u0441\u0442\u0432\u0430, \u0430\u0432\u0442\u043e\u0440\u0438\u0437\u0443\u0439\u0442\u0435 \u0435\u0433\u043e "
      "\u0441\u043d\u043e\u0432\u0430 \u0441 \u0430\u043a\u0442\u0438\u0432\u043d\u043e\u0433\u043e \u0443\u0441\u0442"
      "\u0440\u043e\u0439\u0441\u0442\u0432\u0430.",
      "\u042d\u0442\u043e \u0445\u0440\u0430\u043d\u0438\u043b\u0438\u0449\u0435 \u0435\u0449\u0451 \u043d\u0435 \u0438"
      "\u043d\u0438\u0446\u0438\u0430\u043b\u0438\u0437\u0438\u0440\u043e\u0432\u0430\u043d\u043e. "
      "\u0417\u0430\u0432\u0435"
      "\u0440\u0448\u0438\u0442\u0435 \u043d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0443 \u043d\u0430 "
      "\u043e\u0441\u043d"
      "\u043e\u0432\u043d\u043e\u043c \u0443\u0441\u0442\u0440\u043e\u0439\u0441\u0442\u0432\u0435, "
      "\u043f\u0440\u0435\u0436"
      "\u0434\u0435 \u0447\u0435\u043c "
      "\u0432\u043e\u0441\u0441\u0442\u0430\u043d\u0430\u0432\u043b\u0438\u0432\u0430\u0442"
      "\u044c \u0435\u0433\u043e \u0437\u0434\u0435\u0441\u044c."}},
    {"zh",
     {"\u89e3\u9501\u60a8\u7684 Zelvane \u4fdd\u9669\u5e93",
      "\u5728\u6b64\u8bbe\u5907\u4e0a\u8f93\u5165\u60a8\u7684 Zelvane \u5bc6\u7801\uff0c\u4ee5\u5728\u914d\u5bf9\u540e"
      "\u6062\u590d\u60a8\u7684\u52a0\u5bc6\u4fdd\u9669\u5e93\u3002",
      "Zelvane \u5bc6\u7801", "\u89e3\u9501",
      "\u8bf7\u8f93\u5165\u60a8\u7684 Zelvane \u5bc6\u7801\u4ee5\u7ee7\u7eed\u3002",
      "\u65e0\u6cd5\u89e3\u9501\u6b64\u4fdd\u9669\u5e93\u3002\u8bf7\u68c0\u67e5\u5bc6\u7801\u540e\u91cd\u8bd5\u3002",
      "\u7535\u5b50\u90ae\u4ef6\u9a8c\u8bc1\u7801\u5df2\u8fc7\u671f\u3002\u8bf7\u91cd\u65b0\u8f93\u5165\u5bc6\u7801"
      "\uff1a"
      "\u5982\u9700\u9a8c\u8bc1\u7801\uff0cZelvane \u4f1a\u53d1\u9001\u65b0\u7684\u9a8c\u8bc1\u7801\u3002\u5982\u679c"
      "\u6b64\u8bbe\u5907\u7684\u6388\u6743\u4e5f\u5df2\u8fc7\u671f\uff0c\u60a8\u9700\u8981\u4ece\u4e00\u53f0\u6d3b"
      "\u52a8"
      "\u8bbe\u5907\u91cd\u65b0\u6388\u6743\u3002",
      "\u6b64\u4fdd\u9669\u5e93\u5c1a\u672a\u521d\u59cb\u5316\u3002\u8bf7\u5148\u5728\u4e3b\u8bbe\u5907\u4e0a\u5b8c"
      "\u6210"
      "\u8bbe\u7f6e\uff0c\u518d\u5728\u6b64\u5904\u6062\u590d\u3002"}},
}};

QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

}  // namespace

// Scans the rows in order and returns the first exact match, so a duplicate key further down would
// be ignored. There is no trimming, case folding or region handling here: "fr" finds the French
// row, but "FR" and "fr-CA" run through all ten rows and end at Italian. An unknown code is
// therefore not an error, and callers need no check of their own.
const DevicePairingVaultUnlockCopy& DevicePairingVaultUnlockCopy::fromLanguage(std::string_view languageCode) {
  // The loop variable must stay a reference. With a copy per iteration, the return below would
  // refer to a local that is gone once the function ends.
  for (const CopyOfLanguage& entry : kCopies) {
    if (entry.language == languageCode) return entry.copy;
  }
  // Reached for "it" as well as for any code without a row, so Italian needs no entry of its own
  // and an unsupported language still gets a complete set of texts.
  return kItalian;
}

// Bridges the locale's QString code to the byte comparison of fromLanguage. A code of "PT" becomes
// "pt" and finds the Portuguese row; "it" has no row and yields kItalian. The returned reference
// points into the static tables, not into the locale, so it may outlive the argument.
const DevicePairingVaultUnlockCopy& devicePairingVaultUnlockCopyOf(const ZelvaneLocale& locale) {
  // Kept in a named local because the string_view below only points at these bytes. They have to
  // last until fromLanguage returns, which is long enough, as that function does not keep the
  // view. Lowercasing happens here since the comparison itself is case sensitive.
  const QByteArray language = locale.languageCode().toLower().toUtf8();
  return DevicePairingVaultUnlockCopy::fromLanguage(
      std::string_view(language.constData(), static_cast<std::size_t>(language.size())));
}

// Converts the texts the view shows into QStrings up front, so the controller keeps no reference
// to the copy it was given. Only title, body, password label and button are taken from it; the
// error line is whatever the caller passes, used as it stands. Without an error the line is a null
// QString, for which isEmpty() is true just as for an empty message. The text direction is also
// fixed here, so a later change of locale does not reach a dialog that is already built.
PairedVaultUnlockDialogController::PairedVaultUnlockDialogController(const DevicePairingVaultUnlockCopy& copy,
                                                                     std::optional<std::string> errorText,
                                                                     bool rightToLeft, QObject* parent)
    : QObject(parent),
      title_(text(copy.title)),
      body_(text(copy.body)),
      passwordLabel_(text(copy.passwordLabel)),
      unlockLabel_(text(copy.unlockAction)),
      errorText_(errorText ? QString::fromStdString(*errorText) : QString()),
      rightToLeft_(rightToLeft) {}

// Ends the dialog with the typed password. The text is passed on unchanged, without trimming or a
// check for an empty entry, so such a check belongs to the view or to whoever receives the answer.
void PairedVaultUnlockDialogController::submit(const QString& password) {
  // The controller does not own its route. Locking gives a shared pointer that keeps the route
  // alive through the finish call below, even if its other owners let go of it meanwhile.
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  // Covers a submit that comes before a route is attached, after it is gone, or once it has
  // completed, for example when the dialog was dismissed first. The call is then dropped without a
  // result. The null test has to come first, as isCompleted is called through the pointer.
  if (!route || route->isCompleted()) return;
  // The result travels as a QVariant holding a QString, so the code reading this route's result
  // has to unpack that type.
  route->finish(QVariant(password));
}

// Both parameters are taken by value, so they live in the coroutine frame; reference parameters
// could dangle once the coroutine suspends. The error text is the message to show from an earlier
// attempt, or nullopt for none. The result is an optional string, with nullopt when no dialog
// could be shown.
QCoro::Task<std::optional<std::string>> showPairedVaultUnlockDialog(ZelvaneDialogContext context,
                                                                    std::optional<std::string> errorText) {
  // Checked before anything is allocated, so leaving here creates no controller. The caller sees
  // nullopt rather than an error.
  if (!context.isMounted()) co_return std::nullopt;
  // Reads the locale twice, for the texts and for the direction, while context is still intact.
  // Building the controller after the move further down would read a moved-from locale. Arabic is
  // the one row in the table written right to left; the flag itself comes from the locale, not
  // from the row that was chosen.
  auto* controller =
      new PairedVaultUnlockDialogController(devicePairingVaultUnlockCopyOf(context.locale), std::move(errorText),
                                            context.locale.textDirection() == Qt::RightToLeft);
  // Named before the await: temporaries built inside an awaited expression are not safe with GCC 12.
  QString name = QString::fromLatin1(kPairedVaultUnlockDialogRoute);
  // A named local for the same reason as the route name above. The path points into the Qt
  // resources compiled into the program, so moving or renaming the QML file means changing it here
  // too; the compiler does not notice a mismatch.
  QUrl view(QStringLiteral("qrc:/qt/qml/Zelvane/root/qml/PairedVaultUnlockDialog.qml"));
  // Context, name and view are moved and must not be used after this line. The coroutine is
  // suspended here while the dialog is open, and the awaited answer is returned unchanged.
  co_return co_await showPairingTextDialog(std::move(context), std::move(name), controller, std::move(view));
}

}  // namespace zelvane
