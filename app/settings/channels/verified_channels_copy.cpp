/*
 * Holds the texts of the alert channel settings in eleven languages and picks one set by language
 * code. Each builder in the unnamed namespace returns a complete set, with its own code as the
 * first entry. fromLanguage chooses the builder, and verifiedBadge later reads that stored code to
 * word a count in the same language. A new language therefore needs a builder, a line in
 * fromLanguage and, unless the English wording suits it, a branch in verifiedBadge. The texts are
 * UTF-8 in the source, so the compiler has to read it as such.
 */
#include "app/settings/channels/verified_channels_copy.h"

#include <string>

#include "app/l10n/zelvane_plural.h"

namespace zelvane {

namespace {

// The set used for "en" and for every code that fromLanguage does not recognise. Its order is the
// pattern the other builders follow entry by entry.
VerifiedChannelsCopy english() {
  // Values are matched to fields by position alone. Since all 31 entries are strings, swapping two
  // still compiles and simply shows the wrong text in the wrong place, so a new field has to be
  // inserted at the same position in every builder.
  return {
      QStringLiteral("en"),
      QStringLiteral("Alerts and delivery"),
      QStringLiteral("Primary email is active by default for Notifications, Recovery, and Heartbeat checks."),
      QStringLiteral("Primary email"),
      QStringLiteral("Active by default for notifications, recovery, and heartbeat."),
      QStringLiteral("Active"),
      QStringLiteral("Second recovery email"),
      QStringLiteral("Email address"),
      QStringLiteral("Not available in your country"),
      QStringLiteral("SMS"),
      QStringLiteral("Not configured"),
      QStringLiteral("Optional"),
      QStringLiteral("Verified"),
      QStringLiteral("Destination"),
      QStringLiteral("OTP code"),
      QStringLiteral("Send OTP"),
      QStringLiteral("Sending..."),
      QStringLiteral("Confirm"),
      QStringLiteral("Open Telegram, press Start in the Zelvane bot, then come back here to check the connection."),
      QStringLiteral("Connect Telegram"),
      QStringLiteral("I pressed Start"),
      QStringLiteral("Refresh"),
      QStringLiteral("Zelvane session is not available."),
      QStringLiteral("Enter a destination."),
      QStringLiteral("Enter destination and OTP code."),
      QStringLiteral("OTP sent. Check the selected channel."),
      QStringLiteral("Channel verified."),
      QStringLiteral("Telegram opened. Press Start in the Zelvane bot."),
      QStringLiteral("Telegram linked and active."),
      QStringLiteral("Connection not found. Press Start in the bot and try again."),
      QStringLiteral("Operation not completed. Check details and try again."),
  };
}

// Adjectives agree with the noun they describe: "Attiva" is feminine for the primary email, while
// "Verificato" and "Non configurato" are masculine. The active label therefore cannot be reused
// unchanged for a masculine noun. The user is addressed informally, as in "premi" and "riprova".
VerifiedChannelsCopy italian() {
  return {
      QStringLiteral("it"),
      QStringLiteral("Avvisi e consegna"),
      QStringLiteral("L'email principale è attiva di default per notifiche, recupero e controlli Heartbeat."),
      QStringLiteral("Email principale"),
      QStringLiteral("Attiva di default per notifiche, recupero e heartbeat."),
      QStringLiteral("Attiva"),
      QStringLiteral("Seconda email di recupero"),
      QStringLiteral("Indirizzo email"),
      QStringLiteral("Non disponibile nel tuo paese"),
      QStringLiteral("SMS"),
      QStringLiteral("Non configurato"),
      QStringLiteral("Facoltativo"),
      QStringLiteral("Verificato"),
      QStringLiteral("Destinazione"),
      QStringLiteral("Codice OTP"),
      QStringLiteral("Invia OTP"),
      QStringLiteral("Invio..."),
      QStringLiteral("Conferma"),
      QStringLiteral("Apri Telegram, premi Avvia nel bot Zelvane, poi torna qui per verificare il collegamento."),
      QStringLiteral("Collega Telegram"),
      QStringLiteral("Ho premuto Avvia"),
      QStringLiteral("Aggiorna"),
      QStringLiteral("La sessione Zelvane non è disponibile."),
      QStringLiteral("Inserisci una destinazione."),
      QStringLiteral("Inserisci destinazione e codice OTP."),
      QStringLiteral("OTP inviato. Controlla il canale selezionato."),
      QStringLiteral("Canale verificato."),
      QStringLiteral("Telegram aperto. Premi Avvia nel bot Zelvane."),
      QStringLiteral("Telegram collegato e attivo."),
      QStringLiteral("Collegamento non trovato. Premi Avvia nel bot e riprova."),
      QStringLiteral("Operazione non completata. Controlla i dati e riprova."),
  };
}

// Uses the formal "vous" throughout. "Démarrer" names the bot's button in four entries: the
// instructions, the button that reports it pressed, the notice that Telegram is open and the
// failed check. They have to change together, or the user is told to look for a button under two
// names. The other languages repeat their own word for it in the same four places.
VerifiedChannelsCopy french() {
  // The long sentence on the primary email is two adjacent literals inside one QStringLiteral,
  // which the compiler joins into a single entry. The space before the first closing quote is what
  // separates "contrôles" from "Heartbeat".
  return {
      QStringLiteral("fr"),
      QStringLiteral("Alertes et envoi"),
      QStringLiteral("L'e-mail principal est actif par défaut pour les notifications, la récupération et les contrôles "
                     "Heartbeat."),
      QStringLiteral("E-mail principal"),
      QStringLiteral("Actif par défaut pour les notifications, la récupération et le heartbeat."),
      QStringLiteral("Actif"),
      QStringLiteral("Second e-mail de récupération"),
      QStringLiteral("Adresse e-mail"),
      QStringLiteral("Non disponible dans votre pays"),
      QStringLiteral("SMS"),
      QStringLiteral("Non configuré"),
      QStringLiteral("Facultatif"),
      QStringLiteral("Vérifié"),
      QStringLiteral("Destination"),
      QStringLiteral("Code OTP"),
      QStringLiteral("Envoyer l'OTP"),
      QStringLiteral("Envoi..."),
      QStringLiteral("Confirmer"),
      QStringLiteral(
          "Ouvrez Telegram, appuyez sur Démarrer dans le bot Zelvane, puis revenez ici pour vérifier la connexion."),
      QStringLiteral("Connecter Telegram"),
      QStringLiteral("J'ai appuyé sur Démarrer"),
      QStringLiteral("Actualiser"),
      QStringLiteral("La session Zelvane n'est pas disponible."),
      QStringLiteral("Saisissez une destination."),
      QStringLiteral("Saisissez la destination et le code OTP."),
      QStringLiteral("OTP envoyé. Vérifiez le canal choisi."),
      QStringLiteral("Canal vérifié."),
      QStringLiteral("Telegram ouvert. Appuyez sur Démarrer dans le bot Zelvane."),
      QStringLiteral("Telegram connecté et actif."),
      QStringLiteral("Connexion introuvable. Appuyez sur Démarrer dans le bot et réessayez."),
      QStringLiteral("Opération non terminée. Vérifiez les informations et réessayez."),
  };
}

// Addresses the user informally ("deinem Land", "Gib ein Ziel ein"), so new texts should not
// switch to "Sie". "Bestätigt" is capitalised here because it stands alone as a label;
// verifiedBadge has its own lower-case form after the number, and a change of wording has to be
// made in both.
VerifiedChannelsCopy german() {
  // As in the French set, one entry is written as two joined literals, and the space after "und"
  // keeps the words apart.
  return {
      QStringLiteral("de"),
      QStringLiteral("Hinweise und Zustellung"),
      QStringLiteral("Die primäre E-Mail ist standardmäßig für Benachrichtigungen, Wiederherstellung und "
                     "Heartbeat-Prüfungen aktiv."),
      QStringLiteral("Primäre E-Mail"),
      QStringLiteral("Standardmäßig aktiv für Benachrichtigungen, Wiederherstellung und Heartbeat."),
      QStringLiteral("Aktiv"),
      QStringLiteral("Zweite Wiederherstellungs-E-Mail"),
      QStringLiteral("E-Mail-Adresse"),
      QStringLiteral("In deinem Land nicht verfügbar"),
      QStringLiteral("SMS"),
      QStringLiteral("Nicht eingerichtet"),
      QStringLiteral("Optional"),
      QStringLiteral("Bestätigt"),
      QStringLiteral("Ziel"),
      QStringLiteral("OTP-Code"),
      QStringLiteral("OTP senden"),
      QStringLiteral("Wird gesendet..."),
      QStringLiteral("Bestätigen"),
      QStringLiteral("Öffne Telegram, tippe im Zelvane-Bot auf Start und prüfe dann hier die Verbindung."),
      QStringLiteral("Telegram verbinden"),
      QStringLiteral("Ich habe Start gedrückt"),
      QStringLiteral("Aktualisieren"),
      QStringLiteral("Die Zelvane-Sitzung ist nicht verfügbar."),
      QStringLiteral("Gib ein Ziel ein."),
      QStringLiteral("Gib Ziel und OTP-Code ein."),
      QStringLiteral("OTP gesendet. Prüfe den gewählten Kanal."),
      QStringLiteral("Kanal bestätigt."),
      QStringLiteral("Telegram geöffnet. Tippe im Zelvane-Bot auf Start."),
      QStringLiteral("Telegram verbunden und aktiv."),
      QStringLiteral("Verbindung nicht gefunden. Tippe im Bot auf Start und versuche es erneut."),
      QStringLiteral("Vorgang nicht abgeschlossen. Prüfe die Angaben und versuche es erneut."),
  };
}

// "Activo" is masculine because it describes "correo"; a feminine noun there would need another
// form. Wording is informal ("pulsa", "tu país"). The word "verificado" appears again in
// verifiedBadge, in singular and plural, and is not taken from this set.
VerifiedChannelsCopy spanish() {
  return {
      QStringLiteral("es"),
      QStringLiteral("Alertas y entrega"),
      QStringLiteral(
          "El correo principal está activo por defecto para notificaciones, recuperación y controles Heartbeat."),
      QStringLiteral("Correo principal"),
      QStringLiteral("Activo por defecto para notificaciones, recuperación y heartbeat."),
      QStringLiteral("Activo"),
      QStringLiteral("Segundo correo de recuperación"),
      QStringLiteral("Dirección de correo"),
      QStringLiteral("No disponible en tu país"),
      QStringLiteral("SMS"),
      QStringLiteral("No configurado"),
      QStringLiteral("Opcional"),
      QStringLiteral("Verificado"),
      QStringLiteral("Destino"),
      QStringLiteral("Código OTP"),
      QStringLiteral("Enviar OTP"),
      QStringLiteral("Enviando..."),
      QStringLiteral("Confirmar"),
      QStringLiteral("Abre Telegram, pulsa Iniciar en el bot de Zelvane y vuelve aquí para comprobar la conexión."),
      QStringLiteral("Conectar Telegram"),
      QStringLiteral("He pulsado Iniciar"),
      QStringLiteral("Actualizar"),
      QStringLiteral("La sesión de Zelvane no está disponible."),
      QStringLiteral("Introduce un destino."),
      QStringLiteral("Introduce el destino y el código OTP."),
      QStringLiteral("OTP enviado. Revisa el canal seleccionado."),
      QStringLiteral("Canal verificado."),
      QStringLiteral("Telegram abierto. Pulsa Iniciar en el bot de Zelvane."),
      QStringLiteral("Telegram vinculado y activo."),
      QStringLiteral("Conexión no encontrada. Pulsa Iniciar en el bot y vuelve a intentarlo."),
      QStringLiteral("Operación no completada. Revisa los datos y vuelve a intentarlo."),
  };
}

// Serves the bare code "pt", with no separate sets for regional variants. The label "Verificado"
// matches the singular in verifiedBadge, where Portuguese shares its two forms with Spanish, so
// rewording it for one language means splitting that branch.
VerifiedChannelsCopy portuguese() {
  return {
      QStringLiteral("pt"),
      QStringLiteral("Alertas e entrega"),
      QStringLiteral(
          "O e-mail principal está ativo por padrão para notificações, recuperação e verificações Heartbeat."),
      QStringLiteral("E-mail principal"),
      QStringLiteral("Ativo por padrão para notificações, recuperação e heartbeat."),
      QStringLiteral("Ativo"),
      QStringLiteral("Segundo e-mail de recuperação"),
      QStringLiteral("Endereço de e-mail"),
      QStringLiteral("Indisponível no seu país"),
      QStringLiteral("SMS"),
      QStringLiteral("Não configurado"),
      QStringLiteral("Opcional"),
      QStringLiteral("Verificado"),
      QStringLiteral("Destino"),
      QStringLiteral("Código OTP"),
      QStringLiteral("Enviar OTP"),
      QStringLiteral("Enviando..."),
      QStringLiteral("Confirmar"),
      QStringLiteral("Abra o Telegram, toque em Iniciar no bot Zelvane e volte aqui para verificar a conexão."),
      QStringLiteral("Conectar Telegram"),
      QStringLiteral("Toquei em Iniciar"),
      QStringLiteral("Atualizar"),
      QStringLiteral("A sessão Zelvane não está disponível."),
      QStringLiteral("Informe um destino."),
      QStringLiteral("Informe o destino e o código OTP."),
      QStringLiteral("OTP enviado. Verifique o canal selecionado."),
      QStringLiteral("Canal verificado."),
      QStringLiteral("Telegram aberto. Toque em Iniciar no bot Zelvane."),
      QStringLiteral("Telegram vinculado e ativo."),
      QStringLiteral("Conexão não encontrada. Toque em Iniciar no bot e tente novamente."),
      QStringLiteral("Operação não concluída. Verifique os dados e tente novamente."),
  };
}

// Punctuation is full-width and the button name stands in curly quotes, which are ordinary
// characters in a C++ literal and need no escaping; straight quotes would end the string. The SMS
// label is translated here, as in the Arabic set, while the other sets keep the abbreviation.
VerifiedChannelsCopy chinese() {
  return {
      QStringLiteral("zh"),
      QStringLiteral("提醒与送达"),
      QStringLiteral("主邮箱默认用于通知、恢复和 Heartbeat 检查。"),
      QStringLiteral("主邮箱"),
      QStringLiteral("默认用于通知、恢复和心跳检查。"),
      QStringLiteral("已启用"),
      QStringLiteral("第二恢复邮箱"),
      QStringLiteral("邮箱地址"),
      QStringLiteral("在您所在的国家/地区不可用"),
      QStringLiteral("短信"),
      QStringLiteral("未配置"),
      QStringLiteral("可选"),
      QStringLiteral("已验证"),
      QStringLiteral("目标地址"),
      QStringLiteral("OTP 验证码"),
      QStringLiteral("发送 OTP"),
      QStringLiteral("正在发送..."),
      QStringLiteral("确认"),
      QStringLiteral("打开 Telegram，在 Zelvane 机器人中点按“开始”，然后回到这里检查连接。"),
      QStringLiteral("连接 Telegram"),
      QStringLiteral("我已点按“开始”"),
      QStringLiteral("刷新"),
      QStringLiteral("Zelvane 会话不可用。"),
      QStringLiteral("请输入目标地址。"),
      QStringLiteral("请输入目标地址和 OTP 验证码。"),
      QStringLiteral("OTP 已发送。请查看所选渠道。"),
      QStringLiteral("渠道已验证。"),
      QStringLiteral("已打开 Telegram。请在 Zelvane 机器人中点按“开始”。"),
      QStringLiteral("Telegram 已连接并启用。"),
      QStringLiteral("未找到连接。请在机器人中点按“开始”后重试。"),
      QStringLiteral("操作未完成。请检查信息后重试。"),
  };
}

// The button name is set in corner brackets in each of the four entries that mention it, which
// marks it off from the surrounding text because there are no spaces between words. The verified
// label "確認済み" is also the opening of the badge text, while the shorter "確認" is the confirm
// button.
VerifiedChannelsCopy japanese() {
  return {
      QStringLiteral("ja"),
      QStringLiteral("通知と配信"),
      QStringLiteral("メインのメールは、通知・復旧・Heartbeat チェックに既定で使われます。"),
      QStringLiteral("メインのメール"),
      QStringLiteral("通知・復旧・ハートビートに既定で有効です。"),
      QStringLiteral("有効"),
      QStringLiteral("2つ目の復旧用メール"),
      QStringLiteral("メールアドレス"),
      QStringLiteral("お住まいの国では利用できません"),
      QStringLiteral("SMS"),
      QStringLiteral("未設定"),
      QStringLiteral("任意"),
      QStringLiteral("確認済み"),
      QStringLiteral("宛先"),
      QStringLiteral("OTP コード"),
      QStringLiteral("OTP を送信"),
      QStringLiteral("送信中..."),
      QStringLiteral("確認"),
      QStringLiteral("Telegram を開き、Zelvane ボットで「開始」を押してから、ここに戻って接続を確認してください。"),
      QStringLiteral("Telegram を接続"),
      QStringLiteral("「開始」を押しました"),
      QStringLiteral("更新"),
      QStringLiteral("Zelvane セッションを利用できません。"),
      QStringLiteral("宛先を入力してください。"),
      QStringLiteral("宛先と OTP コードを入力してください。"),
      QStringLiteral("OTP を送信しました。選択したチャネルを確認してください。"),
      QStringLiteral("チャネルを確認しました。"),
      QStringLiteral("Telegram を開きました。Zelvane ボットで「開始」を押してください。"),
      QStringLiteral("Telegram を接続し、有効にしました。"),
      QStringLiteral("接続が見つかりません。ボットで「開始」を押してからもう一度お試しください。"),
      QStringLiteral("操作を完了できませんでした。内容を確認してもう一度お試しください。"),
  };
}

// Particles are attached directly to the word before them and depend on its final sound, as in
// "Telegram을" but "OTP를". Replacing a name inside a sentence can therefore require another
// particle as well, so these texts do not lend themselves to simple substitution.
VerifiedChannelsCopy korean() {
  return {
      QStringLiteral("ko"),
      QStringLiteral("알림 및 전달"),
      QStringLiteral("기본 이메일은 알림, 복구, Heartbeat 확인에 기본으로 사용됩니다."),
      QStringLiteral("기본 이메일"),
      QStringLiteral("알림, 복구, 하트비트에 기본으로 사용됩니다."),
      QStringLiteral("활성"),
      QStringLiteral("두 번째 복구 이메일"),
      QStringLiteral("이메일 주소"),
      QStringLiteral("거주 국가에서 사용할 수 없음"),
      QStringLiteral("SMS"),
      QStringLiteral("설정되지 않음"),
      QStringLiteral("선택 사항"),
      QStringLiteral("인증됨"),
      QStringLiteral("대상"),
      QStringLiteral("OTP 코드"),
      QStringLiteral("OTP 보내기"),
      QStringLiteral("보내는 중..."),
      QStringLiteral("확인"),
      QStringLiteral("Telegram을 열고 Zelvane 봇에서 시작을 누른 다음 여기로 돌아와 연결을 확인하세요."),
      QStringLiteral("Telegram 연결"),
      QStringLiteral("시작을 눌렀습니다"),
      QStringLiteral("새로 고침"),
      QStringLiteral("Zelvane 세션을 사용할 수 없습니다."),
      QStringLiteral("대상을 입력하세요."),
      QStringLiteral("대상과 OTP 코드를 입력하세요."),
      QStringLiteral("OTP를 보냈습니다. 선택한 채널을 확인하세요."),
      QStringLiteral("채널이 인증되었습니다."),
      QStringLiteral("Telegram이 열렸습니다. Zelvane 봇에서 시작을 누르세요."),
      QStringLiteral("Telegram이 연결되어 활성화되었습니다."),
      QStringLiteral("연결을 찾을 수 없습니다. 봇에서 시작을 누르고 다시 시도하세요."),
      QStringLiteral("작업을 완료하지 못했습니다. 내용을 확인하고 다시 시도하세요."),
  };
}

// Endings follow gender and case. "Активна" is feminine to agree with "почта", while
// "Подтверждено" and "Не настроено" are neuter and stand on their own. The field label "Адресат"
// becomes "адресата" in the messages that ask for it, so the label cannot be pasted into them.
VerifiedChannelsCopy russian() {
  return {
      QStringLiteral("ru"),
      QStringLiteral("Оповещения и доставка"),
      QStringLiteral("Основная почта по умолчанию используется для уведомлений, восстановления и проверок Heartbeat."),
      QStringLiteral("Основная почта"),
      QStringLiteral("По умолчанию для уведомлений, восстановления и heartbeat."),
      QStringLiteral("Активна"),
      QStringLiteral("Вторая почта для восстановления"),
      QStringLiteral("Адрес электронной почты"),
      QStringLiteral("Недоступно в вашей стране"),
      QStringLiteral("SMS"),
      QStringLiteral("Не настроено"),
      QStringLiteral("Необязательно"),
      QStringLiteral("Подтверждено"),
      QStringLiteral("Адресат"),
      QStringLiteral("Код OTP"),
      QStringLiteral("Отправить OTP"),
      QStringLiteral("Отправка..."),
      QStringLiteral("Подтвердить"),
      QStringLiteral(
          "Откройте Telegram, нажмите «Старт» в боте Zelvane и вернитесь сюда, чтобы проверить подключение."),
      QStringLiteral("Подключить Telegram"),
      QStringLiteral("Я нажал «Старт»"),
      QStringLiteral("Обновить"),
      QStringLiteral("Сеанс Zelvane недоступен."),
      QStringLiteral("Введите адресата."),
      QStringLiteral("Введите адресата и код OTP."),
      QStringLiteral("OTP отправлен. Проверьте выбранный канал."),
      QStringLiteral("Канал подтверждён."),
      QStringLiteral("Telegram открыт. Нажмите «Старт» в боте Zelvane."),
      QStringLiteral("Telegram подключён и активен."),
      QStringLiteral("Подключение не найдено. Нажмите «Старт» в боте и попробуйте снова."),
      QStringLiteral("Операция не выполнена. Проверьте данные и попробуйте снова."),
  };
}

// Right-to-left text with Latin words such as Telegram and OTP inside it. The characters are
// stored in reading order, and the mixed directions are resolved only when the text is displayed,
// so an editor may show a line in a different order from the one in memory. Check edits by the
// stored order, not by how the line looks.
VerifiedChannelsCopy arabic() {
  return {
      QStringLiteral("ar"),
      QStringLiteral("التنبيهات والتسليم"),
      QStringLiteral("البريد الإلكتروني الأساسي مفعّل افتراضيًا للإشعارات والاسترداد وفحوصات Heartbeat."),
      QStringLiteral("البريد الإلكتروني الأساسي"),
      QStringLiteral("مفعّل افتراضيًا للإشعارات والاسترداد ونبض الحياة."),
      QStringLiteral("مفعّل"),
      QStringLiteral("بريد استرداد ثانٍ"),
      QStringLiteral("عنوان البريد الإلكتروني"),
      QStringLiteral("غير متاح في بلدك"),
      QStringLiteral("الرسائل النصية"),
      QStringLiteral("غير مُعدّ"),
      QStringLiteral("اختياري"),
      QStringLiteral("موثّق"),
      QStringLiteral("الوجهة"),
      QStringLiteral("رمز OTP"),
      QStringLiteral("إرسال OTP"),
      QStringLiteral("جارٍ الإرسال..."),
      QStringLiteral("تأكيد"),
      QStringLiteral("افتح Telegram، واضغط ابدأ في بوت Zelvane، ثم عد إلى هنا للتحقق من الاتصال."),
      QStringLiteral("ربط Telegram"),
      QStringLiteral("ضغطت ابدأ"),
      QStringLiteral("تحديث"),
      QStringLiteral("جلسة Zelvane غير متاحة."),
      QStringLiteral("أدخل وجهة."),
      QStringLiteral("أدخل الوجهة ورمز OTP."),
      QStringLiteral("تم إرسال OTP. تحقّق من القناة المختارة."),
      QStringLiteral("تم توثيق القناة."),
      QStringLiteral("تم فتح Telegram. اضغط ابدأ في بوت Zelvane."),
      QStringLiteral("تم ربط Telegram وتفعيله."),
      QStringLiteral("لم يُعثر على الاتصال. اضغط ابدأ في البوت وحاول مرة أخرى."),
      QStringLiteral("لم تكتمل العملية. تحقّق من البيانات وحاول مرة أخرى."),
  };
}

}  // namespace

// Compares the whole code, with case, so "it" gives Italian but "IT" and "it-IT" both fall through
// to English; a caller with a full locale name has to pass only its language part. The codes
// exclude one another, so the order of the tests has no effect. After the fallback the set carries
// "en" rather than the code asked for: asking for "nl" and then for a badge of 2 gives "2
// verified".
VerifiedChannelsCopy VerifiedChannelsCopy::fromLanguage(const QString& languageCode) {
  if (languageCode == QLatin1String("it")) return italian();
  if (languageCode == QLatin1String("fr")) return french();
  if (languageCode == QLatin1String("de")) return german();
  if (languageCode == QLatin1String("es")) return spanish();
  if (languageCode == QLatin1String("zh")) return chinese();
  if (languageCode == QLatin1String("ja")) return japanese();
  if (languageCode == QLatin1String("pt")) return portuguese();
  if (languageCode == QLatin1String("ko")) return korean();
  if (languageCode == QLatin1String("ru")) return russian();
  if (languageCode == QLatin1String("ar")) return arabic();
  return english();
}

// Works from the code stored in the set, not from the current locale, so the badge matches the
// texts around it. Languages whose word changes with the number go through pluralText; the rest
// join the number to a fixed wording. The count is not checked, so 0 and negative numbers are
// worded like others.
QString VerifiedChannelsCopy::verifiedBadge(int count) const {
  // Plain digits with no grouping, whatever the language: 1000 becomes "1000", in the Arabic text
  // too.
  const QString n = QString::number(count);
  // pluralText receives the code as a std::string, so it is converted once here for the three
  // branches that call it.
  const std::string language = languageCode.toStdString();
  if (languageCode == QLatin1String("it")) {
    // Both forms keep the {count} placeholder and n is not used, so filling in the number is left
    // to pluralText. With 1 the text is "1 verificato", with 3 it is "3 verificati". The
    // designated initialisers have to stay in the order in which the fields are declared, so
    // .other comes before .one.
    return pluralText(language, count, {.other = "{count} verificati", .one = "{count} verificato"});
  }
  if (languageCode == QLatin1String("fr")) {
    // The code is passed along because languages differ on which numbers take the singular;
    // French, for one, treats 0 as singular where Italian uses the plural.
    return pluralText(language, count, {.other = "{count} vérifiés", .one = "{count} vérifié"});
  }
  // The participle does not change after a number, so 1 and 5 give "1 bestätigt" and "5
  // bestätigt". The leading space in the literal is the only separator.
  if (languageCode == QLatin1String("de")) return n + QStringLiteral(" bestätigt");
  // The two languages share both word forms but not necessarily the plural rule, so the real code
  // is passed on instead of a fixed one.
  if (languageCode == QLatin1String("es") || languageCode == QLatin1String("pt")) {
    return pluralText(language, count, {.other = "{count} verificados", .one = "{count} verificado"});
  }
  // The number stands between the label and a measure word, giving "已验证 3 个" for 3. Nouns have no
  // plural here, so one pattern serves all counts; the same holds for the Japanese and Korean
  // lines below.
  if (languageCode == QLatin1String("zh")) return QStringLiteral("已验证 ") + n + QStringLiteral(" 个");
  if (languageCode == QLatin1String("ja")) return QStringLiteral("確認済み ") + n + QStringLiteral(" 件");
  // The counter follows the number without a space, so 3 gives "인증됨 3개", unlike the spaced Chinese
  // and Japanese forms.
  if (languageCode == QLatin1String("ko")) return QStringLiteral("인증됨 ") + n + QStringLiteral("개");
  // The neuter form with a colon reads as a label followed by a value, "Подтверждено: 3", which
  // avoids the several forms Russian would need if the word had to agree with the number.
  if (languageCode == QLatin1String("ru")) return QStringLiteral("Подтверждено: ") + n;
  // The number comes after the word in memory; displayed right to left it appears to the left of
  // it. A single form is used for all counts.
  if (languageCode == QLatin1String("ar")) return QStringLiteral("موثّقة ") + n;
  // Reached for "en", which includes sets that came from the fallback in fromLanguage. "verified"
  // is the same for 1 and for many, so no plural choice is needed.
  return n + QStringLiteral(" verified");
}

}  // namespace zelvane
