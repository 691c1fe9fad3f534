/*
 * Supplies the user-visible texts for authorizing a new device, in eleven languages, and fills the
 * time into two of them. fromLanguage picks one of the constant text sets, and emailSent or
 * emailResumed, called on that set, pass its template through replaceAll. The sets are
 * compile-time constants, so lookups share them without copying and nothing here changes at run
 * time. Only {time} is filled in here; newDeviceCodeTemplate and requestingDeviceCodeTemplate keep
 * their {recipient}, {sent} and {expires} marks when read from a set. Placeholder names are plain
 * text inside the translations and must stay untranslated.
 */
#include "app/records/devices/device_pairing_copy.h"

namespace zelvane {
namespace {

// Every language has all texts; the designated initializers keep each set in
// the record's member order, so a missing or misplaced text fails to compile.
constexpr DevicePairingCopy kEnglish = {
    .title = "Add device",
    .requestSectionTitle = "Authorize the new device",
    .requestIntro =
        "Paste the request shown on the new device. After you enter your Zelvane password and complete account "
        "verification, this device signs one authorization, valid only for that request.",
    .requestFieldLabel = "New device request",
    .requestFieldHint = "Paste the request here",
    .requestPublicDataNote =
        "The request contains only public data to authorize this device. It contains no email, token, password, or "
        "private material.",
    .authorizeButton = "Authorize device",
    .confirmDeviceMessage = "Confirm the new Zelvane device",
    .invalidRequest = "The device request is not valid.",
    .expiredRequest = "The device request has expired.",
    .sessionRequired = "An active Zelvane session is required on this device.",
    .passwordRequired = "Your Zelvane password is required to authorize the device.",
    .verificationRequired = "Complete the account verification and try again.",
    .authorizationFailed = "The device could not be authorized. Try again.",
    .authorizationPending =
        "An authorization request is already pending. Complete that request or wait until it expires.",
    .pendingMismatch =
        "This request does not match the pending authorization. Complete the original request if it is still valid, or "
        "wait until it expires and generate a new request.",
    .alreadyRegistered = "This device is already registered. Resume access from its original installation.",
    .authorizationChanged =
        "The authorization changed and cannot be reused. Resume the process on the authorizing device.",
    .requestNoLongerValid =
        "This request is no longer valid. On the new device, select “Generate a new request”, then import the new "
        "request here and authorize it again: if an email code is needed, Zelvane will send a new one.",
    .resultTitle = "Authorization ready",
    .resultIntro =
        "Scan this QR from the new device or copy the authorization. It is valid only for the request you just "
        "imported.",
    .authorizationFieldLabel = "Authorization from the active device",
    .copyAuthorizationButton = "Copy authorization",
    .authorizationCreated = "An authorization was created for this request.",
    .expiresAtLabel = "Expires at",
    .newDeviceCodeTemplate =
        "Email code for the new device ({recipient}): Zelvane sent it to your account at {sent}. Enter it on the new "
        "device, not on this one. Valid until {expires}.",
    .requestingDeviceCodeTemplate =
        "The device that showed this request will ask for the email code Zelvane sent at {sent}. Enter that code "
        "there, not on this device. Valid until {expires}.",
    .recipientAndroid = "Android",
    .recipientIos = "iPhone or iPad",
    .recipientComputer = "computer",
    .recipientWindowsComputer = "Windows computer",
    .recipientMac = "Mac",
    .recipientBrowser = "browser",
    .recipientOtherDevice = "other device",
    .passwordLabel = "Zelvane password",
    .passwordEmpty = "Enter your Zelvane password to continue.",
    .passwordInvalid = "The password is not valid. Check it and try again.",
    .emailCodeExpired =
        "The email code has expired. Enter the password again: if a code is needed, Zelvane will send a new one.",
    .verifyButton = "Verify",
    .emailSentTemplate =
        "Zelvane emailed a 6-digit code to your account address. Enter it on the new device before {time}.",
    .emailResumedTemplate =
        "No new email was sent: this request was already authorized. Use the 6-digit code from the earlier Zelvane "
        "email; it stays valid until {time}.",
};

// The sentences supply the article before a time, as in "alle {sent}" and "entro le {time}", so
// the inserted value has to be a bare clock time: 14:30 gives "entro le 14:30.". A value with a
// date or its own preposition would read wrongly. Long texts are adjacent literals that the
// compiler joins with nothing in between, so the space at the end of a piece is part of the
// sentence; in emailSentTemplate the space between "le" and {time} sits at the end of one piece
// and the placeholder opens the next.
constexpr DevicePairingCopy kItalian = {
    .title = "Aggiungi dispositivo",
    .requestSectionTitle = "Autorizza il nuovo dispositivo",
    .requestIntro =
        "Incolla la richiesta mostrata sul nuovo dispositivo. Dopo aver inserito la tua password Zelvane e verificato "
        "l’account, questo dispositivo firma un’unica autorizzazione, valida solo per quella richiesta.",
    .requestFieldLabel = "Richiesta del nuovo dispositivo",
    .requestFieldHint = "Incolla qui la richiesta",
    .requestPublicDataNote =
        "La richiesta contiene solo dati pubblici per autorizzare questo dispositivo. Non contiene email, token, "
        "password o materiale privato.",
    .authorizeButton = "Autorizza dispositivo",
    .confirmDeviceMessage = "Conferma il nuovo dispositivo Zelvane",
    .invalidRequest = "La richiesta del dispositivo non è valida.",
    .expiredRequest = "La richiesta del dispositivo è scaduta.",
    .sessionRequired = "Serve una sessione Zelvane attiva su questo dispositivo.",
    .passwordRequired = "Serve la tua password Zelvane per autorizzare il dispositivo.",
    .verificationRequired = "Completa la verifica dell’account e riprova.",
    .authorizationFailed = "Impossibile autorizzare il dispositivo. Riprova.",
    .authorizationPending =
        "È già in corso una richiesta di autorizzazione. Completa quella richiesta oppure attendi che scada.",
    .pendingMismatch =
        "Questa richiesta non corrisponde all’autorizzazione in corso. Completa la richiesta originale, se ancora "
        "valida, oppure attendi che scada e genera una nuova richiesta.",
    .alreadyRegistered = "Il dispositivo risulta già associato. Riprendi l’accesso dalla sua installazione originale.",
    .authorizationChanged =
        "L’autorizzazione è cambiata e non può essere riutilizzata. Riprendi la procedura dal dispositivo che "
        "autorizza.",
    .requestNoLongerValid =
        "La richiesta non è più valida. Sul nuovo dispositivo, premi “Genera una nuova richiesta”, poi importa qui la "
        "nuova richiesta e autorizzala di nuovo: se serve un codice email, Zelvane ne invierà uno nuovo.",
    .resultTitle = "Autorizzazione pronta",
    .resultIntro =
        "Scansiona questo QR dal nuovo dispositivo oppure copia l’autorizzazione. È valida solo per la richiesta "
        "appena importata.",
    .authorizationFieldLabel = "Autorizzazione dal dispositivo attivo",
    .copyAuthorizationButton = "Copia autorizzazione",
    .authorizationCreated = "Autorizzazione creata per questa richiesta.",
    .expiresAtLabel = "Scade alle",
    .newDeviceCodeTemplate =
        "Codice email per il nuovo dispositivo ({recipient}): Zelvane l’ha inviato all’email del tuo account alle "
        "{sent}. Inseriscilo sul nuovo dispositivo, non su questo. Valido fino alle {expires}.",
    .requestingDeviceCodeTemplate =
        "Il dispositivo che ha mostrato questa richiesta chiederà il codice email inviato da Zelvane alle {sent}. "
        "Inseriscilo lì, non su questo dispositivo. Valido fino alle {expires}.",
    .recipientAndroid = "Android",
    .recipientIos = "iPhone o iPad",
    .recipientComputer = "computer",
    .recipientWindowsComputer = "computer Windows",
    .recipientMac = "Mac",
    .recipientBrowser = "browser",
    .recipientOtherDevice = "altro dispositivo",
    .passwordLabel = "Password Zelvane",
    .passwordEmpty = "Inserisci la password Zelvane per continuare.",
    .passwordInvalid = "Password non valida. Controlla e riprova.",
    .emailCodeExpired =
        "Il codice email è scaduto. Inserisci di nuovo la password: se serve un codice, Zelvane ne invierà uno nuovo.",
    .verifyButton = "Verifica",
    .emailSentTemplate =
        "Zelvane ha inviato un codice di 6 cifre all’email del tuo account. Inseriscilo sul nuovo dispositivo entro le "
        "{time}.",
    .emailResumedTemplate =
        "Nessuna nuova email inviata: questa richiesta era già autorizzata. Usa il codice di 6 cifre della email "
        "Zelvane precedente; resta valido fino alle {time}.",
};

// Addresses the user formally and puts a space before colons and semicolons and inside the « »
// quotes, as French typography expects; those spaces are intended. Times follow "à", "avant" or
// "jusqu’à" with no article. requestPublicDataNote makes a factual promise about the request: no
// email, token, password or private data. It holds for what DevicePairingCandidateRequest::toJson
// writes by name, namely identifiers, a public key, client type and system, an expiry and
// enrollment data. A new member in that JSON means checking this note again in each language.
constexpr DevicePairingCopy kFrench = {
    .title = "Ajouter un appareil",
    .requestSectionTitle = "Autoriser le nouvel appareil",
    .requestIntro =
        "Collez la demande affichée sur le nouvel appareil. Après la saisie de votre mot de passe Zelvane et la "
        "vérification de votre compte, cet appareil signe une autorisation unique, valable uniquement pour cette "
        "demande.",
    .requestFieldLabel = "Demande du nouvel appareil",
    .requestFieldHint = "Collez la demande ici",
    .requestPublicDataNote =
        "La demande ne contient que des données publiques permettant d’autoriser cet appareil. Elle ne contient ni "
        "e-mail, ni jeton, ni mot de passe, ni donnée privée.",
    .authorizeButton = "Autoriser l’appareil",
    .confirmDeviceMessage = "Confirmez le nouvel appareil Zelvane",
    .invalidRequest = "La demande de l’appareil n’est pas valide.",
    .expiredRequest = "La demande de l’appareil a expiré.",
    .sessionRequired = "Une session Zelvane active est requise sur cet appareil.",
    .passwordRequired = "Votre mot de passe Zelvane est requis pour autoriser l’appareil.",
    .verificationRequired = "Terminez la vérification du compte, puis réessayez.",
    .authorizationFailed = "Impossible d’autoriser l’appareil. Réessayez.",
    .authorizationPending =
        "Une demande d’autorisation est déjà en cours. Terminez cette demande ou attendez qu’elle expire.",
    .pendingMismatch =
        "Cette demande ne correspond pas à l’autorisation en cours. Terminez la demande d’origine si elle est encore "
        "valable, ou attendez qu’elle expire et générez une nouvelle demande.",
    .alreadyRegistered = "Cet appareil est déjà enregistré. Reprenez l’accès depuis son installation d’origine.",
    .authorizationChanged =
        "L’autorisation a changé et ne peut pas être réutilisée. Reprenez la procédure sur l’appareil qui autorise.",
    .requestNoLongerValid =
        "Cette demande n’est plus valable. Sur le nouvel appareil, sélectionnez « Générer une nouvelle demande », puis "
        "importez ici la nouvelle demande et autorisez-la de nouveau : si un code par e-mail est nécessaire, Zelvane "
        "en enverra un nouveau.",
    .resultTitle = "Autorisation prête",
    .resultIntro =
        "Scannez ce QR code depuis le nouvel appareil ou copiez l’autorisation. Elle n’est valable que pour la demande "
        "que vous venez d’importer.",
    .authorizationFieldLabel = "Autorisation de l’appareil actif",
    .copyAuthorizationButton = "Copier l’autorisation",
    .authorizationCreated = "Une autorisation a été créée pour cette demande.",
    .expiresAtLabel = "Expire à",
    .newDeviceCodeTemplate =
        "Code reçu par e-mail pour le nouvel appareil ({recipient}) : Zelvane l’a envoyé à l’adresse e-mail de votre "
        "compte à {sent}. Saisissez-le sur le nouvel appareil, pas sur celui-ci. Valable jusqu’à {expires}.",
    .requestingDeviceCodeTemplate =
        "L’appareil qui a affiché cette demande demandera le code reçu par e-mail que Zelvane a envoyé à {sent}. "
        "Saisissez ce code là-bas, pas sur cet appareil. Valable jusqu’à {expires}.",
    .recipientAndroid = "Android",
    .recipientIos = "iPhone ou iPad",
    .recipientComputer = "ordinateur",
    .recipientWindowsComputer = "ordinateur Windows",
    .recipientMac = "Mac",
    .recipientBrowser = "navigateur",
    .recipientOtherDevice = "autre appareil",
    .passwordLabel = "Mot de passe Zelvane",
    .passwordEmpty = "Saisissez votre mot de passe Zelvane pour continuer.",
    .passwordInvalid = "Le mot de passe n’est pas valide. Vérifiez-le et réessayez.",
    .emailCodeExpired =
        "Le code reçu par e-mail a expiré. Saisissez de nouveau le mot de passe : si un code est nécessaire, Zelvane "
        "en enverra un nouveau.",
    .verifyButton = "Vérifier",
    .emailSentTemplate =
        "Zelvane a envoyé un code à 6 chiffres à l’adresse e-mail de votre compte. Saisissez-le sur le nouvel appareil "
        "avant {time}.",
    .emailResumedTemplate =
        "Aucun nouvel e-mail n’a été envoyé. Cette demande était déjà autorisée. Utilisez le code à 6 chiffres de "
        "l’e-mail Zelvane précédent ; il reste valable jusqu’à {time}.",
};

// The verb "eingeben" splits, so emailSentTemplate goes on after its placeholder: 14:30 gives "bis
// 14:30 auf dem neuen Gerät ein." A caller cannot get this sentence by appending the time to a
// prefix, which is why the templates carry a mark at the place of the value. The quoted button
// name opens with a low mark and closes with “, the character that opens a quotation in the
// English set; that is correct German and should not be swapped. Recipient names stand in
// parentheses, so they need no case ending to agree with the sentence.
constexpr DevicePairingCopy kGerman = {
    .title = "Gerät hinzufügen",
    .requestSectionTitle = "Neues Gerät autorisieren",
    .requestIntro =
        "Fügen Sie die Anfrage ein, die auf dem neuen Gerät angezeigt wird. Nachdem Sie Ihr Zelvane-Passwort "
        "eingegeben und die Kontoverifizierung abgeschlossen haben, signiert dieses Gerät eine einzige Autorisierung, "
        "die nur für diese Anfrage gilt.",
    .requestFieldLabel = "Anfrage des neuen Geräts",
    .requestFieldHint = "Anfrage hier einfügen",
    .requestPublicDataNote =
        "Die Anfrage enthält nur öffentliche Daten, um dieses Gerät zu autorisieren. Sie enthält keine E-Mail-Adresse, "
        "kein Token, kein Passwort und keine privaten Daten.",
    .authorizeButton = "Gerät autorisieren",
    .confirmDeviceMessage = "Bestätigen Sie das neue Zelvane-Gerät",
    .invalidRequest = "Die Geräteanfrage ist ungültig.",
    .expiredRequest = "Die Geräteanfrage ist abgelaufen.",
    .sessionRequired = "Auf diesem Gerät ist eine aktive Zelvane-Sitzung erforderlich.",
    .passwordRequired = "Zum Autorisieren des Geräts ist Ihr Zelvane-Passwort erforderlich.",
    .verificationRequired = "Schließen Sie die Kontoverifizierung ab und versuchen Sie es erneut.",
    .authorizationFailed = "Das Gerät konnte nicht autorisiert werden. Versuchen Sie es erneut.",
    .authorizationPending =
        "Es ist bereits eine Autorisierungsanfrage offen. Schließen Sie diese Anfrage ab oder warten Sie, bis sie "
        "abläuft.",
    .pendingMismatch =
        "Diese Anfrage passt nicht zur offenen Autorisierung. Schließen Sie die ursprüngliche Anfrage ab, wenn sie "
        "noch gültig ist, oder warten Sie, bis sie abläuft, und erstellen Sie eine neue Anfrage.",
    .alreadyRegistered =
        "Dieses Gerät ist bereits registriert. Setzen Sie den Zugriff über seine ursprüngliche Installation fort.",
    .authorizationChanged =
        "Die Autorisierung hat sich geändert und kann nicht wiederverwendet werden. Setzen Sie den Vorgang auf dem "
        "autorisierenden Gerät fort.",
    .requestNoLongerValid =
        "Diese Anfrage ist nicht mehr gültig. Wählen Sie auf dem neuen Gerät „Neue Anfrage erstellen“, importieren Sie "
        "dann die neue Anfrage hier und autorisieren Sie sie erneut: Falls ein E-Mail-Code nötig ist, sendet Zelvane "
        "einen neuen.",
    .resultTitle = "Autorisierung bereit",
    .resultIntro =
        "Scannen Sie diesen QR-Code mit dem neuen Gerät oder kopieren Sie die Autorisierung. Sie gilt nur für die "
        "Anfrage, die Sie gerade importiert haben.",
    .authorizationFieldLabel = "Autorisierung vom aktiven Gerät",
    .copyAuthorizationButton = "Autorisierung kopieren",
    .authorizationCreated = "Für diese Anfrage wurde eine Autorisierung erstellt.",
    .expiresAtLabel = "Läuft ab um",
    .newDeviceCodeTemplate =
        "E-Mail-Code für das neue Gerät ({recipient}): Zelvane hat ihn um {sent} an die E-Mail-Adresse Ihres Kontos "
        "gesendet. Geben Sie ihn auf dem neuen Gerät ein, nicht auf diesem. Gültig bis {expires}.",
    .requestingDeviceCodeTemplate =
        "Das Gerät, das diese Anfrage angezeigt hat, fragt nach dem E-Mail-Code, den Zelvane um {sent} gesendet hat. "
        "Geben Sie diesen Code dort ein, nicht auf diesem Gerät. Gültig bis {expires}.",
    .recipientAndroid = "Android",
    .recipientIos = "iPhone oder iPad",
    .recipientComputer = "Computer",
    .recipientWindowsComputer = "Windows-Computer",
    .recipientMac = "Mac",
    .recipientBrowser = "Browser",
    .recipientOtherDevice = "anderes Gerät",
    .passwordLabel = "Zelvane-Passwort",
    .passwordEmpty = "Geben Sie Ihr Zelvane-Passwort ein, um fortzufahren.",
    .passwordInvalid = "Das Passwort ist ungültig. Prüfen Sie es und versuchen Sie es erneut.",
    .emailCodeExpired =
        "Der E-Mail-Code ist abgelaufen. Geben Sie das Passwort erneut ein: Falls ein Code nötig ist, sendet Zelvane "
        "einen neuen.",
    .verifyButton = "Überprüfen",
    .emailSentTemplate =
        "Zelvane hat einen 6-stelligen Code an die E-Mail-Adresse Ihres Kontos gesendet. Geben Sie ihn bis {time} auf "
        "dem neuen Gerät ein.",
    .emailResumedTemplate =
        "Es wurde keine neue E-Mail gesendet. Diese Anfrage wurde bereits autorisiert. Verwenden Sie den 6-stelligen "
        "Code aus der früheren Zelvane-E-Mail; er bleibt bis {time} gültig.",
};

// Speaks to the user informally and uses the vocabulary of Spain, such as "ordenador". Times come
// after "a las", "hasta las" or "antes de las", so a bare clock time fits: 14:30 gives "antes de
// las 14:30.". The length of the email code is written into the prose as a 6, here and in the
// other sets, in both emailSentTemplate and emailResumedTemplate. No placeholder carries it, so
// another code length would mean editing two texts in each of the eleven languages.
constexpr DevicePairingCopy kSpanish = {
    .title = "Añadir dispositivo",
    .requestSectionTitle = "Autorizar el nuevo dispositivo",
    .requestIntro =
        "Pega la solicitud que aparece en el nuevo dispositivo. Después de introducir tu contraseña de Zelvane y "
        "completar la verificación de la cuenta, este dispositivo firma una única autorización, válida solo para esa "
        "solicitud.",
    .requestFieldLabel = "Solicitud del nuevo dispositivo",
    .requestFieldHint = "Pega aquí la solicitud",
    .requestPublicDataNote =
        "La solicitud solo contiene datos públicos para autorizar este dispositivo. No contiene correo, token, "
        "contraseña ni material privado.",
    .authorizeButton = "Autorizar dispositivo",
    .confirmDeviceMessage = "Confirma el nuevo dispositivo de Zelvane",
    .invalidRequest = "La solicitud del dispositivo no es válida.",
    .expiredRequest = "La solicitud del dispositivo ha caducado.",
    .sessionRequired = "Se necesita una sesión activa de Zelvane en este dispositivo.",
    .passwordRequired = "Se necesita tu contraseña de Zelvane para autorizar el dispositivo.",
    .verificationRequired = "Completa la verificación de la cuenta y vuelve a intentarlo.",
    .authorizationFailed = "No se ha podido autorizar el dispositivo. Vuelve a intentarlo.",
    .authorizationPending =
        "Ya hay una solicitud de autorización pendiente. Completa esa solicitud o espera a que caduque.",
    .pendingMismatch =
        "Esta solicitud no coincide con la autorización pendiente. Completa la solicitud original si sigue siendo "
        "válida, o espera a que caduque y genera una nueva solicitud.",
    .alreadyRegistered = "Este dispositivo ya está registrado. Reanuda el acceso desde su instalación original.",
    .authorizationChanged =
        "La autorización ha cambiado y no se puede reutilizar. Reanuda el proceso en el dispositivo que autoriza.",
    .requestNoLongerValid =
        "Esta solicitud ya no es válida. En el nuevo dispositivo, selecciona «Generar una nueva solicitud», luego "
        "importa aquí la nueva solicitud y vuelve a autorizarla: si se necesita un código por correo, Zelvane enviará "
        "uno nuevo.",
    .resultTitle = "Autorización lista",
    .resultIntro =
        "Escanea este QR desde el nuevo dispositivo o copia la autorización. Solo es válida para la solicitud que "
        "acabas de importar.",
    .authorizationFieldLabel = "Autorización del dispositivo activo",
    .copyAuthorizationButton = "Copiar autorización",
    .authorizationCreated = "Se ha creado una autorización para esta solicitud.",
    .expiresAtLabel = "Caduca a las",
    .newDeviceCodeTemplate =
        "Código por correo para el nuevo dispositivo ({recipient}): Zelvane lo ha enviado al correo de tu cuenta a las "
        "{sent}. Introdúcelo en el nuevo dispositivo, no en este. Válido hasta las {expires}.",
    .requestingDeviceCodeTemplate =
        "El dispositivo que mostró esta solicitud pedirá el código del correo que Zelvane envió a las {sent}. "
        "Introduce ese código allí, no en este dispositivo. Válido hasta las {expires}.",
    .recipientAndroid = "Android",
    .recipientIos = "iPhone o iPad",
    .recipientComputer = "ordenador",
    .recipientWindowsComputer = "ordenador con Windows",
    .recipientMac = "Mac",
    .recipientBrowser = "navegador",
    .recipientOtherDevice = "otro dispositivo",
    .passwordLabel = "Contraseña de Zelvane",
    .passwordEmpty = "Introduce tu contraseña de Zelvane para continuar.",
    .passwordInvalid = "La contraseña no es válida. Revísala y vuelve a intentarlo.",
    .emailCodeExpired =
        "El código del correo ha caducado. Vuelve a introducir la contraseña: si se necesita un código, Zelvane "
        "enviará uno nuevo.",
    .verifyButton = "Verificar",
    .emailSentTemplate =
        "Zelvane ha enviado un código de 6 dígitos al correo de tu cuenta. Introdúcelo en el nuevo dispositivo antes "
        "de las {time}.",
    .emailResumedTemplate =
        "No se ha enviado ningún correo nuevo. Esta solicitud ya estaba autorizada. Usa el código de 6 dígitos del "
        "correo anterior de Zelvane; sigue siendo válido hasta las {time}.",
};

// Written in simplified characters. Chinese puts no spaces between words, but these texts keep one
// around Latin names, digits and placeholders, and where a literal is split at such a point the
// space stays at the end of the first piece. In emailSentTemplate the time stands before the word
// for "before", so text follows the placeholder: 14:30 gives "请在 14:30 前在新设备上输入。". Dropping the
// character 前 while editing would turn a deadline into a moment at which to enter the code.
constexpr DevicePairingCopy kChinese = {
    .title = "添加设备",
    .requestSectionTitle = "授权新设备",
    .requestIntro = "粘贴新设备上显示的请求。输入 Zelvane 密码并完成账户验证后，此设备将签署一份仅对该请求有效的授权。",
    .requestFieldLabel = "新设备请求",
    .requestFieldHint = "在此粘贴请求",
    .requestPublicDataNote = "该请求仅包含用于授权此设备的公开数据，不包含电子邮件、令牌、密码或任何私密内容。",
    .authorizeButton = "授权设备",
    .confirmDeviceMessage = "确认新的 Zelvane 设备",
    .invalidRequest = "设备请求无效。",
    .expiredRequest = "设备请求已过期。",
    .sessionRequired = "此设备上需要有效的 Zelvane 会话。",
    .passwordRequired = "需要输入 Zelvane 密码才能授权该设备。",
    .verificationRequired = "请完成账户验证后重试。",
    .authorizationFailed = "无法授权该设备。请重试。",
    .authorizationPending = "已有一个待处理的授权请求。请完成该请求，或等待其过期。",
    .pendingMismatch =
        "此请求与待处理的授权不匹配。如果原请求仍然有效，请完成原请求；否则请等待其过期，然后生成新的请求。",
    .alreadyRegistered = "此设备已注册。请从其原始安装继续访问。",
    .authorizationChanged = "授权已更改，无法重复使用。请在授权设备上继续此流程。",
    .requestNoLongerValid =
        "此请求已失效。请在新设备上选择“生成新请求”，然后在此导入新请求并重新授权：如果需要电子邮件代码，Zelvane "
        "会发送新的代码。",
    .resultTitle = "授权已就绪",
    .resultIntro = "请用新设备扫描此二维码，或复制授权。该授权仅对刚刚导入的请求有效。",
    .authorizationFieldLabel = "来自活动设备的授权",
    .copyAuthorizationButton = "复制授权",
    .authorizationCreated = "已为此请求创建授权。",
    .expiresAtLabel = "过期时间",
    .newDeviceCodeTemplate =
        "新设备 ({recipient}) 的电子邮件代码：Zelvane 已于 {sent} "
        "发送到账户的电子邮件地址。请在新设备上输入，不要在此设备上输入。有效期至 {expires}。",
    .requestingDeviceCodeTemplate =
        "显示此请求的设备会要求输入 Zelvane 于 {sent} "
        "发送的电子邮件代码。请在那台设备上输入该代码，不要在此设备上输入。有效期至 {expires}。",
    .recipientAndroid = "Android",
    .recipientIos = "iPhone 或 iPad",
    .recipientComputer = "电脑",
    .recipientWindowsComputer = "Windows 电脑",
    .recipientMac = "Mac",
    .recipientBrowser = "浏览器",
    .recipientOtherDevice = "其他设备",
    .passwordLabel = "Zelvane 密码",
    .passwordEmpty = "请输入 Zelvane 密码以继续。",
    .passwordInvalid = "密码无效。请检查后重试。",
    .emailCodeExpired = "电子邮件代码已过期。请重新输入密码：如果需要代码，Zelvane 会发送新的代码。",
    .verifyButton = "验证",
    .emailSentTemplate = "Zelvane 已向账户的电子邮件地址发送 6 位代码。请在 {time} 前在新设备上输入。",
    .emailResumedTemplate =
        "未发送新的电子邮件。此请求已获授权。请使用 Zelvane 之前发送的电子邮件中的 6 位代码；该代码有效期至 {time}。",
};

// Arabic runs right to left, but the bytes are stored in reading order, and replaceAll works on
// that stored order. An editor may show a placeholder or a Latin name on an unexpected side of its
// neighbours, so judge an edit by the stored order, not by the picture. The « » quotes are
// mirrored on display: the opening one is still stored first. Times follow the word "الساعة",
// meaning the hour, so the value should be a clock time alone. The verbs treat Zelvane as
// feminine, and a different subject would need them changed.
constexpr DevicePairingCopy kArabic = {
    .title = "إضافة جهاز",
    .requestSectionTitle = "تفويض الجهاز الجديد",
    .requestIntro =
        "الصق الطلب المعروض على الجهاز الجديد. بعد إدخال كلمة مرور Zelvane وإكمال التحقق من الحساب، يوقّع هذا الجهاز "
        "تفويضًا واحدًا صالحًا لهذا الطلب فقط.",
    .requestFieldLabel = "طلب الجهاز الجديد",
    .requestFieldHint = "الصق الطلب هنا",
    .requestPublicDataNote =
        "يحتوي الطلب على بيانات عامة فقط لتفويض هذا الجهاز، ولا يحتوي على بريد إلكتروني أو رمز مميز أو كلمة مرور أو أي "
        "بيانات خاصة.",
    .authorizeButton = "تفويض الجهاز",
    .confirmDeviceMessage = "أكّد جهاز Zelvane الجديد",
    .invalidRequest = "طلب الجهاز غير صالح.",
    .expiredRequest = "انتهت صلاحية طلب الجهاز.",
    .sessionRequired = "يلزم وجود جلسة Zelvane نشطة على هذا الجهاز.",
    .passwordRequired = "كلمة مرور Zelvane مطلوبة لتفويض الجهاز.",
    .verificationRequired = "أكمل التحقق من الحساب ثم حاول مرة أخرى.",
    .authorizationFailed = "تعذّر تفويض الجهاز. حاول مرة أخرى.",
    .authorizationPending = "يوجد طلب تفويض قيد الانتظار بالفعل. أكمل ذلك الطلب أو انتظر حتى تنتهي صلاحيته.",
    .pendingMismatch =
        "لا يتطابق هذا الطلب مع التفويض قيد الانتظار. أكمل الطلب الأصلي إذا كان لا يزال صالحًا، أو انتظر حتى تنتهي "
        "صلاحيته ثم أنشئ طلبًا جديدًا.",
    .alreadyRegistered = "هذا الجهاز مسجّل بالفعل. استأنف الوصول من تثبيته الأصلي.",
    .authorizationChanged = "تغيّر التفويض ولا يمكن إعادة استخدامه. استأنف العملية على الجهاز الذي يمنح التفويض.",
    .requestNoLongerValid =
        "لم يعد هذا الطلب صالحًا. على الجهاز الجديد، اختر «إنشاء طلب جديد»، ثم استورد الطلب الجديد هنا وفوّضه مرة أخرى: "
        "إذا لزم رمز بريد إلكتروني، فسترسل Zelvane رمزًا جديدًا.",
    .resultTitle = "التفويض جاهز",
    .resultIntro = "امسح رمز QR هذا من الجهاز الجديد أو انسخ التفويض. وهو صالح فقط للطلب الذي استوردته للتو.",
    .authorizationFieldLabel = "التفويض من الجهاز النشط",
    .copyAuthorizationButton = "نسخ التفويض",
    .authorizationCreated = "تم إنشاء تفويض لهذا الطلب.",
    .expiresAtLabel = "تنتهي الصلاحية في",
    .newDeviceCodeTemplate =
        "رمز البريد الإلكتروني للجهاز الجديد ({recipient}): أرسلته Zelvane إلى البريد الإلكتروني لحسابك في الساعة "
        "{sent}. أدخله على الجهاز الجديد وليس على هذا الجهاز. صالح حتى الساعة {expires}.",
    .requestingDeviceCodeTemplate =
        "سيطلب الجهاز الذي عرض هذا الطلب رمز البريد الإلكتروني الذي أرسلته Zelvane في الساعة {sent}. أدخل ذلك الرمز "
        "هناك وليس على هذا الجهاز. صالح حتى الساعة {expires}.",
    .recipientAndroid = "Android",
    .recipientIos = "iPhone أو iPad",
    .recipientComputer = "كمبيوتر",
    .recipientWindowsComputer = "كمبيوتر Windows",
    .recipientMac = "Mac",
    .recipientBrowser = "المتصفح",
    .recipientOtherDevice = "جهاز آخر",
    .passwordLabel = "كلمة مرور Zelvane",
    .passwordEmpty = "أدخل كلمة مرور Zelvane للمتابعة.",
    .passwordInvalid = "كلمة المرور غير صالحة. تحقق منها وحاول مرة أخرى.",
    .emailCodeExpired =
        "انتهت صلاحية رمز البريد الإلكتروني. أدخل كلمة المرور مرة أخرى: إذا لزم رمز، فسترسل Zelvane رمزًا جديدًا.",
    .verifyButton = "تحقق",
    .emailSentTemplate =
        "أرسلت Zelvane رمزًا من 6 أرقام إلى عنوان البريد الإلكتروني لحسابك. أدخله على الجهاز الجديد قبل الساعة {time}.",
    .emailResumedTemplate =
        "لم يتم إرسال بريد إلكتروني جديد. تم تفويض هذا الطلب بالفعل. استخدم الرمز المكوّن من 6 أرقام من بريد Zelvane "
        "الإلكتروني السابق؛ وهو صالح حتى الساعة {time}.",
};

// Literals are cut here at a fixed width, even inside words, because Japanese offers few spaces to
// break at. One cut goes through a placeholder: in requestingDeviceCodeTemplate a piece ends with
// "{" and the next begins with "expires}". Joining the literals makes it a whole {expires} again,
// but a text search of the source for that mark misses it, so renaming the placeholder needs care
// here. Adding a space or other character at either edge of that cut would break the mark and
// leave it visible to the user.
constexpr DevicePairingCopy kJapanese = {
    .title = "デバイスを追加",
    .requestSectionTitle = "新しいデバイスを承認",
    .requestIntro =
        "新しいデバイスに表示されたリクエストを貼り付けてください。Zelvane "
        "のパスワードを入力してアカウントの確認を完了すると、このデバイスはそのリクエストにのみ有効な承認に1回だけ署名"
        "します。",
    .requestFieldLabel = "新しいデバイスのリクエスト",
    .requestFieldHint = "ここにリクエストを貼り付け",
    .requestPublicDataNote =
        "このリクエストには、このデバイスを承認するための公開データのみが含まれています。メールアドレス、トークン、パス"
        "ワード、秘密情報は含まれていません。",
    .authorizeButton = "デバイスを承認",
    .confirmDeviceMessage = "新しい Zelvane デバイスを確認",
    .invalidRequest = "デバイスのリクエストが無効です。",
    .expiredRequest = "デバイスのリクエストの有効期限が切れています。",
    .sessionRequired = "このデバイスで有効な Zelvane セッションが必要です。",
    .passwordRequired = "デバイスを承認するには Zelvane のパスワードが必要です。",
    .verificationRequired = "アカウントの確認を完了してから、もう一度お試しください。",
    .authorizationFailed = "デバイスを承認できませんでした。もう一度お試しください。",
    .authorizationPending =
        "承認リクエストはすでに保留中です。そのリクエストを完了するか、有効期限が切れるまでお待ちください。",
    .pendingMismatch =
        "このリクエストは保留中の承認と一致しません。元のリクエストがまだ有効な場合はそれを完了するか、有効期限が切れる"
        "まで待ってから新しいリクエストを生成してください。",
    .alreadyRegistered = "このデバイスはすでに登録されています。元のインストールからアクセスを再開してください。",
    .authorizationChanged = "承認が変更されたため、再利用できません。承認する側のデバイスで手続きを再開してください。",
    .requestNoLongerValid =
        "このリクエストは無効になりました。新しいデバイスで「新しいリクエストを生成」を選択し、新しいリクエストをここに"
        "インポートしてもう一度承認してください。メールコードが必要な場合は、Zelvane が新しいコードを送信します。",
    .resultTitle = "承認の準備ができました",
    .resultIntro =
        "新しいデバイスでこの QR "
        "コードをスキャンするか、承認をコピーしてください。この承認は、インポートしたばかりのリクエストにのみ有効です"
        "。",
    .authorizationFieldLabel = "アクティブなデバイスからの承認",
    .copyAuthorizationButton = "承認をコピー",
    .authorizationCreated = "このリクエストの承認が作成されました。",
    .expiresAtLabel = "有効期限",
    .newDeviceCodeTemplate =
        "新しいデバイス ({recipient}) 用のメールコード: Zelvane が {sent} "
        "にアカウントのメールアドレスへ送信しました。このデバイスではなく、新しいデバイスに入力してください。{expires} "
        "まで有効です。",
    .requestingDeviceCodeTemplate =
        "このリクエストを表示したデバイスが、Zelvane が {sent} "
        "に送信したメールコードの入力を求めます。そのコードは、このデバイスではなく、そのデバイスに入力してください。{"
        "expires} まで有効です。",
    .recipientAndroid = "Android",
    .recipientIos = "iPhone または iPad",
    .recipientComputer = "パソコン",
    .recipientWindowsComputer = "Windows パソコン",
    .recipientMac = "Mac",
    .recipientBrowser = "ブラウザ",
    .recipientOtherDevice = "別のデバイス",
    .passwordLabel = "Zelvane のパスワード",
    .passwordEmpty = "続行するには Zelvane のパスワードを入力してください。",
    .passwordInvalid = "パスワードが正しくありません。確認してもう一度お試しください。",
    .emailCodeExpired =
        "メールコードの有効期限が切れました。パスワードをもう一度入力してください。コードが必要な場合は、Zelvane "
        "が新しいコードを送信します。",
    .verifyButton = "確認",
    .emailSentTemplate =
        "Zelvane が6桁のコードをアカウントのメールアドレスに送信しました。{time} "
        "までに新しいデバイスで入力してください。",
    .emailResumedTemplate =
        "新しいメールは送信されていません。このリクエストはすでに承認済みです。以前の Zelvane "
        "のメールに記載された6桁のコードを使用してください。コードは {time} まで有効です。",
};

// Uses Brazilian wording, with "você" for the user. The preposition before a time varies: "às
// {sent}" and "antes das {time}" contain the article, while "até {expires}" and "até {time}" do
// not. One bare clock time suits them all: 14:30 gives "antes das 14:30." from emailSentTemplate
// and "válido até 14:30." from emailResumedTemplate. The name Zelvane takes a masculine article,
// capitalized at the start of a sentence and lower case after a colon, so a replaced name would
// also need its articles checked.
constexpr DevicePairingCopy kPortuguese = {
    .title = "Adicionar dispositivo",
    .requestSectionTitle = "Autorizar o novo dispositivo",
    .requestIntro =
        "Cole a solicitação exibida no novo dispositivo. Depois que você digitar sua senha do Zelvane e concluir a "
        "verificação da conta, este dispositivo assina uma única autorização, válida somente para essa solicitação.",
    .requestFieldLabel = "Solicitação do novo dispositivo",
    .requestFieldHint = "Cole a solicitação aqui",
    .requestPublicDataNote =
        "A solicitação contém somente dados públicos para autorizar este dispositivo. Ela não contém e-mail, token, "
        "senha nem material privado.",
    .authorizeButton = "Autorizar dispositivo",
    .confirmDeviceMessage = "Confirme o novo dispositivo Zelvane",
    .invalidRequest = "A solicitação do dispositivo não é válida.",
    .expiredRequest = "A solicitação do dispositivo expirou.",
    .sessionRequired = "É necessária uma sessão ativa do Zelvane neste dispositivo.",
    .passwordRequired = "Sua senha do Zelvane é necessária para autorizar o dispositivo.",
    .verificationRequired = "Conclua a verificação da conta e tente novamente.",
    .authorizationFailed = "Não foi possível autorizar o dispositivo. Tente novamente.",
    .authorizationPending =
        "Já existe uma solicitação de autorização pendente. Conclua essa solicitação ou aguarde até que ela expire.",
    .pendingMismatch =
        "Esta solicitação não corresponde à autorização pendente. Conclua a solicitação original, se ainda for válida, "
        "ou aguarde até que ela expire e gere uma nova solicitação.",
    .alreadyRegistered = "Este dispositivo já está registrado. Retome o acesso pela instalação original dele.",
    .authorizationChanged =
        "A autorização mudou e não pode ser reutilizada. Retome o processo no dispositivo que autoriza.",
    .requestNoLongerValid =
        "Esta solicitação não é mais válida. No novo dispositivo, selecione “Gerar uma nova solicitação”, depois "
        "importe a nova solicitação aqui e autorize-a novamente: se for necessário um código de e-mail, o Zelvane "
        "enviará um novo.",
    .resultTitle = "Autorização pronta",
    .resultIntro =
        "Escaneie este QR no novo dispositivo ou copie a autorização. Ela é válida somente para a solicitação que você "
        "acabou de importar.",
    .authorizationFieldLabel = "Autorização do dispositivo ativo",
    .copyAuthorizationButton = "Copiar autorização",
    .authorizationCreated = "Uma autorização foi criada para esta solicitação.",
    .expiresAtLabel = "Expira às",
    .newDeviceCodeTemplate =
        "Código de e-mail para o novo dispositivo ({recipient}): o Zelvane o enviou ao e-mail da sua conta às {sent}. "
        "Digite-o no novo dispositivo, não neste. Válido até {expires}.",
    .requestingDeviceCodeTemplate =
        "O dispositivo que exibiu esta solicitação pedirá o código de e-mail que o Zelvane enviou às {sent}. Digite "
        "esse código lá, não neste dispositivo. Válido até {expires}.",
    .recipientAndroid = "Android",
    .recipientIos = "iPhone ou iPad",
    .recipientComputer = "computador",
    .recipientWindowsComputer = "computador com Windows",
    .recipientMac = "Mac",
    .recipientBrowser = "navegador",
    .recipientOtherDevice = "outro dispositivo",
    .passwordLabel = "Senha do Zelvane",
    .passwordEmpty = "Digite sua senha do Zelvane para continuar.",
    .passwordInvalid = "A senha não é válida. Verifique-a e tente novamente.",
    .emailCodeExpired =
        "O código de e-mail expirou. Digite a senha novamente: se for necessário um código, o Zelvane enviará um novo.",
    .verifyButton = "Verificar",
    .emailSentTemplate =
        "O Zelvane enviou um código de 6 dígitos ao e-mail da sua conta. Digite-o no novo dispositivo antes das "
        "{time}.",
    .emailResumedTemplate =
        "Nenhum novo e-mail foi enviado. Esta solicitação já foi autorizada. Use o código de 6 dígitos do e-mail "
        "anterior do Zelvane; ele continua válido até {time}.",
};

// Korean attaches particles directly to the preceding word, so {sent}에, {expires}까지 and {time}까지
// have no space after the closing brace. A value must therefore come without trailing spaces or
// punctuation: 14:30 gives "14:30까지 새 기기에 입력하세요.". These two particles keep one form after any
// sound, so they suit whatever time is inserted. The subject particle after Zelvane does not: 가
// follows a vowel and 이 a consonant, so another name could need the other form throughout this
// set.
constexpr DevicePairingCopy kKorean = {
    .title = "기기 추가",
    .requestSectionTitle = "새 기기 승인",
    .requestIntro =
        "새 기기에 표시된 요청을 붙여넣으세요. Zelvane 비밀번호를 입력하고 계정 인증을 완료하면 이 기기가 해당 "
        "요청에만 유효한 승인 하나에 서명합니다.",
    .requestFieldLabel = "새 기기 요청",
    .requestFieldHint = "여기에 요청을 붙여넣으세요",
    .requestPublicDataNote =
        "이 요청에는 이 기기를 승인하기 위한 공개 데이터만 포함되어 있습니다. 이메일, 토큰, 비밀번호 또는 비공개 "
        "정보는 포함되어 있지 않습니다.",
    .authorizeButton = "기기 승인",
    .confirmDeviceMessage = "새 Zelvane 기기를 확인하세요",
    .invalidRequest = "기기 요청이 유효하지 않습니다.",
    .expiredRequest = "기기 요청이 만료되었습니다.",
    .sessionRequired = "이 기기에 활성 Zelvane 세션이 필요합니다.",
    .passwordRequired = "기기를 승인하려면 Zelvane 비밀번호가 필요합니다.",
    .verificationRequired = "계정 인증을 완료한 후 다시 시도하세요.",
    .authorizationFailed = "기기를 승인할 수 없습니다. 다시 시도하세요.",
    .authorizationPending = "이미 대기 중인 승인 요청이 있습니다. 해당 요청을 완료하거나 만료될 때까지 기다리세요.",
    .pendingMismatch =
        "이 요청은 대기 중인 승인과 일치하지 않습니다. 원래 요청이 아직 유효하면 완료하고, 그렇지 않으면 만료될 때까지 "
        "기다린 후 새 요청을 생성하세요.",
    .alreadyRegistered = "이 기기는 이미 등록되어 있습니다. 원래 설치에서 액세스를 재개하세요.",
    .authorizationChanged = "승인이 변경되어 다시 사용할 수 없습니다. 승인하는 기기에서 절차를 재개하세요.",
    .requestNoLongerValid =
        "이 요청은 더 이상 유효하지 않습니다. 새 기기에서 ‘새 요청 생성’을 선택한 다음 여기에서 새 요청을 가져와 다시 "
        "승인하세요. 이메일 코드가 필요하면 Zelvane가 새 코드를 보냅니다.",
    .resultTitle = "승인 준비 완료",
    .resultIntro = "새 기기에서 이 QR 코드를 스캔하거나 승인을 복사하세요. 이 승인은 방금 가져온 요청에만 유효합니다.",
    .authorizationFieldLabel = "활성 기기의 승인",
    .copyAuthorizationButton = "승인 복사",
    .authorizationCreated = "이 요청에 대한 승인이 생성되었습니다.",
    .expiresAtLabel = "만료 시각",
    .newDeviceCodeTemplate =
        "새 기기({recipient})용 이메일 코드: Zelvane가 {sent}에 계정 이메일 주소로 보냈습니다. 이 기기가 아니라 새 "
        "기기에 입력하세요. {expires}까지 유효합니다.",
    .requestingDeviceCodeTemplate =
        "이 요청을 표시한 기기에서 Zelvane가 {sent}에 보낸 이메일 코드를 요청합니다. 이 기기가 아니라 그 기기에 코드를 "
        "입력하세요. {expires}까지 유효합니다.",
    .recipientAndroid = "Android",
    .recipientIos = "iPhone 또는 iPad",
    .recipientComputer = "컴퓨터",
    .recipientWindowsComputer = "Windows 컴퓨터",
    .recipientMac = "Mac",
    .recipientBrowser = "브라우저",
    .recipientOtherDevice = "다른 기기",
    .passwordLabel = "Zelvane 비밀번호",
    .passwordEmpty = "계속하려면 Zelvane 비밀번호를 입력하세요.",
    .passwordInvalid = "비밀번호가 올바르지 않습니다. 확인한 후 다시 시도하세요.",
    .emailCodeExpired =
        "이메일 코드가 만료되었습니다. 비밀번호를 다시 입력하세요. 코드가 필요하면 Zelvane가 새 코드를 보냅니다.",
    .verifyButton = "확인",
    .emailSentTemplate = "Zelvane가 계정 이메일 주소로 6자리 코드를 보냈습니다. {time}까지 새 기기에 입력하세요.",
    .emailResumedTemplate =
        "새 이메일은 전송되지 않았습니다. 이 요청은 이미 승인되었습니다. 이전 Zelvane 이메일의 6자리 코드를 "
        "사용하세요. 이 코드는 {time}까지 유효합니다.",
};

// Times follow "в" or "до", which govern a grammatical case. Digits such as 14:30 show no ending
// and fit both, whereas a time spelled out in words would have to be inflected differently for
// each. Recipient names are in the nominative, which works because newDeviceCodeTemplate sets them
// apart in parentheses. The button named in requestNoLongerValid is plain text inside « », as in
// the other sets with their own quotation marks; nothing links it to the button itself, so
// renaming the button means changing this sentence too.
constexpr DevicePairingCopy kRussian = {
    .title = "Добавить устройство",
    .requestSectionTitle = "Авторизация нового устройства",
    .requestIntro =
        "Вставьте запрос, показанный на новом устройстве. После того как вы введёте пароль Zelvane и пройдёте проверку "
        "учётной записи, это устройство подпишет одну авторизацию, действительную только для этого запроса.",
    .requestFieldLabel = "Запрос нового устройства",
    .requestFieldHint = "Вставьте запрос сюда",
    .requestPublicDataNote =
        "Запрос содержит только общедоступные данные для авторизации этого устройства. В нём нет адреса электронной "
        "почты, токена, пароля или закрытых данных.",
    .authorizeButton = "Авторизовать устройство",
    .confirmDeviceMessage = "Подтвердите новое устройство Zelvane",
    .invalidRequest = "Запрос устройства недействителен.",
    .expiredRequest = "Срок действия запроса устройства истёк.",
    .sessionRequired = "На этом устройстве требуется активный сеанс Zelvane.",
    .passwordRequired = "Для авторизации устройства требуется ваш пароль Zelvane.",
    .verificationRequired = "Пройдите проверку учётной записи и повторите попытку.",
    .authorizationFailed = "Не удалось авторизовать устройство. Повторите попытку.",
    .authorizationPending =
        "Запрос на авторизацию уже ожидает завершения. Завершите этот запрос или дождитесь окончания срока его "
        "действия.",
    .pendingMismatch =
        "Этот запрос не соответствует ожидающей авторизации. Завершите исходный запрос, если он ещё действителен, или "
        "дождитесь окончания срока его действия и создайте новый запрос.",
    .alreadyRegistered = "Это устройство уже зарегистрировано. Возобновите доступ из его исходной установки.",
    .authorizationChanged =
        "Авторизация изменилась, и её нельзя использовать повторно. Возобновите процедуру на авторизующем устройстве.",
    .requestNoLongerValid =
        "Этот запрос больше недействителен. На новом устройстве выберите «Создать новый запрос», затем импортируйте "
        "новый запрос сюда и авторизуйте его снова: если потребуется код из письма, Zelvane отправит новый.",
    .resultTitle = "Авторизация готова",
    .resultIntro =
        "Отсканируйте этот QR-код на новом устройстве или скопируйте авторизацию. Она действительна только для "
        "запроса, который вы только что импортировали.",
    .authorizationFieldLabel = "Авторизация с активного устройства",
    .copyAuthorizationButton = "Скопировать авторизацию",
    .authorizationCreated = "Для этого запроса создана авторизация.",
    .expiresAtLabel = "Истекает в",
    .newDeviceCodeTemplate =
        "Код из письма для нового устройства ({recipient}): Zelvane отправил его на адрес электронной почты вашей "
        "учётной записи в {sent}. Введите его на новом устройстве, а не на этом. Действителен до {expires}.",
    .requestingDeviceCodeTemplate =
        "Устройство, показавшее этот запрос, запросит код из письма, которое Zelvane отправил в {sent}. Введите этот "
        "код там, а не на этом устройстве. Действителен до {expires}.",
    .recipientAndroid = "Android",
    .recipientIos = "iPhone или iPad",
    .recipientComputer = "компьютер",
    .recipientWindowsComputer = "компьютер с Windows",
    .recipientMac = "Mac",
    .recipientBrowser = "браузер",
    .recipientOtherDevice = "другое устройство",
    .passwordLabel = "Пароль Zelvane",
    .passwordEmpty = "Введите пароль Zelvane, чтобы продолжить.",
    .passwordInvalid = "Неверный пароль. Проверьте его и повторите попытку.",
    .emailCodeExpired =
        "Срок действия кода из письма истёк. Введите пароль ещё раз: если потребуется код, Zelvane отправит новый.",
    .verifyButton = "Подтвердить",
    .emailSentTemplate =
        "Zelvane отправил на адрес электронной почты вашей учётной записи 6-значный код. Введите его на новом "
        "устройстве до {time}.",
    .emailResumedTemplate =
        "Новое письмо не отправлялось. Этот запрос уже авторизован. Используйте 6-значный код из предыдущего письма "
        "Zelvane; он действителен до {time}.",
};
// Copies text while putting value in place of each placeholder, in one pass from left to right.
// The arguments are only read, and the result is a new string that does not depend on them
// afterwards. The placeholder must not be empty: find would then match at start each time, start
// would not advance, and the loop would not end. Matching is by bytes, which suits UTF-8 text,
// since an ASCII mark such as {time} cannot occur inside a multi-byte character.
std::string replaceAll(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out;
  // Enough room for one replacement, because the placeholder's own bytes drop out. For "bis {time}
  // auf" with 14:30 this reserves 14 + 5 = 19 bytes and the result takes 13. With several
  // occurrences of a short placeholder and a long value the result can exceed this; the string
  // then grows by itself, so the figure affects speed and not correctness.
  out.reserve(text.size() + value.size());
  // Marks the first byte of text not yet copied to out. Everything before it has been either
  // copied or replaced, and both the next search and the final append begin from it.
  std::size_t start = 0;
  // The first search covers the whole text and later ones begin at start, just past the previous
  // match. In "bis {time} auf" the mark is found at 4, "bis " and 14:30 are appended, and start
  // becomes 4 + 6 = 10. The next search finds nothing, the loop ends, and the four bytes " auf"
  // are left for the append after it.
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, start)) {
    // The second argument of substr is a length, not an end position, hence the subtraction. It is
    // zero when a placeholder opens the text or directly follows another one, and then nothing is
    // appended.
    out.append(text.substr(start, at - start));
    out.append(value);
    // Moves past the placeholder in the source text, whatever the length of value. Searches look
    // at text and not at out, so a value that itself contains the placeholder is inserted
    // literally and is not expanded again.
    start = at + placeholder.size();
  }
  // Adds what follows the last match, or the whole text if there was none. When the placeholder
  // ends the text, start equals text.size(); substr accepts that position and returns an empty
  // view, and start cannot go beyond it. Without this line the German emailSentTemplate would stop
  // right after the time.
  out.append(text.substr(start));
  return out;
}

}  // namespace

