/*
 * Supplies the wording of the package preview page from constant records, one per language, and
 * builds the few lines that depend on data. A caller first gets a record through fromLanguage(),
 * which scans a table of codes and falls back to English, then reads its plain texts directly or
 * calls heading(), recipientLine() and messageText() on it. The records are compile-time constants
 * made of string views over literals, so they are shared by reference, never change, and stay
 * valid for the whole run of the program. Adding a language takes both a record and a table entry.
 */
#include "app/beneficiaries/preview/beneficiary_preview_copy.h"

#include <array>
#include <utility>

namespace zelvane {
namespace {

// The fallback record: a code that kByCode does not list, "en" included, ends up here. Designated
// initializers must follow the order of the struct's declaration, and a field left out compiles to
// an empty view rather than an error, so a new field has to be filled in here and in each record
// below. The test compares these texts word for word, so a change of wording must be made there
// too.
constexpr BeneficiaryPreviewCopy kEnglish{
    .title = "Package preview",
    .back = "Back",
    .headingTemplate = "When the time comes, {name} will receive:",
    .assignedTitle = "Assigned items (names only)",
    .noAssignedAssets = "No assigned assets.",
    .safeguardsTitle = "Release safeguards",
    .conditionLine = "Heartbeat check-ins, reminders for you, a waiting period, a time lock and protected delivery.",
    .deliveryTitle = "Delivery email",
    .subjectLine = "Subject: You have received an important message",
    .recipientPrefix = "Recipient: ",
    .recipientNotSet = "not set",
    .bodyLine =
        "Body: Zelvane sends a protected link to verify identity and open only released contents. "
        "Link: [protected]",
    .attachmentsTitle = "Releasable attachments",
    .noAttachments = "No attachments in the package.",
    .messageTitle = "Personal message (preview)",
    .messageProtected = "Personal message protected. Available only during verified delivery.",
    .messageUnavailable = "The previous message content is unavailable. Re-enter it to save it.",
    .messageNone = "No personal message.",
    .footnote = "Real values (keys, passwords) are visible only after beneficiary identification.",
};

// The record for the code "it". Its heading puts the name before the verb, so "Anna" gives "Quando
// sarà il momento, Anna riceverà:". Where a text is split over two lines, the compiler joins the
// adjacent literals with nothing in between, which is why the first part of bodyLine ends in a
// space.
constexpr BeneficiaryPreviewCopy kItalian{
    .title = "Anteprima del pacchetto",
    .back = "Indietro",
    .headingTemplate = "Quando sarà il momento, {name} riceverà:",
    .assignedTitle = "Elementi assegnati (solo nomi)",
    .noAssignedAssets = "Nessun bene assegnato.",
    .safeguardsTitle = "Garanzie di rilascio",
    .conditionLine =
        "Check-in periodici, promemoria per te, un periodo di attesa, un blocco temporale e una consegna protetta.",
    .deliveryTitle = "Email di consegna",
    .subjectLine = "Oggetto: Hai ricevuto un messaggio importante",
    .recipientPrefix = "Destinatario: ",
    .recipientNotSet = "non impostato",
    .bodyLine =
        "Testo: Zelvane invia un link protetto per verificare l'identità e aprire solo i contenuti rilasciati. "
        "Link: [protetto]",
    .attachmentsTitle = "Allegati rilasciabili",
    .noAttachments = "Nessun allegato nel pacchetto.",
    .messageTitle = "Messaggio personale (anteprima)",
    .messageProtected = "Messaggio personale protetto. Disponibile solo durante la consegna verificata.",
    .messageUnavailable = "Il contenuto del messaggio precedente non è disponibile. Inseriscilo di nuovo per salvarlo.",
    .messageNone = "Nessun messaggio personale.",
    .footnote = "I valori reali (chiavi, password) sono visibili solo dopo l'identificazione del beneficiario.",
};

// The record for the code "fr". French sets a space before the colon as well as after it, and both
// belong to the text: the prefix "Destinataire : " followed by "non défini" reads "Destinataire :
// non défini". The code adds no spacing of its own.
constexpr BeneficiaryPreviewCopy kFrench{
    .title = "Aperçu du paquet",
    .back = "Retour",
    .headingTemplate = "Le moment venu, {name} recevra :",
    .assignedTitle = "Éléments attribués (noms uniquement)",
    .noAssignedAssets = "Aucun actif attribué.",
    .safeguardsTitle = "Garanties de transmission",
    .conditionLine = "Check-ins réguliers, rappels pour vous, délai d'attente, verrou temporel et remise protégée.",
    .deliveryTitle = "E-mail de remise",
    .subjectLine = "Objet : Vous avez reçu un message important",
    .recipientPrefix = "Destinataire : ",
    .recipientNotSet = "non défini",
    .bodyLine =
        "Corps : Zelvane envoie un lien protégé pour vérifier l'identité et n'ouvrir que les contenus transmis. "
        "Lien : [protégé]",
    .attachmentsTitle = "Pièces jointes transmissibles",
    .noAttachments = "Aucune pièce jointe dans le paquet.",
    .messageTitle = "Message personnel (aperçu)",
    .messageProtected = "Message personnel protégé. Disponible uniquement lors d'une remise vérifiée.",
    .messageUnavailable =
        "Le contenu du message précédent n'est pas disponible. Saisissez-le à nouveau pour l'enregistrer.",
    .messageNone = "Aucun message personnel.",
    .footnote = "Les valeurs réelles (clés, mots de passe) ne sont visibles qu'après l'identification du bénéficiaire.",
};

// The record for the code "de". The verb comes before the name here, so the placeholder stands
// near the end and heading() has only ":" left to append after it: "Anna" gives "Wenn es so weit
// ist, erhält Anna:". One of the tests spells out this heading, so the two must change together.
constexpr BeneficiaryPreviewCopy kGerman{
    .title = "Paketvorschau",
    .back = "Zurück",
    .headingTemplate = "Wenn es so weit ist, erhält {name}:",
    .assignedTitle = "Zugewiesene Elemente (nur Namen)",
    .noAssignedAssets = "Keine zugewiesenen Vermögenswerte.",
    .safeguardsTitle = "Schutzmaßnahmen der Freigabe",
    .conditionLine =
        "Regelmäßige Check-ins, Erinnerungen für dich, eine Wartezeit, eine Zeitsperre und geschützte Zustellung.",
    .deliveryTitle = "Zustellungs-E-Mail",
    .subjectLine = "Betreff: Du hast eine wichtige Nachricht erhalten",
    .recipientPrefix = "Empfänger: ",
    .recipientNotSet = "nicht festgelegt",
    .bodyLine =
        "Text: Zelvane sendet einen geschützten Link, um die Identität zu prüfen und nur freigegebene Inhalte "
        "zu öffnen. Link: [geschützt]",
    .attachmentsTitle = "Freigebbare Anhänge",
    .noAttachments = "Keine Anhänge im Paket.",
    .messageTitle = "Persönliche Nachricht (Vorschau)",
    .messageProtected = "Persönliche Nachricht geschützt. Nur bei verifizierter Zustellung verfügbar.",
    .messageUnavailable =
        "Der Inhalt der vorherigen Nachricht ist nicht verfügbar. Gib ihn erneut ein, um ihn zu speichern.",
    .messageNone = "Keine persönliche Nachricht.",
    .footnote = "Echte Werte (Schlüssel, Passwörter) sind erst nach der Identifizierung des Begünstigten sichtbar.",
};

// The record for the code "es". Both conditionLine and bodyLine are joined from two literals, and
// the space that ends each first part keeps "una entrega" and "contenidos liberados" from running
// together.
constexpr BeneficiaryPreviewCopy kSpanish{
    .title = "Vista previa del paquete",
    .back = "Atrás",
    .headingTemplate = "Cuando llegue el momento, {name} recibirá:",
    .assignedTitle = "Elementos asignados (solo nombres)",
    .noAssignedAssets = "No hay activos asignados.",
    .safeguardsTitle = "Garantías de liberación",
    .conditionLine =
        "Check-ins periódicos, recordatorios para ti, un periodo de espera, un bloqueo temporal y una "
        "entrega protegida.",
    .deliveryTitle = "Correo de entrega",
    .subjectLine = "Asunto: Has recibido un mensaje importante",
    .recipientPrefix = "Destinatario: ",
    .recipientNotSet = "sin definir",
    .bodyLine =
        "Cuerpo: Zelvane envía un enlace protegido para verificar la identidad y abrir solo los contenidos "
        "liberados. Enlace: [protegido]",
    .attachmentsTitle = "Adjuntos liberables",
    .noAttachments = "No hay adjuntos en el paquete.",
    .messageTitle = "Mensaje personal (vista previa)",
    .messageProtected = "Mensaje personal protegido. Disponible solo durante una entrega verificada.",
    .messageUnavailable = "El contenido del mensaje anterior no está disponible. Vuelve a escribirlo para guardarlo.",
    .messageNone = "No hay mensaje personal.",
    .footnote = "Los valores reales (claves, contraseñas) solo son visibles tras la identificación del beneficiario.",
};

// The record for the code "ja". The honorific and the particle after {name} are part of the
// template, so a caller passes the bare name. In bodyLine the first literal is just the label and
// the product name with a space; the sentence goes on in the second.
constexpr BeneficiaryPreviewCopy kJapanese{
    .title = "パッケージのプレビュー",
    .back = "戻る",
    .headingTemplate = "その時が来たら、{name} さんが受け取るもの:",
    .assignedTitle = "割り当てられた項目（名前のみ）",
    .noAssignedAssets = "割り当てられた資産はありません。",
    .safeguardsTitle = "リリースの保護措置",
    .conditionLine = "定期的なチェックイン、あなたへのリマインダー、待機期間、タイムロック、保護された配信。",
    .deliveryTitle = "配信メール",
    .subjectLine = "件名: 重要なメッセージが届きました",
    .recipientPrefix = "宛先: ",
    .recipientNotSet = "未設定",
    .bodyLine =
        "本文: Zelvane "
        "は本人確認を行い、リリースされた内容だけを開くための保護されたリンクを送信します。リンク: [保護済み]",
    .attachmentsTitle = "リリース可能な添付ファイル",
    .noAttachments = "パッケージに添付ファイルはありません。",
    .messageTitle = "個人メッセージ（プレビュー）",
    .messageProtected = "個人メッセージは保護されています。確認済みの配信時にのみ表示されます。",
    .messageUnavailable = "以前のメッセージの内容は利用できません。保存するには再入力してください。",
    .messageNone = "個人メッセージはありません。",
    .footnote = "実際の値（鍵、パスワード）は受取人の本人確認後にのみ表示されます。",
};

// The record for the code "pt", and for that code alone: a regional code such as "pt-BR" does not
// match and gets English, so a caller that wants these texts must pass the bare language code.
constexpr BeneficiaryPreviewCopy kPortuguese{
    .title = "Pré-visualização do pacote",
    .back = "Voltar",
    .headingTemplate = "Quando chegar o momento, {name} receberá:",
    .assignedTitle = "Itens atribuídos (apenas nomes)",
    .noAssignedAssets = "Nenhum ativo atribuído.",
    .safeguardsTitle = "Salvaguardas de liberação",
    .conditionLine =
        "Check-ins periódicos, lembretes para você, um período de espera, um bloqueio temporal e entrega protegida.",
    .deliveryTitle = "E-mail de entrega",
    .subjectLine = "Assunto: Você recebeu uma mensagem importante",
    .recipientPrefix = "Destinatário: ",
    .recipientNotSet = "não definido",
    .bodyLine =
        "Corpo: O Zelvane envia um link protegido para verificar a identidade e abrir apenas os conteúdos "
        "liberados. Link: [protegido]",
    .attachmentsTitle = "Anexos liberáveis",
    .noAttachments = "Nenhum anexo no pacote.",
    .messageTitle = "Mensagem pessoal (pré-visualização)",
    .messageProtected = "Mensagem pessoal protegida. Disponível apenas durante a entrega verificada.",
    .messageUnavailable = "O conteúdo da mensagem anterior não está disponível. Digite-o novamente para salvá-lo.",
    .messageNone = "Nenhuma mensagem pessoal.",
    .footnote = "Os valores reais (chaves, senhas) só ficam visíveis após a identificação do beneficiário.",
};

// The record for the code "ko". The subject particle is attached to the fixed honorific after
// {name} and not to the name itself, so its form stays right whatever sound the inserted name ends
// in.
constexpr BeneficiaryPreviewCopy kKorean{
    .title = "패키지 미리보기",
    .back = "뒤로",
    .headingTemplate = "때가 되면 {name} 님이 받게 될 항목:",
    .assignedTitle = "할당된 항목(이름만)",
    .noAssignedAssets = "할당된 자산이 없습니다.",
    .safeguardsTitle = "전달 보호 장치",
    .conditionLine = "정기 체크인, 본인에게 보내는 알림, 대기 기간, 타임 록, 보호된 전달.",
    .deliveryTitle = "전달 이메일",
    .subjectLine = "제목: 중요한 메시지가 도착했습니다",
    .recipientPrefix = "받는 사람: ",
    .recipientNotSet = "설정되지 않음",
    .bodyLine = "본문: Zelvane은 신원을 확인하고 전달된 내용만 열 수 있는 보호된 링크를 보냅니다. 링크: [보호됨]",
    .attachmentsTitle = "전달 가능한 첨부 파일",
    .noAttachments = "패키지에 첨부 파일이 없습니다.",
    .messageTitle = "개인 메시지(미리보기)",
    .messageProtected = "개인 메시지가 보호되어 있습니다. 확인된 전달 중에만 볼 수 있습니다.",
    .messageUnavailable = "이전 메시지 내용을 사용할 수 없습니다. 저장하려면 다시 입력하세요.",
    .messageNone = "개인 메시지가 없습니다.",
    .footnote = "실제 값(키, 비밀번호)은 수혜자 신원 확인 후에만 표시됩니다.",
};

// The record for the code "ru". heading() inserts the name unchanged and cannot decline it, so the
// template has to keep the name as the subject of the sentence, in the nominative: "Когда придёт
// время, Anna получит:".
constexpr BeneficiaryPreviewCopy kRussian{
    .title = "Предпросмотр пакета",
    .back = "Назад",
    .headingTemplate = "Когда придёт время, {name} получит:",
    .assignedTitle = "Назначенные элементы (только названия)",
    .noAssignedAssets = "Нет назначенных активов.",
    .safeguardsTitle = "Гарантии передачи",
    .conditionLine =
        "Регулярные отметки, напоминания для вас, период ожидания, временная блокировка и защищённая доставка.",
    .deliveryTitle = "Письмо о доставке",
    .subjectLine = "Тема: Вы получили важное сообщение",
    .recipientPrefix = "Получатель: ",
    .recipientNotSet = "не указан",
    .bodyLine =
        "Текст: Zelvane отправляет защищённую ссылку, чтобы подтвердить личность и открыть только "
        "переданное содержимое. Ссылка: [защищено]",
    .attachmentsTitle = "Передаваемые вложения",
    .noAttachments = "В пакете нет вложений.",
    .messageTitle = "Личное сообщение (предпросмотр)",
    .messageProtected = "Личное сообщение защищено. Доступно только при подтверждённой доставке.",
    .messageUnavailable = "Содержимое предыдущего сообщения недоступно. Введите его снова, чтобы сохранить.",
    .messageNone = "Личного сообщения нет.",
    .footnote = "Реальные значения (ключи, пароли) видны только после идентификации получателя.",
};

// The record for the code "ar". The literals hold the characters in reading order, and
// right-to-left layout is left to whatever draws them. An editor may therefore show {name} and the
// colon in an unexpected place, although in the string the placeholder comes directly before the
// colon.
constexpr BeneficiaryPreviewCopy kArabic{
    .title = "معاينة الحزمة",
    .back = "رجوع",
    .headingTemplate = "عندما يحين الوقت، سيتلقى {name}:",
    .assignedTitle = "العناصر المخصصة (الأسماء فقط)",
    .noAssignedAssets = "لا توجد أصول مخصصة.",
    .safeguardsTitle = "ضمانات الإفراج",
    .conditionLine = "تسجيلات حضور دورية، وتذكيرات لك، وفترة انتظار، وقفل زمني، وتسليم محمي.",
    .deliveryTitle = "بريد التسليم",
    .subjectLine = "الموضوع: لقد تلقيت رسالة مهمة",
    .recipientPrefix = "المستلم: ",
    .recipientNotSet = "غير محدد",
    .bodyLine = "النص: يرسل Zelvane رابطًا محميًا للتحقق من الهوية وفتح المحتويات المُفرج عنها فقط. الرابط: [محمي]",
    .attachmentsTitle = "المرفقات القابلة للإفراج",
    .noAttachments = "لا توجد مرفقات في الحزمة.",
    .messageTitle = "رسالة شخصية (معاينة)",
    .messageProtected = "الرسالة الشخصية محمية. متاحة فقط أثناء التسليم الموثّق.",
    .messageUnavailable = "محتوى الرسالة السابقة غير متاح. أعد إدخاله لحفظه.",
    .messageNone = "لا توجد رسالة شخصية.",
    .footnote = "القيم الحقيقية (المفاتيح، كلمات المرور) لا تظهر إلا بعد التحقق من هوية المستفيد.",
};

// The record for the code "zh". Its recipientPrefix ends in a full-width colon with no space after
// it, so the line for a missing address reads "收件人：未设置". Code that handles the prefix must not
// count on a trailing space.
constexpr BeneficiaryPreviewCopy kChinese{
    .title = "资料包预览",
    .back = "返回",
    .headingTemplate = "到时，{name} 将收到：",
    .assignedTitle = "已分配项目（仅名称）",
    .noAssignedAssets = "没有已分配的资产。",
    .safeguardsTitle = "发放保障",
    .conditionLine = "定期签到、给你的提醒、等待期、时间锁和受保护的交付。",
    .deliveryTitle = "交付邮件",
    .subjectLine = "主题：你收到了一条重要消息",
    .recipientPrefix = "收件人：",
    .recipientNotSet = "未设置",
    .bodyLine = "正文：Zelvane 会发送一个受保护的链接，用于验证身份并仅打开已发放的内容。链接：[受保护]",
    .attachmentsTitle = "可发放的附件",
    .noAttachments = "资料包中没有附件。",
    .messageTitle = "个人留言（预览）",
    .messageProtected = "个人留言已受保护。仅在经过验证的交付期间可用。",
    .messageUnavailable = "之前的留言内容不可用。请重新输入以保存。",
    .messageNone = "没有个人留言。",
    .footnote = "真实的值（密钥、密码）仅在受益人身份验证后可见。",
};

// Maps each code to its record; English is left out because it is what a failed search returns.
// The array size must equal the number of entries. One entry too many does not compile, but one
// too few leaves a pair with an empty code and a null pointer, which fromLanguage("") would then
// match and dereference.
constexpr std::array<std::pair<std::string_view, const BeneficiaryPreviewCopy*>, 10> kByCode = {{
    {"ar", &kArabic},
    {"de", &kGerman},
    {"es", &kSpanish},
    {"fr", &kFrench},
    {"it", &kItalian},
    {"ja", &kJapanese},
    {"ko", &kKorean},
    {"pt", &kPortuguese},
    {"ru", &kRussian},
    {"zh", &kChinese},
}};

// Must match the marker in the templates byte for byte. heading() also uses its length, six
// characters, to find where the rest of the template begins.
constexpr std::string_view kNamePlaceholder = "{name}";

}  // namespace

// Returns a reference to one of the constants above, so the caller owns nothing and may keep it.
// Two calls that end in the same language give the same object.
const BeneficiaryPreviewCopy& BeneficiaryPreviewCopy::fromLanguage(std::string_view languageCode) {
  // A linear scan, so the order of the table affects only the number of comparisons, not the
  // result, as long as no code appears twice. With a duplicate, the first entry would win.
  for (const auto& [code, copy] : kByCode) {
    // A plain comparison of characters: case is not folded and region suffixes are not cut off, so
    // "DE" does not find "de".
    if (code == languageCode) return *copy;
  }
  return kEnglish;
}

// Builds a new string from the part before the placeholder, the name and the part after it. The
// name is neither trimmed nor checked, so an empty one leaves the spaces around it in place.
std::string BeneficiaryPreviewCopy::heading(std::string_view name) const {
  // Only the first placeholder is looked up and replaced, so a template should hold it once. In
  // the English template it is found at 21, the length of "When the time comes, ".
  const std::size_t at = headingTemplate.find(kNamePlaceholder);
  // Without this exit, substr() would take npos as a length and copy the whole template, and the
  // tail would start at a position computed from npos.
  if (at == std::string_view::npos) return std::string(headingTemplate);
  std::string text(headingTemplate.substr(0, at));
  text += name;
  // The tail is cut from the template and not from the text built so far, which is why a
  // placeholder inside the name is never looked at. For English it starts at 21 + 6 = 27 and reads
  // " will receive:".
  text += headingTemplate.substr(at + kNamePlaceholder.size());
  return text;
}

// Only an absent address leads to the "not set" wording; an address that is present but empty
// would leave the prefix standing alone. No masking happens here, so the caller must pass an
// address that is already masked, such as the result of maskedEmail().
std::string BeneficiaryPreviewCopy::recipientLine(const std::optional<std::string>& maskedAddress) const {
  return std::string(recipientPrefix) + (maskedAddress ? *maskedAddress : std::string(recipientNotSet));
}

// Returns a view of the record's own text without copying it. For the records in the table and for
// English, that text lives as long as the program.
std::string_view BeneficiaryPreviewCopy::messageText(BeneficiaryPreviewMessageState state) const {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a state is added.
  switch (state) {
    case BeneficiaryPreviewMessageState::protectedMessage:
      return messageProtected;
    case BeneficiaryPreviewMessageState::unavailable:
      return messageUnavailable;
    case BeneficiaryPreviewMessageState::none:
      return messageNone;
  }
  // Reached only by a value that none of the cases names; it is then shown as having no message.
  return messageNone;
}

}  // namespace zelvane
