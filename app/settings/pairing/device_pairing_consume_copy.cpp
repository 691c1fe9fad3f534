/*
 * Supplies the wording of a device-pairing screen in eleven languages and fills the send and
 * expiry times into the sentences that need them. A caller asks fromLanguage for a table once and
 * then reads texts from the returned object or calls its formatting methods. The tables are
 * constant objects private to this source file, handed out by reference, so nothing is copied and
 * no state changes between calls. Their texts are UTF-8 and become QString only when a formatting
 * method runs. Entries are tied to fields by position alone, so every table must keep the same
 * order as the class declaration.
 */
#include "app/settings/pairing/device_pairing_consume_copy.h"

namespace zelvane {
namespace {

// The length is passed explicitly because a string_view need not end in a null character; the
// overload that takes only a pointer would read on until it met one. The cast turns the unsigned
// size into the signed type Qt expects. An empty view gives an empty QString. Bytes that are not
// valid UTF-8 do not raise an error: Qt puts replacement characters in their place, so an encoding
// mistake shows up on screen rather than as a failure.
QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Builds a finished sentence from a pattern with named placeholders. For the pattern "Sent at
// {sent}. Valid until {expires}." with "14:30" and "14:40" the result is "Sent at 14:30. Valid
// until 14:40." Names rather than positions let each translation put the times wherever its
// grammar wants them. A pattern that lacks a placeholder comes back without that time and without
// any error, so a misspelt placeholder in a table is noticed only by reading the text.
QString withTimes(std::string_view pattern, const QString& sent, const QString& expires) {
  // Decoding comes first because the replacements work on QString. It also creates a separate
  // string, so the shared constant table is left untouched and can be used again with other times.
  QString text = fromUtf8(pattern);
  // Matching is exact and case-sensitive, so "{Sent}" or "{ sent }" in a translation would stay
  // visible to the user. Every occurrence is replaced, not just the first, and an empty value
  // simply removes the placeholder from the sentence.
  text.replace(QStringLiteral("{sent}"), sent);
  // This pass scans the result of the previous one, including the text that sent brought in. A
  // plain time such as "14:30" is unaffected, but a sent value that itself held "{expires}" would
  // be expanded here too.
  text.replace(QStringLiteral("{expires}"), expires);
  return text;
}

// Reference table for the order of entries: 39 texts, separated by commas. Neighbouring literals
// without a comma between them join into one text, which is how long sentences span lines.
// Dropping a comma therefore fuses two entries and moves every later text up one field, and since
// all entries are strings the compiler may not object. The 23rd and 24th entries are the patterns
// that carry {sent} and {expires}. The 19th quotes the button label from the 6th, so the two must
// be changed together.
const DevicePairingConsumeCopy kEnglish{
    "Pair this device",
    "New device request",
    "Show this request to an already active Zelvane device. That device must confirm and authorize this key.",
    "Request to share",
    "Copy request",
    "Generate a new request",
    "The request contains only public data. It contains no email, token, password, private key, or vault content.",
    "Device access request is unavailable.",
    "The request could not be generated. Try again.",
    "Complete on this device",
    "Paste or scan the authorization created by the active device. Zelvane accepts only an authorization created "
    "for this request.",
    "Authorization from the active device",
    "Paste the authorization here",
    "Scan authorization",
    "QR scanning is unavailable. Paste the authorization instead.",
    "The private key never leaves this device. An email code is requested and sent only when the verification "
    "requires it.",
    "The authorization is not valid.",
    "The authorization does not match this device request or has expired.",
    "This request is no longer valid. Select \u201cGenerate a new request\u201d on this device, then ask the active "
    "device to authorize the new request.",
    "Email code",
    "6 digits",
    "Enter the six-digit email code.",
    "Enter on this device the 6-digit code from the Zelvane email sent at {sent}, when the active device authorized "
    "this request. This device does not send another email. Valid until {expires}.",
    "Zelvane sent a 6-digit email code for this device at {sent}. This device asks for it after the active device "
    "has authorized this request; a code requested on the active device is a different one. Valid until {expires}.",
    "This authorization has expired. Ask the active device to authorize a new request.",
    "The email code was not accepted. Enter the code from the same email again.",
    "Too many incorrect codes. Ask the active device to authorize a new request.",
    "Complete pairing",
    "This device is paired.",
    "Authorization was rejected. Complete the account verification and try again.",
    "An authorization request is already pending. Complete that request or wait until it expires.",
    "This request does not match the pending authorization. Complete the original request if it is still valid, or "
    "wait until it expires and generate a new request.",
    "This device is already registered. Resume access from its original installation.",
    "The authorization changed and cannot be reused. Resume the process on the authorizing device.",
    "Pairing could not be completed. Try again.",
    "This device",
    "Paired device",
    "Active now",
    "Expires at",
};

// Addresses the user informally ("Mostra", "Incolla"), and new texts should match. The words
// before the placeholders already contain the preposition and article, as in "inviata alle
// {sent}", so the value must be a bare time: "14:30" gives "inviata alle 14:30", while a value
// with its own "alle" would double it. The code length is written as "6" in three entries but
// spelled out as "sei cifre" in another, so a search for the digit alone does not find every place
// to edit.
const DevicePairingConsumeCopy kItalian{
    "Associa questo dispositivo",
    "Richiesta del nuovo dispositivo",
    "Mostra questa richiesta a un dispositivo Zelvane gi\u00e0 attivo. Quel dispositivo deve confermare e autorizzare "
    "questa chiave.",
    "Richiesta da condividere",
    "Copia richiesta",
    "Genera una nuova richiesta",
    "La richiesta contiene solo dati pubblici. Non contiene email, token, password, chiavi private n\u00e9 contenuti "
    "del vault.",
    "La richiesta di accesso del dispositivo non \u00e8 disponibile.",
    "Non \u00e8 stato possibile generare la richiesta. Riprova.",
    "Completa su questo dispositivo",
    "Incolla o scansiona l'autorizzazione creata dal dispositivo attivo. Zelvane accetta solo un'autorizzazione "
    "creata per questa richiesta.",
    "Autorizzazione dal dispositivo attivo",
    "Incolla qui l'autorizzazione",
    "Scansiona autorizzazione",
    "La scansione QR non \u00e8 disponibile. Incolla invece l'autorizzazione.",
    "La chiave privata non lascia mai questo dispositivo. Un codice email viene richiesto e inviato solo quando la "
    "verifica lo richiede.",
    "L'autorizzazione non \u00e8 valida.",
    "L'autorizzazione non corrisponde a questa richiesta del dispositivo oppure \u00e8 scaduta.",
    "Questa richiesta non \u00e8 pi\u00f9 valida. Seleziona \u201cGenera una nuova richiesta\u201d su questo "
    "dispositivo, poi chiedi al dispositivo attivo di autorizzare la nuova richiesta.",
    "Codice email",
    "6 cifre",
    "Inserisci il codice email di sei cifre.",
    "Inserisci su questo dispositivo il codice di 6 cifre dell'email di Zelvane inviata alle {sent}, quando il "
    "dispositivo attivo ha autorizzato questa richiesta. Questo dispositivo non invia un'altra email. Valido fino "
    "alle {expires}.",
    "Zelvane ha inviato alle {sent} un codice email di 6 cifre per questo dispositivo. Questo dispositivo lo chiede "
    "dopo che il dispositivo attivo ha autorizzato questa richiesta; un codice richiesto sul dispositivo attivo \u00e8 "
    "un altro. Valido fino alle {expires}.",
    "Questa autorizzazione \u00e8 scaduta. Chiedi al dispositivo attivo di autorizzare una nuova richiesta.",
    "Il codice email non \u00e8 stato accettato. Inserisci di nuovo il codice della stessa email.",
    "Troppi codici errati. Chiedi al dispositivo attivo di autorizzare una nuova richiesta.",
    "Completa associazione",
    "Questo dispositivo \u00e8 associato.",
    "L'autorizzazione \u00e8 stata rifiutata. Completa la verifica dell'account e riprova.",
    "Una richiesta di autorizzazione \u00e8 gi\u00e0 in attesa. Completa quella richiesta o attendi che scada.",
    "Questa richiesta non corrisponde all'autorizzazione in attesa. Completa la richiesta originale se \u00e8 ancora "
    "valida, oppure attendi che scada e genera una nuova richiesta.",
    "Questo dispositivo \u00e8 gi\u00e0 registrato. Riprendi l'accesso dalla sua installazione originale.",
    "L'autorizzazione \u00e8 cambiata e non pu\u00f2 essere riutilizzata. Riprendi la procedura sul dispositivo che "
    "autorizza.",
    "Non \u00e8 stato possibile completare l'associazione. Riprova.",
    "Questo dispositivo",
    "Dispositivo associato",
    "Attivo ora",
    "Scade alle",
};

const DevicePairingConsumeCopy kFrench{
    "Associer cet appareil",
    "Demande du nouvel appareil",
    "Montrez cette demande \u00e0 un appareil Zelvane d\u00e9j\u00e0 actif. Cet appareil doit confirmer et autoriser "
    "cette cl\u00e9.",
    "Demande \u00e0 partager",
    "Copier la demande",
    "G\u00e9n\u00e9rer une nouvelle demande",
    "La demande ne contient que des donn\u00e9es publiques. Elle ne contient ni e-mail, ni jeton, ni mot de passe, ni "
    "cl\u00e9 priv\u00e9e, ni contenu du coffre.",
    "La demande d'acc\u00e8s de l'appareil est indisponible.",
    "La demande n'a pas pu \u00eatre g\u00e9n\u00e9r\u00e9e. R\u00e9essayez.",
    "Terminer sur cet appareil",
    "Collez ou scannez l'autorisation cr\u00e9\u00e9e par l'appareil actif. Zelvane n'accepte qu'une autorisation "
    "cr\u00e9\u00e9e pour cette demande.",
    "Autorisation de l'appareil actif",
    "Collez l'autorisation ici",
    "Scanner l'autorisation",
    "Le scan QR est indisponible. Collez plut\u00f4t l'autorisation.",
    "La cl\u00e9 priv\u00e9e ne quitte jamais cet appareil. Un code par e-mail n'est demand\u00e9 et envoy\u00e9 que "
    "lorsque la v\u00e9rification l'exige.",
    "L'autorisation n'est pas valide.",
    "L'autorisation ne correspond pas \u00e0 la demande de cet appareil ou a expir\u00e9.",
    "Cette demande n'est plus valide. S\u00e9lectionnez \u00ab\u00a0G\u00e9n\u00e9rer une nouvelle demande\u00a0\u00bb "
    "sur cet appareil, puis demandez \u00e0 l'appareil actif d'autoriser la nouvelle demande.",
    "Code e-mail",
    "6 chiffres",
    "Saisissez le code e-mail \u00e0 six chiffres.",
    "Saisissez sur cet appareil le code \u00e0 6 chiffres de l'e-mail Zelvane envoy\u00e9 \u00e0 {sent}, lorsque "
    "l'appareil actif a autoris\u00e9 cette demande. Cet appareil n'envoie pas d'autre e-mail. Valable jusqu'\u00e0 "
    "{expires}.",
    "Zelvane a envoy\u00e9 \u00e0 {sent} un code e-mail \u00e0 6 chiffres pour cet appareil. Cet appareil le demande "
    "apr\u00e8s que l'appareil actif a autoris\u00e9 cette demande\u00a0; un code demand\u00e9 sur l'appareil actif "
    "est "
    "diff\u00e9rent. Valable jusqu'\u00e0 {expires}.",
    "Cette autorisation a expir\u00e9. Demandez \u00e0 l'appareil actif d'autoriser une nouvelle demande.",
    "Le code e-mail n'a pas \u00e9t\u00e9 accept\u00e9. Saisissez \u00e0 nouveau le code du m\u00eame e-mail.",
    "Trop de codes incorrects. Demandez \u00e0 l'appareil actif d'autoriser une nouvelle demande.",
    "Terminer l'association",
    "Cet appareil est associ\u00e9.",
    "L'autorisation a \u00e9t\u00e9 refus\u00e9e. Terminez la v\u00e9rification du compte et r\u00e9essayez.",
    "Une demande d'autorisation est d\u00e9j\u00e0 en attente. Terminez cette demande ou attendez qu'elle expire.",
    "Cette demande ne correspond pas \u00e0 l'autorisation en attente. Terminez la demande d'origine si elle est "
    "encore valide, ou attendez qu'elle expire et g\u00e9n\u00e9rez une nouvelle demande.",
    "Cet appareil est d\u00e9j\u00e0 enregistr\u00e9. Reprenez l'acc\u00e8s depuis son installation d'origine.",
    "L'autorisation a chang\u00e9 et ne peut pas \u00eatre r\u00e9utilis\u00e9e. Reprenez la proc\u00e9dure sur "
    "l'appareil qui autorise.",
    "L'association n'a pas pu \u00eatre termin\u00e9e. R\u00e9essayez.",
    "Cet appareil",
    "Appareil associ\u00e9",
    "Actif maintenant",
    "Expire \u00e0",
};

const DevicePairingConsumeCopy kGerman{
    "Dieses Ger\u00e4t koppeln",
    "Anfrage des neuen Ger\u00e4ts",
    "Zeige diese Anfrage einem bereits aktiven Zelvane-Ger\u00e4t. Dieses Ger\u00e4t muss den Schl\u00fcssel "
    "best\u00e4tigen und autorisieren.",
    "Zu teilende Anfrage",
    "Anfrage kopieren",
    "Neue Anfrage erzeugen",
    "Die Anfrage enth\u00e4lt nur \u00f6ffentliche Daten. Sie enth\u00e4lt keine E-Mail, kein Token, kein Passwort, "
    "keinen privaten Schl\u00fcssel und keine Tresorinhalte.",
    "Die Zugriffsanfrage des Ger\u00e4ts ist nicht verf\u00fcgbar.",
    "Die Anfrage konnte nicht erzeugt werden. Versuche es erneut.",
    "Auf diesem Ger\u00e4t abschlie\u00dfen",
    "F\u00fcge die Autorisierung des aktiven Ger\u00e4ts ein oder scanne sie. Zelvane akzeptiert nur eine "
    "Autorisierung, die f\u00fcr diese Anfrage erstellt wurde.",
    "Autorisierung vom aktiven Ger\u00e4t",
    "Autorisierung hier einf\u00fcgen",
    "Autorisierung scannen",
    "QR-Scannen ist nicht verf\u00fcgbar. F\u00fcge die Autorisierung stattdessen ein.",
    "Der private Schl\u00fcssel verl\u00e4sst dieses Ger\u00e4t nie. Ein E-Mail-Code wird nur angefordert und "
    "gesendet, wenn die Pr\u00fcfung ihn verlangt.",
    "Die Autorisierung ist ung\u00fcltig.",
    "Die Autorisierung passt nicht zu dieser Ger\u00e4teanfrage oder ist abgelaufen.",
    "Diese Anfrage ist nicht mehr g\u00fcltig. W\u00e4hle auf diesem Ger\u00e4t \u201eNeue Anfrage erzeugen\u201c und "
    "bitte dann das aktive Ger\u00e4t, die neue Anfrage zu autorisieren.",
    "E-Mail-Code",
    "6 Ziffern",
    "Gib den sechsstelligen E-Mail-Code ein.",
    "Gib auf diesem Ger\u00e4t den 6-stelligen Code aus der Zelvane-E-Mail ein, die um {sent} gesendet wurde, als das "
    "aktive Ger\u00e4t diese Anfrage autorisiert hat. Dieses Ger\u00e4t sendet keine weitere E-Mail. G\u00fcltig bis "
    "{expires}.",
    "Zelvane hat um {sent} einen 6-stelligen E-Mail-Code f\u00fcr dieses Ger\u00e4t gesendet. Dieses Ger\u00e4t fragt "
    "danach, nachdem das aktive Ger\u00e4t diese Anfrage autorisiert hat; ein auf dem aktiven Ger\u00e4t angeforderter "
    "Code ist ein anderer. G\u00fcltig bis {expires}.",
    "Diese Autorisierung ist abgelaufen. Bitte das aktive Ger\u00e4t, eine neue Anfrage zu autorisieren.",
    "Der E-Mail-Code wurde nicht akzeptiert. Gib den Code aus derselben E-Mail erneut ein.",
    "Zu viele falsche Codes. Bitte das aktive Ger\u00e4t, eine neue Anfrage zu autorisieren.",
    "Kopplung abschlie\u00dfen",
    "Dieses Ger\u00e4t ist gekoppelt.",
    "Die Autorisierung wurde abgelehnt. Schlie\u00dfe die Kontopr\u00fcfung ab und versuche es erneut.",
    "Eine Autorisierungsanfrage ist bereits offen. Schlie\u00dfe diese Anfrage ab oder warte, bis sie abl\u00e4uft.",
    "Diese Anfrage passt nicht zur offenen Autorisierung. Schlie\u00dfe die urspr\u00fcngliche Anfrage ab, wenn sie "
    "noch g\u00fcltig ist, oder warte, bis sie abl\u00e4uft, und erzeuge eine neue Anfrage.",
    "Dieses Ger\u00e4t ist bereits registriert. Setze den Zugriff von seiner urspr\u00fcnglichen Installation fort.",
    "Die Autorisierung hat sich ge\u00e4ndert und kann nicht wiederverwendet werden. Setze den Vorgang auf dem "
    "autorisierenden Ger\u00e4t fort.",
    "Die Kopplung konnte nicht abgeschlossen werden. Versuche es erneut.",
    "Dieses Ger\u00e4t",
    "Gekoppeltes Ger\u00e4t",
    "Jetzt aktiv",
    "L\u00e4uft ab um",
};

const DevicePairingConsumeCopy kSpanish{
    "Vincular este dispositivo",
    "Solicitud del nuevo dispositivo",
    "Muestra esta solicitud a un dispositivo Zelvane ya activo. Ese dispositivo debe confirmar y autorizar esta "
    "clave.",
    "Solicitud para compartir",
    "Copiar solicitud",
    "Generar una nueva solicitud",
    "La solicitud solo contiene datos p\u00fablicos. No contiene correo, token, contrase\u00f1a, clave privada ni "
    "contenido de la b\u00f3veda.",
    "La solicitud de acceso del dispositivo no est\u00e1 disponible.",
    "No se pudo generar la solicitud. Int\u00e9ntalo de nuevo.",
    "Completar en este dispositivo",
    "Pega o escanea la autorizaci\u00f3n creada por el dispositivo activo. Zelvane solo acepta una autorizaci\u00f3n "
    "creada para esta solicitud.",
    "Autorizaci\u00f3n del dispositivo activo",
    "Pega aqu\u00ed la autorizaci\u00f3n",
    "Escanear autorizaci\u00f3n",
    "El escaneo QR no est\u00e1 disponible. Pega la autorizaci\u00f3n en su lugar.",
    "La clave privada nunca sale de este dispositivo. Solo se solicita y env\u00eda un c\u00f3digo por correo cuando "
    "la verificaci\u00f3n lo requiere.",
    "La autorizaci\u00f3n no es v\u00e1lida.",
    "La autorizaci\u00f3n no coincide con la solicitud de este dispositivo o ha caducado.",
    "Esta solicitud ya no es v\u00e1lida. Selecciona \u201cGenerar una nueva solicitud\u201d en este dispositivo y "
    "pide al dispositivo activo que autorice la nueva solicitud.",
    "C\u00f3digo de correo",
    "6 d\u00edgitos",
    "Introduce el c\u00f3digo de correo de seis d\u00edgitos.",
    "Introduce en este dispositivo el c\u00f3digo de 6 d\u00edgitos del correo de Zelvane enviado a las {sent}, cuando "
    "el dispositivo activo autoriz\u00f3 esta solicitud. Este dispositivo no env\u00eda otro correo. V\u00e1lido "
    "hasta las {expires}.",
    "Zelvane envi\u00f3 a las {sent} un c\u00f3digo de correo de 6 d\u00edgitos para este dispositivo. Este "
    "dispositivo "
    "lo pide despu\u00e9s de que el dispositivo activo haya autorizado esta solicitud; un c\u00f3digo solicitado en el "
    "dispositivo activo es otro distinto. V\u00e1lido hasta las {expires}.",
    "Esta autorizaci\u00f3n ha caducado. Pide al dispositivo activo que autorice una nueva solicitud.",
    "No se acept\u00f3 el c\u00f3digo de correo. Vuelve a introducir el c\u00f3digo del mismo correo.",
    "Demasiados c\u00f3digos incorrectos. Pide al dispositivo activo que autorice una nueva solicitud.",
    "Completar vinculaci\u00f3n",
    "Este dispositivo est\u00e1 vinculado.",
    "La autorizaci\u00f3n fue rechazada. Completa la verificaci\u00f3n de la cuenta e int\u00e9ntalo de nuevo.",
    "Ya hay una solicitud de autorizaci\u00f3n pendiente. Completa esa solicitud o espera a que caduque.",
    "Esta solicitud no coincide con la autorizaci\u00f3n pendiente. Completa la solicitud original si sigue siendo "
    "v\u00e1lida, o espera a que caduque y genera una nueva solicitud.",
    "Este dispositivo ya est\u00e1 registrado. Reanuda el acceso desde su instalaci\u00f3n original.",
    "La autorizaci\u00f3n cambi\u00f3 y no se puede reutilizar. Reanuda el proceso en el dispositivo que autoriza.",
    "No se pudo completar la vinculaci\u00f3n. Int\u00e9ntalo de nuevo.",
    "Este dispositivo",
    "Dispositivo vinculado",
    "Activo ahora",
    "Caduca a las",
};

// Most of the breaks between literals here have no space, and adding one at the end of a piece
// would put a visible gap in the sentence. Spaces are kept around the product name, the digit 6
// and the placeholders. The 19th entry quotes the button label of the 6th, but the quoted label is
// split over two literals, so a search for the complete escape sequence of the label finds only
// the 6th entry. The placeholders stay in plain ASCII, as withTimes looks for them literally.
const DevicePairingConsumeCopy kChinese{
    "\u914d\u5bf9\u6b64\u8bbe\u5907",
    "\u65b0\u8bbe\u5907\u8bf7\u6c42",
    "\u5c06\u6b64\u8bf7\u6c42\u51fa\u793a\u7ed9\u4e00\u53f0\u5df2\u6fc0\u6d3b\u7684 Zelvane "
    "\u8bbe\u5907\u3002\u8be5\u8bbe\u5907\u5fc5\u987b\u786e\u8ba4\u5e76\u6388\u6743\u6b64\u5bc6\u94a5\u3002",
    "\u8981\u5171\u4eab\u7684\u8bf7\u6c42",
    "\u590d\u5236\u8bf7\u6c42",
    "\u751f\u6210\u65b0\u8bf7\u6c42",
    "\u6b64\u8bf7\u6c42\u4ec5\u5305\u542b\u516c\u5f00\u6570\u636e\uff0c\u4e0d\u5305\u542b\u7535\u5b50\u90ae\u4ef6\u3001"
    "\u4ee4\u724c\u3001\u5bc6\u7801\u3001\u79c1\u94a5\u6216\u4fdd\u9669\u5e93\u5185\u5bb9\u3002",
    "\u8bbe\u5907\u8bbf\u95ee\u8bf7\u6c42\u4e0d\u53ef\u7528\u3002",
    "\u65e0\u6cd5\u751f\u6210\u8bf7\u6c42\u3002\u8bf7\u91cd\u8bd5\u3002",
    "\u5728\u6b64\u8bbe\u5907\u4e0a\u5b8c\u6210",
    "\u7c98\u8d34\u6216\u626b\u63cf\u6d3b\u52a8\u8bbe\u5907\u521b\u5efa\u7684\u6388\u6743\u3002Zelvane "
    "\u53ea\u63a5\u53d7\u4e3a\u6b64\u8bf7\u6c42\u521b\u5efa\u7684\u6388\u6743\u3002",
    "\u6765\u81ea\u6d3b\u52a8\u8bbe\u5907\u7684\u6388\u6743",
    "\u5728\u6b64\u7c98\u8d34\u6388\u6743",
    "\u626b\u63cf\u6388\u6743",
    "\u4e8c\u7ef4\u7801\u626b\u63cf\u4e0d\u53ef\u7528\u3002\u8bf7\u6539\u4e3a\u7c98\u8d34\u6388\u6743\u3002",
    "\u79c1\u94a5\u6c38\u8fdc\u4e0d\u4f1a\u79bb\u5f00\u6b64\u8bbe\u5907\u3002\u4ec5\u5728\u9a8c\u8bc1\u9700\u8981\u65f6"
    "\u624d\u4f1a\u8bf7\u6c42\u5e76\u53d1\u9001\u7535\u5b50\u90ae\u4ef6\u9a8c\u8bc1\u7801\u3002",
    "\u6388\u6743\u65e0\u6548\u3002",
    "\u6388\u6743\u4e0e\u6b64\u8bbe\u5907\u8bf7\u6c42\u4e0d\u5339\u914d\u6216\u5df2\u8fc7\u671f\u3002",
    "\u6b64\u8bf7\u6c42\u5df2\u5931\u6548\u3002\u8bf7\u5728\u6b64\u8bbe\u5907\u4e0a\u9009\u62e9\u201c\u751f\u6210"
    "\u65b0\u8bf7\u6c42\u201d\uff0c\u7136\u540e\u8ba9\u6d3b\u52a8\u8bbe\u5907\u6388\u6743\u65b0\u8bf7\u6c42\u3002",
    "\u7535\u5b50\u90ae\u4ef6\u9a8c\u8bc1\u7801",
    "6 \u4f4d\u6570\u5b57",
    "\u8bf7\u8f93\u5165 6 \u4f4d\u7535\u5b50\u90ae\u4ef6\u9a8c\u8bc1\u7801\u3002",
    "\u8bf7\u5728\u6b64\u8bbe\u5907\u4e0a\u8f93\u5165 Zelvane \u4e8e {sent} "
    "\u53d1\u9001\u7684\u7535\u5b50\u90ae\u4ef6\u4e2d\u7684 6 \u4f4d\u9a8c\u8bc1\u7801\uff08\u6d3b\u52a8\u8bbe\u5907"
    "\u6388\u6743\u6b64\u8bf7\u6c42\u65f6\u53d1\u9001\uff09\u3002\u6b64\u8bbe\u5907\u4e0d\u4f1a\u518d\u53d1\u9001"
    "\u90ae\u4ef6\u3002\u6709\u6548\u671f\u81f3 {expires}\u3002",
    "Zelvane \u5df2\u4e8e {sent} \u4e3a\u6b64\u8bbe\u5907\u53d1\u9001 6 \u4f4d\u7535\u5b50\u90ae\u4ef6\u9a8c\u8bc1"
    "\u7801\u3002\u6d3b\u52a8\u8bbe\u5907\u6388\u6743\u6b64\u8bf7\u6c42\u540e\uff0c\u6b64\u8bbe\u5907\u4f1a\u8981\u6c42"
    "\u8f93\u5165\u8be5\u9a8c\u8bc1\u7801\uff1b\u5728\u6d3b\u52a8\u8bbe\u5907\u4e0a\u8bf7\u6c42\u7684\u9a8c\u8bc1"
    "\u7801\u662f\u53e6\u4e00\u4e2a\u3002\u6709\u6548\u671f\u81f3 {expires}\u3002",
    "\u6b64\u6388\u6743\u5df2\u8fc7\u671f\u3002\u8bf7\u8ba9\u6d3b\u52a8\u8bbe\u5907\u6388\u6743\u65b0\u8bf7\u6c42"
    "\u3002",
    "\u7535\u5b50\u90ae\u4ef6\u9a8c\u8bc1\u7801\u672a\u88ab\u63a5\u53d7\u3002\u8bf7\u518d\u6b21\u8f93\u5165\u540c\u4e00"
    "\u5c01\u90ae\u4ef6\u4e2d\u7684\u9a8c\u8bc1\u7801\u3002",
    "\u9519\u8bef\u9a8c\u8bc1\u7801\u8fc7\u591a\u3002\u8bf7\u8ba9\u6d3b\u52a8\u8bbe\u5907\u6388\u6743\u65b0\u8bf7\u6c42"
    "\u3002",
    "\u5b8c\u6210\u914d\u5bf9",
    "\u6b64\u8bbe\u5907\u5df2\u914d\u5bf9\u3002",
    "\u6388\u6743\u88ab\u62d2\u7edd\u3002\u8bf7\u5b8c\u6210\u8d26\u6237\u9a8c\u8bc1\u540e\u91cd\u8bd5\u3002",
    "\u5df2\u6709\u4e00\u4e2a\u5f85\u5904\u7406\u7684\u6388\u6743\u8bf7\u6c42\u3002\u8bf7\u5b8c\u6210\u8be5\u8bf7\u6c42"
    "\u6216\u7b49\u5f85\u5176\u8fc7\u671f\u3002",
    "\u6b64\u8bf7\u6c42\u4e0e\u5f85\u5904\u7406\u7684\u6388\u6743\u4e0d\u5339\u914d\u3002\u5982\u539f\u8bf7\u6c42\u4ecd"
    "\u6709\u6548\u8bf7\u5b8c\u6210\u5b83\uff0c\u6216\u7b49\u5f85\u5176\u8fc7\u671f\u540e\u751f\u6210\u65b0\u8bf7\u6c42"
    "\u3002",
    "\u6b64\u8bbe\u5907\u5df2\u6ce8\u518c\u3002\u8bf7\u4ece\u5176\u539f\u59cb\u5b89\u88c5\u6062\u590d\u8bbf\u95ee"
    "\u3002",
    "\u6388\u6743\u5df2\u66f4\u6539\uff0c\u65e0\u6cd5\u91cd\u590d\u4f7f\u7528\u3002\u8bf7\u5728\u6388\u6743\u8bbe\u5907"
    "\u4e0a\u7ee7\u7eed\u64cd\u4f5c\u3002",
    "\u65e0\u6cd5\u5b8c\u6210\u914d\u5bf9\u3002\u8bf7\u91cd\u8bd5\u3002",
    "\u6b64\u8bbe\u5907",
    "\u5df2\u914d\u5bf9\u8bbe\u5907",
    "\u5f53\u524d\u6d3b\u52a8",
    "\u8fc7\u671f\u65f6\u95f4",
};

// Text is stored in reading order, first character first, and the renderer lays it out from right
// to left. Left-to-right runs such as the product name, "QR", the digit 6 and the inserted times
// are placed by the same process, so nothing should be reversed by hand to make it look right in
// source. Words are separated by spaces, so a piece that ends between two words needs its trailing
// space, or the words run together. Commas between entries deserve extra care here because many
// entries span several literals.
const DevicePairingConsumeCopy kArabic{
    "\u0625\u0642\u0631\u0627\u0646 \u0647\u0630\u0627 \u0627\u0644\u062c\u0647\u0627\u0632",
    "\u0637\u0644\u0628 \u0627\u0644\u062c\u0647\u0627\u0632 \u0627\u0644\u062c\u062f\u064a\u062f",
    "\u0627\u0639\u0631\u0636 \u0647\u0630\u0627 \u0627\u0644\u0637\u0644\u0628 \u0639\u0644\u0649 "
    "\u062c\u0647\u0627\u0632 "
    "Zelvane \u0646\u0634\u0637 \u0628\u0627\u0644\u0641\u0639\u0644. \u064a\u062c\u0628 \u0623\u0646 "
    "\u064a\u0624\u0643\u062f "
    "\u0630\u0644\u0643 \u0627\u0644\u062c\u0647\u0627\u0632 \u0647\u0630\u0627 "
    "\u0627\u0644\u0645\u0641\u062a\u0627\u062d "
    "\u0648\u064a\u0623\u0630\u0646 \u0628\u0647.",
    "\u0627\u0644\u0637\u0644\u0628 \u0627\u0644\u0645\u0631\u0627\u062f \u0645\u0634\u0627\u0631\u0643\u062a\u0647",
    "\u0646\u0633\u062e \u0627\u0644\u0637\u0644\u0628",
    "\u0625\u0646\u0634\u0627\u0621 \u0637\u0644\u0628 \u062c\u062f\u064a\u062f",
    "\u064a\u062d\u062a\u0648\u064a \u0627\u0644\u0637\u0644\u0628 \u0639\u0644\u0649 "
    "\u0628\u064a\u0627\u0646\u0627\u062a "
    "\u0639\u0627\u0645\u0629 \u0641\u0642\u0637. \u0644\u0627 \u064a\u062d\u062a\u0648\u064a \u0639\u0644\u0649 "
    "\u0628\u0631\u064a\u062f "
    "\u0623\u0648 \u0631\u0645\u0632 \u0623\u0648 \u0643\u0644\u0645\u0629 \u0645\u0631\u0648\u0631 \u0623\u0648 "
    "\u0645\u0641\u062a\u0627\u062d "
    "\u062e\u0627\u0635 \u0623\u0648 \u0645\u062d\u062a\u0648\u0649 \u0645\u0646 \u0627\u0644\u062e\u0632\u0646\u0629.",
    "\u0637\u0644\u0628 \u0648\u0635\u0648\u0644 \u0627\u0644\u062c\u0647\u0627\u0632 \u063a\u064a\u0631 "
    "\u0645\u062a\u0627\u062d.",
    "\u062a\u0639\u0630\u0631 \u0625\u0646\u0634\u0627\u0621 \u0627\u0644\u0637\u0644\u0628. \u062d\u0627\u0648\u0644 "
    "\u0645\u0631\u0629 \u0623\u062e\u0631\u0649.",
    "\u0623\u0643\u0645\u0644 \u0639\u0644\u0649 \u0647\u0630\u0627 \u0627\u0644\u062c\u0647\u0627\u0632",
    "\u0627\u0644\u0635\u0642 \u0623\u0648 \u0627\u0645\u0633\u062d \u0627\u0644\u062a\u0641\u0648\u064a\u0636 "
    "\u0627\u0644\u0630\u064a "
    "\u0623\u0646\u0634\u0623\u0647 \u0627\u0644\u062c\u0647\u0627\u0632 \u0627\u0644\u0646\u0634\u0637. \u0644\u0627 "
    "\u064a\u0642\u0628\u0644 "
    "Zelvane \u0625\u0644\u0627 \u062a\u0641\u0648\u064a\u0636\u064b\u0627 \u0623\u064f\u0646\u0634\u0626 "
    "\u0644\u0647\u0630\u0627 "
    "\u0627\u0644\u0637\u0644\u0628.",
    "\u0627\u0644\u062a\u0641\u0648\u064a\u0636 \u0645\u0646 \u0627\u0644\u062c\u0647\u0627\u0632 "
    "\u0627\u0644\u0646\u0634\u0637",
    "\u0627\u0644\u0635\u0642 \u0627\u0644\u062a\u0641\u0648\u064a\u0636 \u0647\u0646\u0627",
    "\u0645\u0633\u062d \u0627\u0644\u062a\u0641\u0648\u064a\u0636",
    "\u0645\u0633\u062d \u0631\u0645\u0632 QR \u063a\u064a\u0631 \u0645\u062a\u0627\u062d. \u0627\u0644\u0635\u0642 "
    "\u0627\u0644\u062a\u0641\u0648\u064a\u0636 \u0628\u062f\u0644\u064b\u0627 \u0645\u0646 \u0630\u0644\u0643.",
    "\u0644\u0627 \u064a\u063a\u0627\u062f\u0631 \u0627\u0644\u0645\u0641\u062a\u0627\u062d "
    "\u0627\u0644\u062e\u0627\u0635 \u0647\u0630\u0627 "
    "\u0627\u0644\u062c\u0647\u0627\u0632 \u0623\u0628\u062f\u064b\u0627. \u064a\u064f\u0637\u0644\u0628 "
    "\u0631\u0645\u0632 "
    "\u0627\u0644\u0628\u0631\u064a\u062f \u0648\u064a\u064f\u0631\u0633\u0644 \u0641\u0642\u0637 "
    "\u0639\u0646\u062f\u0645\u0627 "
    "\u064a\u062a\u0637\u0644\u0628\u0647 \u0627\u0644\u062a\u062d\u0642\u0642.",
    "\u0627\u0644\u062a\u0641\u0648\u064a\u0636 \u063a\u064a\u0631 \u0635\u0627\u0644\u062d.",
    "\u0644\u0627 \u064a\u0637\u0627\u0628\u0642 \u0627\u0644\u062a\u0641\u0648\u064a\u0636 \u0637\u0644\u0628 "
    "\u0647\u0630\u0627 "
    "\u0627\u0644\u062c\u0647\u0627\u0632 \u0623\u0648 \u0627\u0646\u062a\u0647\u062a "
    "\u0635\u0644\u0627\u062d\u064a\u062a\u0647.",
    "\u0644\u0645 \u064a\u0639\u062f \u0647\u0630\u0627 \u0627\u0644\u0637\u0644\u0628 "
    "\u0635\u0627\u0644\u062d\u064b\u0627. "
    "\u0627\u062e\u062a\u0631 \u00ab\u0625\u0646\u0634\u0627\u0621 \u0637\u0644\u0628 \u062c\u062f\u064a\u062f\u00bb "
    "\u0639\u0644\u0649 "
    "\u0647\u0630\u0627 \u0627\u0644\u062c\u0647\u0627\u0632\u060c \u062b\u0645 \u0627\u0637\u0644\u0628 \u0645\u0646 "
    "\u0627\u0644\u062c\u0647\u0627\u0632 \u0627\u0644\u0646\u0634\u0637 \u0627\u0644\u062a\u0641\u0648\u064a\u0636 "
    "\u0628\u0627\u0644\u0637\u0644\u0628 \u0627\u0644\u062c\u062f\u064a\u062f.",
    "\u0631\u0645\u0632 \u0627\u0644\u0628\u0631\u064a\u062f",
    "6 \u0623\u0631\u0642\u0627\u0645",
    "\u0623\u062f\u062e\u0644 \u0631\u0645\u0632 \u0627\u0644\u0628\u0631\u064a\u062f "
    "\u0627\u0644\u0645\u0643\u0648\u0646 "
    "\u0645\u0646 \u0633\u062a\u0629 \u0623\u0631\u0642\u0627\u0645.",
    "\u0623\u062f\u062e\u0644 \u0639\u0644\u0649 \u0647\u0630\u0627 \u0627\u0644\u062c\u0647\u0627\u0632 "
    "\u0627\u0644\u0631\u0645\u0632 "
    "\u0627\u0644\u0645\u0643\u0648\u0646 \u0645\u0646 6 \u0623\u0631\u0642\u0627\u0645 \u0645\u0646 "
    "\u0628\u0631\u064a\u062f "
    "Zelvane \u0627\u0644\u0645\u0631\u0633\u0644 \u0641\u064a {sent} \u0639\u0646\u062f\u0645\u0627 "
    "\u0623\u0630\u0646 "
    "\u0627\u0644\u062c\u0647\u0627\u0632 \u0627\u0644\u0646\u0634\u0637 \u0628\u0647\u0630\u0627 "
    "\u0627\u0644\u0637\u0644\u0628. "
    "\u0644\u0627 \u064a\u0631\u0633\u0644 \u0647\u0630\u0627 \u0627\u0644\u062c\u0647\u0627\u0632 "
    "\u0628\u0631\u064a\u062f\u064b\u0627 "
    "\u0622\u062e\u0631. \u0635\u0627\u0644\u062d \u062d\u062a\u0649 {expires}.",
    "\u0623\u0631\u0633\u0644 Zelvane \u0641\u064a {sent} \u0631\u0645\u0632 \u0628\u0631\u064a\u062f "
    "\u0645\u0643\u0648\u0646\u064b\u0627 "
    "\u0645\u0646 6 \u0623\u0631\u0642\u0627\u0645 \u0644\u0647\u0630\u0627 \u0627\u0644\u062c\u0647\u0627\u0632. "
    "\u064a\u0637\u0644\u0628\u0647 "
    "\u0647\u0630\u0627 \u0627\u0644\u062c\u0647\u0627\u0632 \u0628\u0639\u062f \u0623\u0646 \u064a\u0623\u0630\u0646 "
    "\u0627\u0644\u062c\u0647\u0627\u0632 \u0627\u0644\u0646\u0634\u0637 \u0628\u0647\u0630\u0627 "
    "\u0627\u0644\u0637\u0644\u0628\u061b "
    "\u0627\u0644\u0631\u0645\u0632 \u0627\u0644\u0645\u0637\u0644\u0648\u0628 \u0639\u0644\u0649 "
    "\u0627\u0644\u062c\u0647\u0627\u0632 "
    "\u0627\u0644\u0646\u0634\u0637 \u0631\u0645\u0632 \u0622\u062e\u0631. \u0635\u0627\u0644\u062d \u062d\u062a\u0649 "
    "{expires}.",
    "\u0627\u0646\u062a\u0647\u062a \u0635\u0644\u0627\u062d\u064a\u0629 \u0647\u0630\u0627 "
    "\u0627\u0644\u062a\u0641\u0648\u064a\u0636. "
    "\u0627\u0637\u0644\u0628 \u0645\u0646 \u0627\u0644\u062c\u0647\u0627\u0632 \u0627\u0644\u0646\u0634\u0637 "
    "\u0627\u0644\u062a\u0641\u0648\u064a\u0636 "
    "\u0628\u0637\u0644\u0628 \u062c\u062f\u064a\u062f.",
    "\u0644\u0645 \u064a\u064f\u0642\u0628\u0644 \u0631\u0645\u0632 \u0627\u0644\u0628\u0631\u064a\u062f. "
    "\u0623\u062f\u062e\u0644 "
    "\u0627\u0644\u0631\u0645\u0632 \u0645\u0646 \u0627\u0644\u0628\u0631\u064a\u062f \u0646\u0641\u0633\u0647 "
    "\u0645\u0631\u0629 "
    "\u0623\u062e\u0631\u0649.",
    "\u0631\u0645\u0648\u0632 \u062e\u0627\u0637\u0626\u0629 \u0643\u062b\u064a\u0631\u0629. \u0627\u0637\u0644\u0628 "
    "\u0645\u0646 "
    "\u0627\u0644\u062c\u0647\u0627\u0632 \u0627\u0644\u0646\u0634\u0637 \u0627\u0644\u062a\u0641\u0648\u064a\u0636 "
    "\u0628\u0637\u0644\u0628 "
    "\u062c\u062f\u064a\u062f.",
    "\u0625\u0643\u0645\u0627\u0644 \u0627\u0644\u0625\u0642\u0631\u0627\u0646",
    "\u062a\u0645 \u0625\u0642\u0631\u0627\u0646 \u0647\u0630\u0627 \u0627\u0644\u062c\u0647\u0627\u0632.",
    "\u0631\u064f\u0641\u0636 \u0627\u0644\u062a\u0641\u0648\u064a\u0636. \u0623\u0643\u0645\u0644 "
    "\u0627\u0644\u062a\u062d\u0642\u0642 "
    "\u0645\u0646 \u0627\u0644\u062d\u0633\u0627\u0628 \u0648\u062d\u0627\u0648\u0644 \u0645\u0631\u0629 "
    "\u0623\u062e\u0631\u0649.",
    "\u064a\u0648\u062c\u062f \u0637\u0644\u0628 \u062a\u0641\u0648\u064a\u0636 \u0645\u0639\u0644\u0642 "
    "\u0628\u0627\u0644\u0641\u0639\u0644. "
    "\u0623\u0643\u0645\u0644 \u0630\u0644\u0643 \u0627\u0644\u0637\u0644\u0628 \u0623\u0648 "
    "\u0627\u0646\u062a\u0638\u0631 "
    "\u062d\u062a\u0649 \u062a\u0646\u062a\u0647\u064a \u0635\u0644\u0627\u062d\u064a\u062a\u0647.",
    "\u0644\u0627 \u064a\u0637\u0627\u0628\u0642 \u0647\u0630\u0627 \u0627\u0644\u0637\u0644\u0628 "
    "\u0627\u0644\u062a\u0641\u0648\u064a\u0636 "
    "\u0627\u0644\u0645\u0639\u0644\u0642. \u0623\u0643\u0645\u0644 \u0627\u0644\u0637\u0644\u0628 "
    "\u0627\u0644\u0623\u0635\u0644\u064a "
    "\u0625\u0646 \u0643\u0627\u0646 \u0644\u0627 \u064a\u0632\u0627\u0644 \u0635\u0627\u0644\u062d\u064b\u0627\u060c "
    "\u0623\u0648 "
    "\u0627\u0646\u062a\u0638\u0631 \u0627\u0646\u062a\u0647\u0627\u0621 \u0635\u0644\u0627\u062d\u064a\u062a\u0647 "
    "\u0648\u0623\u0646\u0634\u0626 "
    "\u0637\u0644\u0628\u064b\u0627 \u062c\u062f\u064a\u062f\u064b\u0627.",
    "\u0647\u0630\u0627 \u0627\u0644\u062c\u0647\u0627\u0632 \u0645\u0633\u062c\u0644 "
    "\u0628\u0627\u0644\u0641\u0639\u0644. "
    "\u0627\u0633\u062a\u0623\u0646\u0641 \u0627\u0644\u0648\u0635\u0648\u0644 \u0645\u0646 "
    "\u062a\u062b\u0628\u064a\u062a\u0647 "
    "\u0627\u0644\u0623\u0635\u0644\u064a.",
    "\u062a\u063a\u064a\u0631 \u0627\u0644\u062a\u0641\u0648\u064a\u0636 \u0648\u0644\u0627 \u064a\u0645\u0643\u0646 "
    "\u0625\u0639\u0627\u062f\u0629 "
    "\u0627\u0633\u062a\u062e\u062f\u0627\u0645\u0647. \u0627\u0633\u062a\u0623\u0646\u0641 "
    "\u0627\u0644\u0639\u0645\u0644\u064a\u0629 "
    "\u0639\u0644\u0649 \u0627\u0644\u062c\u0647\u0627\u0632 \u0627\u0644\u0645\u064f\u0641\u0648\u0651\u0636.",
    "\u062a\u0639\u0630\u0631 \u0625\u0643\u0645\u0627\u0644 \u0627\u0644\u0625\u0642\u0631\u0627\u0646. "
    "\u062d\u0627\u0648\u0644 "
    "\u0645\u0631\u0629 \u0623\u062e\u0631\u0649.",
    "\u0647\u0630\u0627 \u0627\u0644\u062c\u0647\u0627\u0632",
    "\u062c\u0647\u0627\u0632 \u0645\u0642\u062a\u0631\u0646",
    "\u0646\u0634\u0637 \u0627\u0644\u0622\u0646",
    "\u064a\u0646\u062a\u0647\u064a \u0641\u064a",
};

const DevicePairingConsumeCopy kJapanese{
    "このデバイスをペアリング",
    "新しいデバイスのリクエスト",
    "このリクエストを、すでに有効な Zelvane "
    "デバイスに表示してください。そのデバイスでこの鍵を確認して承認する必要があります。",
    "共有するリクエスト",
    "リクエストをコピー",
    "新しいリクエストを生成",
    "このリクエストには公開データのみが含まれます。メール、トークン、パスワード、秘密鍵、保管庫の内容は含まれません。",
    "デバイスのアクセスリクエストを利用できません。",
    "リクエストを生成できませんでした。もう一度お試しください。",
    "このデバイスで完了",
    "有効なデバイスが作成した承認を貼り付けるか、スキャンしてください。Zelvane "
    "はこのリクエスト用に作成された承認のみを受け付けます。",
    "有効なデバイスからの承認",
    "ここに承認を貼り付け",
    "承認をスキャン",
    "QR スキャンは利用できません。代わりに承認を貼り付けてください。",
    "秘密鍵がこのデバイスから出ることはありません。メールコードは、確認に必要な場合にのみ要求され送信されます。",
    "承認が無効です。",
    "承認がこのデバイスのリクエストと一致しないか、有効期限が切れています。",
    "このリクエストはもう有効ではありません。このデバイスで「新しいリクエストを生成」を選択し、有効なデバイスに新しいリ"
    "クエストの承認を依頼してください。",
    "メールコード",
    "6 桁",
    "6 桁のメールコードを入力してください。",
    "有効なデバイスがこのリクエストを承認したときに {sent} に送信された Zelvane のメールにある 6 "
    "桁のコードを、このデバイスで入力してください。このデバイスから別のメールは送信されません。有効期限 {expires}。",
    "Zelvane は {sent} にこのデバイス用の 6 "
    "桁のメールコードを送信しました。このデバイスは、有効なデバイスがこのリクエストを承認した後にそのコードを求めます。"
    "有効なデバイスで要求したコードとは別のものです。有効期限 {expires}。",
    "この承認は有効期限が切れています。有効なデバイスに新しいリクエストの承認を依頼してください。",
    "メールコードが受け付けられませんでした。同じメールのコードをもう一度入力してください。",
    "誤ったコードが多すぎます。有効なデバイスに新しいリクエストの承認を依頼してください。",
    "ペアリングを完了",
    "このデバイスはペアリングされました。",
    "承認が拒否されました。アカウントの確認を完了してから、もう一度お試しください。",
    "承認リクエストがすでに保留中です。そのリクエストを完了するか、期限切れになるまでお待ちください。",
    "このリクエストは保留中の承認と一致しません。元のリクエストがまだ有効なら完了するか、期限切れを待って新しいリクエス"
    "トを生成してください。",
    "このデバイスはすでに登録されています。元のインストールからアクセスを再開してください。",
    "承認が変更されたため再利用できません。承認するデバイスで手続きを再開してください。",
    "ペアリングを完了できませんでした。もう一度お試しください。",
    "このデバイス",
    "ペアリング済みデバイス",
    "現在アクティブ",
    "有効期限",
};

// The vocabulary is that of Portugal ("palavra-passe", "partilhar", "registado"), and the plain
// code "pt" selects it. Address is formal ("Mostre", "Cole"). The article is part of the sentence,
// as in "enviado às {sent}" and "até às {expires}", so "14:30" reads "enviado às 14:30". "Gerar um
// novo pedido" occurs both as the button label and inside the quotation marks of the 19th entry;
// renaming only one would send the user looking for a button that is not there.
const DevicePairingConsumeCopy kPortuguese{
    "Emparelhar este dispositivo",
    "Pedido do novo dispositivo",
    "Mostre este pedido a um dispositivo Zelvane já ativo. Esse dispositivo deve confirmar e autorizar esta chave.",
    "Pedido a partilhar",
    "Copiar pedido",
    "Gerar um novo pedido",
    "O pedido contém apenas dados públicos. Não contém e-mail, token, palavra-passe, chave privada nem conteúdo do "
    "cofre.",
    "O pedido de acesso do dispositivo não está disponível.",
    "Não foi possível gerar o pedido. Tente novamente.",
    "Concluir neste dispositivo",
    "Cole ou digitalize a autorização criada pelo dispositivo ativo. O Zelvane aceita apenas uma autorização criada "
    "para este pedido.",
    "Autorização do dispositivo ativo",
    "Cole a autorização aqui",
    "Digitalizar autorização",
    "A leitura de QR não está disponível. Cole a autorização em vez disso.",
    "A chave privada nunca sai deste dispositivo. Um código por e-mail só é pedido e enviado quando a verificação o "
    "exige.",
    "A autorização não é válida.",
    "A autorização não corresponde ao pedido deste dispositivo ou expirou.",
    "Este pedido já não é válido. Selecione “Gerar um novo pedido” neste dispositivo e peça ao dispositivo ativo que "
    "autorize o novo pedido.",
    "Código de e-mail",
    "6 dígitos",
    "Introduza o código de e-mail de seis dígitos.",
    "Introduza neste dispositivo o código de 6 dígitos do e-mail do Zelvane enviado às {sent}, quando o dispositivo "
    "ativo autorizou este pedido. Este dispositivo não envia outro e-mail. Válido até às {expires}.",
    "O Zelvane enviou às {sent} um código de e-mail de 6 dígitos para este dispositivo. Este dispositivo pede-o depois "
    "de o dispositivo ativo ter autorizado este pedido; um código pedido no dispositivo ativo é outro. Válido até às "
    "{expires}.",
    "Esta autorização expirou. Peça ao dispositivo ativo que autorize um novo pedido.",
    "O código de e-mail não foi aceite. Introduza novamente o código do mesmo e-mail.",
    "Demasiados códigos incorretos. Peça ao dispositivo ativo que autorize um novo pedido.",
    "Concluir emparelhamento",
    "Este dispositivo está emparelhado.",
    "A autorização foi recusada. Conclua a verificação da conta e tente novamente.",
    "Já existe um pedido de autorização pendente. Conclua esse pedido ou aguarde até que expire.",
    "Este pedido não corresponde à autorização pendente. Conclua o pedido original se ainda for válido, ou aguarde "
    "até que expire e gere um novo pedido.",
    "Este dispositivo já está registado. Retome o acesso a partir da sua instalação original.",
    "A autorização mudou e não pode ser reutilizada. Retome o processo no dispositivo que autoriza.",
    "Não foi possível concluir o emparelhamento. Tente novamente.",
    "Este dispositivo",
    "Dispositivo emparelhado",
    "Ativo agora",
    "Expira às",
};

// Particles follow the placeholders with no space: "{sent}에" becomes "14:30에" and "{expires}까지"
// becomes "14:40까지". A space typed after the closing brace would split the word. The particles
// attached to the product name, as in "Zelvane은" and "Zelvane이", depend on how the name ends when
// spoken, so a different name may need different ones. The closing label is a noun phrase, "만료
// 시각", because expiresAt puts the time after the label, where a sentence ending in a verb would
// not fit.
const DevicePairingConsumeCopy kKorean{
    "이 기기 페어링",
    "새 기기 요청",
    "이미 활성화된 Zelvane 기기에 이 요청을 보여 주세요. 그 기기에서 이 키를 확인하고 승인해야 합니다.",
    "공유할 요청",
    "요청 복사",
    "새 요청 생성",
    "요청에는 공개 데이터만 포함됩니다. 이메일, 토큰, 비밀번호, 개인 키 또는 금고 내용은 포함되지 않습니다.",
    "기기 접근 요청을 사용할 수 없습니다.",
    "요청을 생성할 수 없습니다. 다시 시도하세요.",
    "이 기기에서 완료",
    "활성 기기에서 만든 승인을 붙여 넣거나 스캔하세요. Zelvane은 이 요청을 위해 만든 승인만 받습니다.",
    "활성 기기의 승인",
    "여기에 승인을 붙여 넣으세요",
    "승인 스캔",
    "QR 스캔을 사용할 수 없습니다. 대신 승인을 붙여 넣으세요.",
    "개인 키는 이 기기를 떠나지 않습니다. 이메일 코드는 확인에 필요할 때만 요청되고 전송됩니다.",
    "승인이 유효하지 않습니다.",
    "승인이 이 기기 요청과 일치하지 않거나 만료되었습니다.",
    "이 요청은 더 이상 유효하지 않습니다. 이 기기에서 “새 요청 생성”을 선택한 다음 활성 기기에 새 요청을 승인해 달라고 "
    "하세요.",
    "이메일 코드",
    "6자리",
    "6자리 이메일 코드를 입력하세요.",
    "활성 기기가 이 요청을 승인했을 때 {sent}에 보낸 Zelvane 이메일의 6자리 코드를 이 기기에 입력하세요. 이 기기는 "
    "다른 이메일을 보내지 않습니다. {expires}까지 유효합니다.",
    "Zelvane이 {sent}에 이 기기용 6자리 이메일 코드를 보냈습니다. 이 기기는 활성 기기가 이 요청을 승인한 후 코드를 "
    "요청합니다. 활성 기기에서 요청한 코드는 다른 코드입니다. {expires}까지 유효합니다.",
    "이 승인은 만료되었습니다. 활성 기기에 새 요청을 승인해 달라고 하세요.",
    "이메일 코드가 수락되지 않았습니다. 같은 이메일의 코드를 다시 입력하세요.",
    "잘못된 코드가 너무 많습니다. 활성 기기에 새 요청을 승인해 달라고 하세요.",
    "페어링 완료",
    "이 기기가 페어링되었습니다.",
    "승인이 거부되었습니다. 계정 확인을 완료한 후 다시 시도하세요.",
    "승인 요청이 이미 대기 중입니다. 그 요청을 완료하거나 만료될 때까지 기다리세요.",
    "이 요청은 대기 중인 승인과 일치하지 않습니다. 원래 요청이 아직 유효하면 완료하고, 아니면 만료될 때까지 기다린 후 "
    "새 요청을 생성하세요.",
    "이 기기는 이미 등록되어 있습니다. 원래 설치에서 접근을 재개하세요.",
    "승인이 변경되어 다시 사용할 수 없습니다. 승인하는 기기에서 절차를 재개하세요.",
    "페어링을 완료할 수 없습니다. 다시 시도하세요.",
    "이 기기",
    "페어링된 기기",
    "현재 활성",
    "만료 시각",
};

// Formal address ("Покажите", "Вставьте"). Two entries report a mismatch and are easy to confuse:
// the 18th says the authorization does not fit this device's request or has expired, while the
// 32nd says this request does not fit an authorization that is already pending, and each tells the
// user something different. The time follows "в" for sending and "до" for expiry, so a bare
// "14:40" gives "до 14:40". Guillemets are set without inner spaces, unlike in the French table.
const DevicePairingConsumeCopy kRussian{
    "Связать это устройство",
    "Запрос нового устройства",
    "Покажите этот запрос уже активному устройству Zelvane. Это устройство должно подтвердить и авторизовать этот "
    "ключ.",
    "Запрос для передачи",
    "Скопировать запрос",
    "Создать новый запрос",
    "Запрос содержит только открытые данные. В нём нет электронной почты, токена, пароля, закрытого ключа или "
    "содержимого хранилища.",
    "Запрос доступа устройства недоступен.",
    "Не удалось создать запрос. Повторите попытку.",
    "Завершить на этом устройстве",
    "Вставьте или отсканируйте авторизацию, созданную активным устройством. Zelvane принимает только авторизацию, "
    "созданную для этого запроса.",
    "Авторизация с активного устройства",
    "Вставьте авторизацию сюда",
    "Сканировать авторизацию",
    "Сканирование QR недоступно. Вставьте авторизацию вместо этого.",
    "Закрытый ключ никогда не покидает это устройство. Код по электронной почте запрашивается и отправляется, только "
    "когда этого требует проверка.",
    "Авторизация недействительна.",
    "Авторизация не соответствует запросу этого устройства или истекла.",
    "Этот запрос больше недействителен. Выберите «Создать новый запрос» на этом устройстве, затем попросите активное "
    "устройство авторизовать новый запрос.",
    "Код из письма",
    "6 цифр",
    "Введите шестизначный код из письма.",
    "Введите на этом устройстве 6-значный код из письма Zelvane, отправленного в {sent}, когда активное устройство "
    "авторизовало этот запрос. Это устройство не отправляет другое письмо. Действителен до {expires}.",
    "Zelvane отправил в {sent} 6-значный код для этого устройства. Это устройство запрашивает его после того, как "
    "активное устройство авторизовало этот запрос; код, запрошенный на активном устройстве, — другой. Действителен до "
    "{expires}.",
    "Срок действия этой авторизации истёк. Попросите активное устройство авторизовать новый запрос.",
    "Код из письма не принят. Введите код из того же письма ещё раз.",
    "Слишком много неверных кодов. Попросите активное устройство авторизовать новый запрос.",
    "Завершить связывание",
    "Это устройство связано.",
    "Авторизация отклонена. Завершите проверку аккаунта и повторите попытку.",
    "Запрос авторизации уже ожидает. Завершите этот запрос или дождитесь окончания его срока.",
    "Этот запрос не соответствует ожидающей авторизации. Завершите исходный запрос, если он ещё действителен, или "
    "дождитесь окончания его срока и создайте новый запрос.",
    "Это устройство уже зарегистрировано. Возобновите доступ с его исходной установки.",
    "Авторизация изменилась и не может быть использована повторно. Возобновите процесс на авторизующем устройстве.",
    "Не удалось завершить связывание. Повторите попытку.",
    "Это устройство",
    "Связанное устройство",
    "Активно сейчас",
    "Истекает в",
};

}  // namespace

// Picks a table by comparing the code exactly, with no trimming, lower-casing or splitting of
// region tags. "fr" gives the French table, while "FR", "fr-CA" and "fr_FR" all reach the English
// fallback, so the caller has to reduce a locale name to its two lowercase letters first. The
// returned reference points to a constant with static storage, so it stays valid while the program
// runs and the caller must not free it. A new language needs both a table above and a line here;
// the table alone is never reached.
const DevicePairingConsumeCopy& DevicePairingConsumeCopy::fromLanguage(std::string_view languageCode) {
  // string_view equality compares length as well as content, so a longer code that merely starts
  // with these letters does not match. The codes tested are all different, which means the order
  // of the checks does not affect the result.
  if (languageCode == "it") return kItalian;
  if (languageCode == "fr") return kFrench;
  if (languageCode == "de") return kGerman;
  if (languageCode == "es") return kSpanish;
  // One table serves the bare code "zh". Codes with a script or region, such as "zh-TW" or
  // "zh-Hans", do not match here and end in the English fallback.
  if (languageCode == "zh") return kChinese;
  if (languageCode == "ar") return kArabic;
  if (languageCode == "ja") return kJapanese;
  if (languageCode == "pt") return kPortuguese;
  if (languageCode == "ko") return kKorean;
  if (languageCode == "ru") return kRussian;
  // Covers "en", which has no check of its own, along with the empty string and every code that is
  // not listed. The method therefore has no failure result: a caller cannot tell an unsupported
  // language from a request for English, and must check beforehand if that matters.
  return kEnglish;
}

// Returns the help text for the code with both times filled in, in the language of the object it
// is called on. The arguments are QStrings, so the caller formats the times, including time zone
// and 12 or 24 hour style. Both parameters have the same type, so swapping them compiles and
// yields a sentence that expires before it was sent.
QString DevicePairingConsumeCopy::otpHelp(const QString& sent, const QString& expires) const {
  return withTimes(codeHelpTemplate, sent, expires);
}

// Same mechanism as otpHelp with a different pattern, and the same argument order. The two methods
// have identical signatures, so calling the wrong one is not caught by the compiler. The tables
// keep two such patterns because they say different things: one asks for the code from the email
// sent when the active device gave its authorization, the other announces that this device will
// ask for the code after that authorization and that a code requested on the active device is a
// different one.
QString DevicePairingConsumeCopy::completionCodeInstruction(const QString& sent, const QString& expires) const {
  // Both times have to appear in this pattern in every language, since withTimes skips a missing
  // placeholder silently and the user would never learn how long the code is valid.
  return withTimes(completionCodeTemplate, sent, expires);
}

// Joins label and time directly instead of using a placeholder, so the time comes last in every
// language and each label has to be worded to stand in front of it. With the label "Expires at"
// and the time "14:40" the result is "Expires at 14:40". A language that needed words after the
// time would require a pattern and withTimes instead.
QString DevicePairingConsumeCopy::expiresAt(const QString& time) const {
  // The separating space is added here, so the labels in the tables carry none at their end; a
  // label with its own trailing space would produce two. An empty time is not treated specially
  // and leaves the label followed by a single space.
  return fromUtf8(expiresAtLabel) + QLatin1Char(' ') + time;
}

}  // namespace zelvane