// Returns a reference to one of the constants above, which live as long as the program, so a
// caller may keep the reference and must not free it. The comparison is exact and case-sensitive:
// "it" selects Italian, but "IT", "it-IT" and "it_IT" match no test and give English. A caller
// holding a full locale name therefore has to reduce it to the lower-case language part first.
// There is no error result, so an unsupported code cannot be told apart from English by the
// returned value.
const DevicePairingCopy& DevicePairingCopy::fromLanguage(std::string_view languageCode) {
  // The codes tested are all different and compared in full, so at most one test succeeds and
  // their order does not affect the result.
  if (languageCode == "it") return kItalian;
  if (languageCode == "fr") return kFrench;
  if (languageCode == "de") return kGerman;
  if (languageCode == "es") return kSpanish;
  if (languageCode == "ja") return kJapanese;
  // Portuguese has a single set, the Brazilian one, so a user from Portugal whose code is "pt"
  // sees it as well.
  if (languageCode == "pt") return kPortuguese;
  if (languageCode == "ko") return kKorean;
  if (languageCode == "ru") return kRussian;
  if (languageCode == "ar") return kArabic;
  // Only the bare code leads to the Chinese set. "zh-Hans" and "zh-Hant" both miss it and get
  // English, and there is no separate set in traditional characters.
  if (languageCode == "zh") return kChinese;
  // Serves "en", which has no test of its own, together with an empty or unknown code. A new
  // language needs both a constant and a test above this line: a constant alone still compiles,
  // but its users would keep seeing English with nothing to signal the omission.
  return kEnglish;
}

// Uses the template of the set it is called on, so the language was settled earlier by
// fromLanguage. The time is inserted exactly as passed, with no formatting, time zone conversion
// or check; an empty one leaves a gap in the sentence. The caller has to supply it in a form that
// fits the surrounding words, which for several languages means a clock time without a date.
std::string DevicePairingCopy::emailSent(std::string_view time) const {
  // The braces are part of the search text, so an ordinary word in a sentence is not mistaken for
  // a mark. If a translation lacked {time} or misspelled it, replaceAll would return the template
  // unchanged and report nothing, so a mistake there shows up only in the displayed text. In
  // English, 14:30 gives "before 14:30." at the end.
  return replaceAll(emailSentTemplate, "{time}", time);
}

// Counterpart of emailSent for a request that was already authorized: its text says that no new
// email went out and points to the code from the earlier one. Nothing here decides which of the
// two applies, so the caller has to know whether an email was sent. The time should be the end of
// the earlier code's validity, because the sentence says the code stays valid until then.
std::string DevicePairingCopy::emailResumed(std::string_view time) const {
  // Both templates share the name {time}, so renaming it means changing the two texts in each
  // language together with the two calls.
  return replaceAll(emailResumedTemplate, "{time}", time);
}

}  // namespace zelvane
