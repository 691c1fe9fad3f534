/*
 * Supplies the support ticket screen's texts in eleven languages, built into the program. A
 * language code picks one builder function, which returns a complete set of strings by value, so
 * nothing is shared or cached between callers. The sets are plain positional lists, and their
 * order is the contract that ties every builder to the struct. One string in each set is a
 * template with a {ticket} token, which is filled in later, once the ticket's number is known.
 */
#include "app/settings/support/support_ticket_copy.h"

namespace zelvane {

namespace {

// The twenty values are matched to the struct by position, not by name. Swapping two lines still
// compiles, since both are strings, and shows the wrong text under a label. A new text therefore
// has to go into the same place in all eleven builders. The first value is the language code, and
// the second to last must keep {ticket} exactly as spelled, because createdSnack searches for it.
// The details hint asks users to leave out passwords and vault data, a warning that each
// translation repeats.
SupportTicketCopy english() {
  return {
      QStringLiteral("en"),
      QStringLiteral("Zelvane support"),
      QStringLiteral("Ticket"),
      QStringLiteral("Subject"),
      QStringLiteral("Example: verification email not received"),
      QStringLiteral("Details"),
      QStringLiteral("Describe the issue without entering passwords or vault data."),
      QStringLiteral("Open ticket"),
      QStringLiteral("Sending..."),
      QStringLiteral("Tracked tickets"),
      QStringLiteral("No tracked tickets yet."),
      QStringLiteral("No subject"),
      QStringLiteral("Refresh"),
      QStringLiteral("Request"),
      QStringLiteral("Replies"),
      QStringLiteral("No replies yet."),
      QStringLiteral("Enter a ticket subject and details."),
      QStringLiteral("Zelvane session is not available."),
      QStringLiteral("Ticket {ticket} opened."),
      QStringLiteral("Could not open the ticket. Try again."),
  };
}

// Also the set for any code without a branch in fromLanguage. A caller asking for "nl" gets these
// texts with "it" as the language value, so that value tells which set was chosen, not which was
// asked for.
SupportTicketCopy italian() {
  return {
      QStringLiteral("it"),
      QStringLiteral("Supporto Zelvane"),
      QStringLiteral("Ticket"),
      QStringLiteral("Oggetto"),
      QStringLiteral("Esempio: email di verifica non ricevuta"),
      QStringLiteral("Dettagli"),
      QStringLiteral("Descrivi il problema senza inserire password o dati del vault."),
      QStringLiteral("Apri ticket"),
      QStringLiteral("Invio..."),
      QStringLiteral("Ticket seguiti"),
      QStringLiteral("Nessun ticket seguito."),
      QStringLiteral("Nessun oggetto"),
      QStringLiteral("Aggiorna"),
      QStringLiteral("Richiesta"),
      QStringLiteral("Risposte"),
      QStringLiteral("Ancora nessuna risposta."),
      QStringLiteral("Inserisci oggetto e dettagli del ticket."),
      QStringLiteral("La sessione Zelvane non è disponibile."),
      QStringLiteral("Ticket {ticket} aperto."),
      QStringLiteral("Impossibile aprire il ticket. Riprova."),
  };
}

// Addresses the user formally (Décrivez, Saisissez, Réessayez), unlike the Italian, German and
// Spanish sets. The space before the colon in the example is normal French typography and should
// stay.
SupportTicketCopy french() {
  return {
      QStringLiteral("fr"),
      QStringLiteral("Assistance Zelvane"),
      QStringLiteral("Ticket"),
      QStringLiteral("Objet"),
      QStringLiteral("Exemple : e-mail de vérification non reçu"),
      QStringLiteral("Détails"),
      QStringLiteral("Décrivez le problème sans saisir de mot de passe ni de données du coffre."),
      QStringLiteral("Ouvrir un ticket"),
      QStringLiteral("Envoi..."),
      QStringLiteral("Tickets suivis"),
      QStringLiteral("Aucun ticket suivi pour l'instant."),
      QStringLiteral("Sans objet"),
      QStringLiteral("Actualiser"),
      QStringLiteral("Demande"),
      QStringLiteral("Réponses"),
      QStringLiteral("Aucune réponse pour l'instant."),
      QStringLiteral("Saisissez l'objet et les détails du ticket."),
      QStringLiteral("La session Zelvane n'est pas disponible."),
      QStringLiteral("Ticket {ticket} ouvert."),
      QStringLiteral("Impossible d'ouvrir le ticket. Réessayez."),
  };
}

// Uses the informal form throughout (Beschreibe, Gib, Versuche), so new texts should not switch to
// "Sie". Several strings run longer than the English ones, which makes this a useful set for
// checking that labels and buttons fit.
SupportTicketCopy german() {
  return {
      QStringLiteral("de"),
      QStringLiteral("Zelvane-Support"),
      QStringLiteral("Ticket"),
      QStringLiteral("Betreff"),
      QStringLiteral("Beispiel: Bestätigungs-E-Mail nicht erhalten"),
      QStringLiteral("Details"),
      QStringLiteral("Beschreibe das Problem, ohne Passwörter oder Tresordaten einzugeben."),
      QStringLiteral("Ticket eröffnen"),
      QStringLiteral("Wird gesendet..."),
      QStringLiteral("Verfolgte Tickets"),
      QStringLiteral("Noch keine verfolgten Tickets."),
      QStringLiteral("Kein Betreff"),
      QStringLiteral("Aktualisieren"),
      QStringLiteral("Anfrage"),
      QStringLiteral("Antworten"),
      QStringLiteral("Noch keine Antworten."),
      QStringLiteral("Gib Betreff und Details des Tickets ein."),
      QStringLiteral("Die Zelvane-Sitzung ist nicht verfügbar."),
      QStringLiteral("Ticket {ticket} eröffnet."),
      QStringLiteral("Das Ticket konnte nicht eröffnet werden. Versuche es erneut."),
  };
}

// Informal imperatives again (Describe, Introduce, Inténtalo). The accented letters here and in
// the other sets are written directly in the source, and QStringLiteral turns them into UTF-16 at
// compile time, so the file must stay in the encoding the compiler expects.
SupportTicketCopy spanish() {
  return {
      QStringLiteral("es"),
      QStringLiteral("Soporte de Zelvane"),
      QStringLiteral("Ticket"),
      QStringLiteral("Asunto"),
      QStringLiteral("Ejemplo: no recibí el correo de verificación"),
      QStringLiteral("Detalles"),
      QStringLiteral("Describe el problema sin escribir contraseñas ni datos de la bóveda."),
      QStringLiteral("Abrir ticket"),
      QStringLiteral("Enviando..."),
      QStringLiteral("Tickets en seguimiento"),
      QStringLiteral("Aún no hay tickets en seguimiento."),
      QStringLiteral("Sin asunto"),
      QStringLiteral("Actualizar"),
      QStringLiteral("Solicitud"),
      QStringLiteral("Respuestas"),
      QStringLiteral("Aún no hay respuestas."),
      QStringLiteral("Introduce el asunto y los detalles del ticket."),
      QStringLiteral("La sesión de Zelvane no está disponible."),
      QStringLiteral("Ticket {ticket} abierto."),
      QStringLiteral("No se pudo abrir el ticket. Inténtalo de nuevo."),
  };
}

// Chosen for the bare code "pt" alone. A regional code such as "pt-BR" does not match and would
// get Italian, so a caller has to cut the region off first.
SupportTicketCopy portuguese() {
  return {
      QStringLiteral("pt"),
      QStringLiteral("Suporte Zelvane"),
      QStringLiteral("Ticket"),
      QStringLiteral("Assunto"),
      QStringLiteral("Exemplo: e-mail de verificação não recebido"),
      QStringLiteral("Detalhes"),
      QStringLiteral("Descreva o problema sem informar senhas ou dados do cofre."),
      QStringLiteral("Abrir ticket"),
      QStringLiteral("Enviando..."),
      QStringLiteral("Tickets acompanhados"),
      QStringLiteral("Nenhum ticket acompanhado ainda."),
      QStringLiteral("Sem assunto"),
      QStringLiteral("Atualizar"),
      QStringLiteral("Solicitação"),
      QStringLiteral("Respostas"),
      QStringLiteral("Nenhuma resposta ainda."),
      QStringLiteral("Informe o assunto e os detalhes do ticket."),
      QStringLiteral("A sessão Zelvane não está disponível."),
      QStringLiteral("Ticket {ticket} aberto."),
      QStringLiteral("Não foi possível abrir o ticket. Tente novamente."),
  };
}

// Written in simplified characters, and the one Chinese set there is. The spaces around {ticket}
// stay in the result: with 42 the snack reads "工单 42 已提交。"
SupportTicketCopy chinese() {
  return {
      QStringLiteral("zh"),
      QStringLiteral("Zelvane 支持"),
      QStringLiteral("工单"),
      QStringLiteral("主题"),
      QStringLiteral("例如：未收到验证邮件"),
      QStringLiteral("详情"),
      QStringLiteral("请描述问题，不要输入密码或保险库数据。"),
      QStringLiteral("提交工单"),
      QStringLiteral("正在发送..."),
      QStringLiteral("跟踪的工单"),
      QStringLiteral("暂无跟踪的工单。"),
      QStringLiteral("无主题"),
      QStringLiteral("刷新"),
      QStringLiteral("请求"),
      QStringLiteral("回复"),
      QStringLiteral("暂无回复。"),
      QStringLiteral("请输入工单主题和详情。"),
      QStringLiteral("Zelvane 会话不可用。"),
      QStringLiteral("工单 {ticket} 已提交。"),
      QStringLiteral("无法提交工单，请重试。"),
  };
}

// The punctuation is mostly full width, but the braces of {ticket} must remain the ASCII ones.
// Full-width braces would not be found, and the token would appear on screen as it is.
SupportTicketCopy japanese() {
  return {
      QStringLiteral("ja"),
      QStringLiteral("Zelvane サポート"),
      QStringLiteral("チケット"),
      QStringLiteral("件名"),
      QStringLiteral("例：確認メールが届かない"),
      QStringLiteral("詳細"),
      QStringLiteral("パスワードや保管庫のデータを入力せずに問題を説明してください。"),
      QStringLiteral("チケットを作成"),
      QStringLiteral("送信中..."),
      QStringLiteral("追跡中のチケット"),
      QStringLiteral("追跡中のチケットはまだありません。"),
      QStringLiteral("件名なし"),
      QStringLiteral("更新"),
      QStringLiteral("お問い合わせ内容"),
      QStringLiteral("返信"),
      QStringLiteral("まだ返信はありません。"),
      QStringLiteral("チケットの件名と詳細を入力してください。"),
      QStringLiteral("Zelvane セッションを利用できません。"),
      QStringLiteral("チケット {ticket} を作成しました。"),
      QStringLiteral("チケットを作成できませんでした。もう一度お試しください。"),
  };
}

// The snack writes the subject particle as 이(가) because the right form depends on how the number
// before it is read: one ending in 1 (일) takes 이, one ending in 2 (이) takes 가. The text is fixed
// before the number is known, so it carries both.
SupportTicketCopy korean() {
  return {
      QStringLiteral("ko"),
      QStringLiteral("Zelvane 지원"),
      QStringLiteral("티켓"),
      QStringLiteral("제목"),
      QStringLiteral("예: 인증 이메일을 받지 못함"),
      QStringLiteral("세부 정보"),
      QStringLiteral("비밀번호나 금고 데이터를 입력하지 말고 문제를 설명하세요."),
      QStringLiteral("티켓 열기"),
      QStringLiteral("보내는 중..."),
      QStringLiteral("추적 중인 티켓"),
      QStringLiteral("추적 중인 티켓이 아직 없습니다."),
      QStringLiteral("제목 없음"),
      QStringLiteral("새로 고침"),
      QStringLiteral("요청"),
      QStringLiteral("답변"),
      QStringLiteral("아직 답변이 없습니다."),
      QStringLiteral("티켓 제목과 세부 정보를 입력하세요."),
      QStringLiteral("Zelvane 세션을 사용할 수 없습니다."),
      QStringLiteral("티켓 {ticket}이(가) 열렸습니다."),
      QStringLiteral("티켓을 열 수 없습니다. 다시 시도하세요."),
  };
}

// Endings agree with the nouns: "открыто" is neuter to match "Обращение", and "недоступен" is
// masculine to match "Сеанс". Replacing either noun means checking the words that depend on it, in
// the other strings too.
SupportTicketCopy russian() {
  return {
      QStringLiteral("ru"),
      QStringLiteral("Поддержка Zelvane"),
      QStringLiteral("Обращение"),
      QStringLiteral("Тема"),
      QStringLiteral("Например: не пришло письмо для подтверждения"),
      QStringLiteral("Подробности"),
      QStringLiteral("Опишите проблему, не вводя пароли и данные хранилища."),
      QStringLiteral("Открыть обращение"),
      QStringLiteral("Отправка..."),
      QStringLiteral("Отслеживаемые обращения"),
      QStringLiteral("Отслеживаемых обращений пока нет."),
      QStringLiteral("Без темы"),
      QStringLiteral("Обновить"),
      QStringLiteral("Запрос"),
      QStringLiteral("Ответы"),
      QStringLiteral("Ответов пока нет."),
      QStringLiteral("Введите тему и подробности обращения."),
      QStringLiteral("Сеанс Zelvane недоступен."),
      QStringLiteral("Обращение {ticket} открыто."),
      QStringLiteral("Не удалось открыть обращение. Попробуйте снова."),
  };
}

// The strings are stored in reading order and the text layout turns them right to left when drawn.
// An editor may show {ticket} or the final full stop in an unexpected place, so judge the order by
// the stored characters and not by how the line looks.
SupportTicketCopy arabic() {
  return {
      QStringLiteral("ar"),
      QStringLiteral("دعم Zelvane"),
      QStringLiteral("تذكرة"),
      QStringLiteral("الموضوع"),
      QStringLiteral("مثال: لم تصل رسالة التحقق"),
      QStringLiteral("التفاصيل"),
      QStringLiteral("صف المشكلة دون إدخال كلمات مرور أو بيانات الخزنة."),
      QStringLiteral("فتح تذكرة"),
      QStringLiteral("جارٍ الإرسال..."),
      QStringLiteral("التذاكر المتابَعة"),
      QStringLiteral("لا توجد تذاكر متابَعة بعد."),
      QStringLiteral("بلا موضوع"),
      QStringLiteral("تحديث"),
      QStringLiteral("الطلب"),
      QStringLiteral("الردود"),
      QStringLiteral("لا توجد ردود بعد."),
      QStringLiteral("أدخل موضوع التذكرة وتفاصيلها."),
      QStringLiteral("جلسة Zelvane غير متاحة."),
      QStringLiteral("تم فتح التذكرة {ticket}."),
      QStringLiteral("تعذّر فتح التذكرة. حاول مرة أخرى."),
  };
}

}  // namespace

// Matches the whole code, case included, so "EN", "en-US" and "en_US" all miss the English branch.
// A missing language is not reported: an unknown or empty code quietly gives Italian. Adding a
// language takes both a builder and a branch here, since a builder without a branch is never
// reached.
SupportTicketCopy SupportTicketCopy::fromLanguage(const QString& languageCode) {
  if (languageCode == QLatin1String("en")) return english();
  if (languageCode == QLatin1String("fr")) return french();
  if (languageCode == QLatin1String("de")) return german();
  if (languageCode == QLatin1String("es")) return spanish();
  if (languageCode == QLatin1String("zh")) return chinese();
  if (languageCode == QLatin1String("ja")) return japanese();
  if (languageCode == QLatin1String("pt")) return portuguese();
  if (languageCode == QLatin1String("ko")) return korean();
  if (languageCode == QLatin1String("ru")) return russian();
  if (languageCode == QLatin1String("ar")) return arabic();
  // Italian has no test of its own; "it" arrives here along with everything unmatched. The
  // branches above can be reordered freely, as no two codes are equal, but this return must stay
  // last.
  return italian();
}

// Fills the ticket's number into the success message. The number is inserted as given, with no
// formatting, so an empty one leaves two spaces in "Ticket  opened."
QString SupportTicketCopy::createdSnack(const QString& displayNumber) const {
  // Works on a copy, so the template keeps its token and the same object can announce further
  // tickets.
  QString text = createdTemplate;
  const qsizetype at = text.indexOf(QLatin1String("{ticket}"));
  // The 8 is the length of "{ticket}" and has to change with it. In "Ticket {ticket} opened." the
  // token is found at 7, and replacing 8 characters with "42" gives "Ticket 42 opened." Only the
  // first token is replaced. Without one, indexOf returns -1 and the text goes out unchanged,
  // without the number.
  if (at >= 0) text.replace(at, 8, displayNumber);
  return text;
}

}  // namespace zelvane
