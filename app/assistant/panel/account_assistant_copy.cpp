/*
 * Supplies the assistant panel's fixed texts in eleven languages, looked up by string key. A
 * language code is cut to its lowercase primary part and matched against kTables, with English as
 * the fallback. The AccountAssistantCopy built from that row refers to one constant text table;
 * text() finds the key's position in kKeys and reads the same position in the table. Key order and
 * text order must therefore change together, in every language. Failure kinds are first turned
 * into keys and then take the same route.
 */
#include "app/assistant/panel/account_assistant_copy.h"

#include <cctype>
#include <utility>

namespace zelvane {
namespace {

using Texts = AccountAssistantCopy::Texts;

// The position of a key here is its index into every Texts table: "send" is 3, so text("send")
// reads "Send" in English and "Invia" in Italian. Inserting, removing or moving a key means doing
// the same in all eleven tables; otherwise every later key shows its neighbour's text. The
// compiler can't notice a swap, as all entries have the same type.
constexpr std::array<std::string_view, kAccountAssistantCopyKeyCount> kKeys{
    "title",    "subtitle",    "question",       "send",          "text",     "voice",     "resume",     "resumeText",
    "mute",     "unmute",      "stop",           "close",         "duration", "remaining", "nearEnd",    "listening",
    "muted",    "existing",    "authentication", "permission",    "playback", "conflict",  "incomplete", "oversize",
    "provider", "unavailable", "connection",     "durationError", "cleanup",
};

// Also shown for languages without a table, because it is the first row of kTables. The limits are
// written into the sentences themselves: 10 minutes at "duration" (12) and "durationError" (27),
// 30 seconds at "nearEnd" (14). A changed limit has to be edited in each language.
constexpr Texts kEnglish{
    "Account assistant",
    "Questions about using Zelvane. No vault contents are shared.",
    "Your question",
    "Send",
    "Start Text",
    "Start Voice",
    "Resume Voice",
    "Resume Text",
    "Mute microphone",
    "Unmute microphone",
    "Stop",
    "Close",
    "Maximum 10 minutes",
    "Remaining",
    "Less than 30 seconds remaining.",
    "Microphone enabled",
    "Microphone muted",
    "An existing conversation was found. Resume or Stop. Previous captions are not recovered.",
    "Unlock or sign in again, then start explicitly.",
    "Microphone unavailable or permission denied. Text is still available.",
    "Audio playback failed. Retry Voice explicitly.",
    "An operation is already pending. Reconcile before starting.",
    "The reply was incomplete. Try again.",
    "The complete reply exceeded the transport limit.",
    "The provider rejected this operation.",
    "Assistant temporarily unavailable. Try again explicitly.",
    "The voice connection was lost. Continue in Text or retry Voice.",
    "The 10-minute conversation has ended.",
    "Cleanup is not confirmed. Try Start again explicitly.",
};

// The "existing" text (17) is two adjacent literals that the compiler joins into one entry. A
// comma between them would make two entries and push "authentication" from 18 to 19, along with
// everything after it. The first half ends in a space because joining adds none.
constexpr Texts kItalian{
    "Assistente dell'account",
    "Domande sull'uso di Zelvane. Nessun contenuto della cassaforte viene condiviso.",
    "La tua domanda",
    "Invia",
    "Avvia testo",
    "Avvia voce",
    "Riprendi voce",
    "Riprendi testo",
    "Disattiva microfono",
    "Attiva microfono",
    "Interrompi",
    "Chiudi",
    "Massimo 10 minuti",
    "Tempo rimasto",
    "Meno di 30 secondi rimasti.",
    "Microfono attivo",
    "Microfono disattivato",
    "È stata trovata una conversazione in corso. Riprendi o interrompi. Le didascalie precedenti non vengono "
    "recuperate.",
    "Sblocca o accedi di nuovo, poi avvia esplicitamente.",
    "Microfono non disponibile o permesso negato. Il testo resta disponibile.",
    "Riproduzione audio non riuscita. Riprova la voce esplicitamente.",
    "Un'operazione è già in sospeso. Riconcilia prima di iniziare.",
    "La risposta era incompleta. Riprova.",
    "La risposta completa ha superato il limite di trasporto.",
    "Il fornitore ha rifiutato questa operazione.",
    "Assistente temporaneamente non disponibile. Riprova esplicitamente.",
    "La connessione vocale si è interrotta. Continua in testo o riprova la voce.",
    "La conversazione di 10 minuti è terminata.",
    "La chiusura non è confermata. Riprova ad avviare esplicitamente.",
};

// "existing" is split over two literals here too, without a comma between them. Addresses the user
// formally ("Votre question"), so new texts should keep the "vous" form.
constexpr Texts kFrench{
    "Assistant du compte",
    "Questions sur l'utilisation de Zelvane. Aucun contenu du coffre n'est partagé.",
    "Votre question",
    "Envoyer",
    "Démarrer le texte",
    "Démarrer la voix",
    "Reprendre la voix",
    "Reprendre le texte",
    "Couper le micro",
    "Réactiver le micro",
    "Arrêter",
    "Fermer",
    "10 minutes maximum",
    "Temps restant",
    "Moins de 30 secondes restantes.",
    "Micro activé",
    "Micro coupé",
    "Une conversation en cours a été trouvée. Reprenez-la ou arrêtez-la. Les sous-titres précédents ne sont pas "
    "récupérés.",
    "Déverrouillez ou reconnectez-vous, puis démarrez explicitement.",
    "Micro indisponible ou autorisation refusée. Le texte reste disponible.",
    "La lecture audio a échoué. Relancez la voix explicitement.",
    "Une opération est déjà en attente. Réconciliez avant de démarrer.",
    "La réponse était incomplète. Réessayez.",
    "La réponse complète dépassait la limite de transport.",
    "Le fournisseur a refusé cette opération.",
    "Assistant temporairement indisponible. Réessayez explicitement.",
    "La connexion vocale a été perdue. Continuez en texte ou relancez la voix.",
    "La conversation de 10 minutes est terminée.",
    "Le nettoyage n'est pas confirmé. Relancez le démarrage explicitement.",
};

// As in Italian and French, "existing" spans two joined literals. The wording is formal ("Ihre
// Frage").
constexpr Texts kGerman{
    "Kontoassistent",
    "Fragen zur Nutzung von Zelvane. Es werden keine Tresorinhalte geteilt.",
    "Ihre Frage",
    "Senden",
    "Text starten",
    "Sprache starten",
    "Sprache fortsetzen",
    "Text fortsetzen",
    "Mikrofon stummschalten",
    "Mikrofon einschalten",
    "Beenden",
    "Schließen",
    "Höchstens 10 Minuten",
    "Verbleibend",
    "Weniger als 30 Sekunden verbleibend.",
    "Mikrofon aktiv",
    "Mikrofon stumm",
    "Ein laufendes Gespräch wurde gefunden. Fortsetzen oder beenden. Frühere Untertitel werden nicht "
    "wiederhergestellt.",
    "Entsperren oder erneut anmelden, dann ausdrücklich starten.",
    "Mikrofon nicht verfügbar oder Berechtigung verweigert. Text bleibt verfügbar.",
    "Die Audiowiedergabe ist fehlgeschlagen. Sprache ausdrücklich erneut versuchen.",
    "Ein Vorgang ist bereits offen. Vor dem Start abgleichen.",
    "Die Antwort war unvollständig. Bitte erneut versuchen.",
    "Die vollständige Antwort hat die Übertragungsgrenze überschritten.",
    "Der Anbieter hat diesen Vorgang abgelehnt.",
    "Assistent vorübergehend nicht verfügbar. Ausdrücklich erneut versuchen.",
    "Die Sprachverbindung wurde unterbrochen. Mit Text fortfahren oder Sprache erneut versuchen.",
    "Das 10-Minuten-Gespräch ist beendet.",
    "Die Bereinigung ist nicht bestätigt. Start ausdrücklich erneut versuchen.",
};

// Uses the informal "tú" form ("Tu pregunta", "Reanúdala"), unlike the French and German tables.
constexpr Texts kSpanish{
    "Asistente de la cuenta",
    "Preguntas sobre el uso de Zelvane. No se comparte ningún contenido de la bóveda.",
    "Tu pregunta",
    "Enviar",
    "Iniciar texto",
    "Iniciar voz",
    "Reanudar voz",
    "Reanudar texto",
    "Silenciar micrófono",
    "Activar micrófono",
    "Detener",
    "Cerrar",
    "Máximo 10 minutos",
    "Tiempo restante",
    "Quedan menos de 30 segundos.",
    "Micrófono activado",
    "Micrófono silenciado",
    "Se encontró una conversación en curso. Reanúdala o detenla. Los subtítulos anteriores no se recuperan.",
    "Desbloquea o vuelve a iniciar sesión y luego inicia de forma explícita.",
    "Micrófono no disponible o permiso denegado. El texto sigue disponible.",
    "La reproducción de audio falló. Vuelve a intentar la voz de forma explícita.",
    "Ya hay una operación pendiente. Concilia antes de iniciar.",
    "La respuesta estaba incompleta. Inténtalo de nuevo.",
    "La respuesta completa superó el límite de transporte.",
    "El proveedor rechazó esta operación.",
    "Asistente no disponible temporalmente. Vuelve a intentarlo de forma explícita.",
    "Se perdió la conexión de voz. Continúa en texto o vuelve a intentar la voz.",
    "La conversación de 10 minutos ha terminado.",
    "La limpieza no está confirmada. Vuelve a iniciar de forma explícita.",
};

// One table serves every Portuguese region: "pt-BR" and "pt-PT" both reduce to "pt" and get this
// wording.
constexpr Texts kPortuguese{
    "Assistente da conta",
    "Perguntas sobre o uso do Zelvane. Nenhum conteúdo do cofre é compartilhado.",
    "Sua pergunta",
    "Enviar",
    "Iniciar texto",
    "Iniciar voz",
    "Retomar voz",
    "Retomar texto",
    "Silenciar microfone",
    "Ativar microfone",
    "Parar",
    "Fechar",
    "Máximo de 10 minutos",
    "Tempo restante",
    "Menos de 30 segundos restantes.",
    "Microfone ativado",
    "Microfone silenciado",
    "Uma conversa em andamento foi encontrada. Retome ou pare. As legendas anteriores não são recuperadas.",
    "Desbloqueie ou entre novamente e depois inicie de forma explícita.",
    "Microfone indisponível ou permissão negada. O texto continua disponível.",
    "A reprodução de áudio falhou. Tente a voz novamente de forma explícita.",
    "Uma operação já está pendente. Reconcilie antes de iniciar.",
    "A resposta ficou incompleta. Tente novamente.",
    "A resposta completa excedeu o limite de transporte.",
    "O provedor recusou esta operação.",
    "Assistente temporariamente indisponível. Tente novamente de forma explícita.",
    "A conexão de voz foi perdida. Continue em texto ou tente a voz novamente.",
    "A conversa de 10 minutos terminou.",
    "A limpeza não foi confirmada. Tente iniciar novamente de forma explícita.",
};

// Simplified characters, used for every Chinese tag: "zh-Hant" and "zh_TW" are cut to "zh" as
// well, since the script and region parts are dropped before the lookup.
constexpr Texts kChinese{
    "账户助手",
    "关于使用 Zelvane 的问题。不会共享任何保险库内容。",
    "你的问题",
    "发送",
    "开始文字",
    "开始语音",
    "继续语音",
    "继续文字",
    "关闭麦克风",
    "打开麦克风",
    "停止",
    "关闭",
    "最长 10 分钟",
    "剩余",
    "剩余不到 30 秒。",
    "麦克风已开启",
    "麦克风已静音",
    "发现一个进行中的对话。请继续或停止。之前的字幕无法恢复。",
    "请解锁或重新登录，然后明确开始。",
    "麦克风不可用或权限被拒绝。仍可使用文字。",
    "音频播放失败。请明确重试语音。",
    "已有操作待处理。请先核对再开始。",
    "回复不完整。请重试。",
    "完整回复超出了传输限制。",
    "服务提供方拒绝了此操作。",
    "助手暂时不可用。请明确重试。",
    "语音连接已断开。请用文字继续或重试语音。",
    "10 分钟的对话已结束。",
    "清理尚未确认。请明确重新开始。",
};

// Lengths of these texts are byte counts, not character counts: "停止" is two characters but six
// bytes in UTF-8. Code that shortens or measures a returned view must not cut at an arbitrary
// byte.
constexpr Texts kJapanese{
    "アカウントアシスタント",
    "Zelvane の使い方に関する質問です。保管庫の内容は共有されません。",
    "質問",
    "送信",
    "テキストを開始",
    "音声を開始",
    "音声を再開",
    "テキストを再開",
    "マイクをミュート",
    "マイクのミュートを解除",
    "停止",
    "閉じる",
    "最長 10 分",
    "残り",
    "残り 30 秒未満です。",
    "マイクはオンです",
    "マイクはミュート中です",
    "進行中の会話が見つかりました。再開するか停止してください。以前の字幕は復元されません。",
    "ロックを解除するか再度サインインしてから、明示的に開始してください。",
    "マイクが使用できないか、許可が拒否されました。テキストは引き続き使用できます。",
    "音声の再生に失敗しました。音声を明示的に再試行してください。",
    "すでに保留中の操作があります。開始する前に整合させてください。",
    "返信が不完全でした。もう一度お試しください。",
    "返信全体が転送の上限を超えました。",
    "プロバイダーがこの操作を拒否しました。",
    "アシスタントは一時的に利用できません。明示的に再試行してください。",
    "音声接続が切断されました。テキストで続けるか、音声を再試行してください。",
    "10 分間の会話が終了しました。",
    "クリーンアップが確認されていません。明示的に開始し直してください。",
};

// The limits are written with digits attached to their units, such as "10분" and "30초", so a search
// for "10 " with a space misses them.
constexpr Texts kKorean{
    "계정 도우미",
    "Zelvane 사용에 관한 질문입니다. 금고 내용은 공유되지 않습니다.",
    "질문",
    "보내기",
    "텍스트 시작",
    "음성 시작",
    "음성 재개",
    "텍스트 재개",
    "마이크 음소거",
    "마이크 음소거 해제",
    "중지",
    "닫기",
    "최대 10분",
    "남은 시간",
    "30초 미만 남았습니다.",
    "마이크 켜짐",
    "마이크 음소거됨",
    "진행 중인 대화를 찾았습니다. 재개하거나 중지하세요. 이전 자막은 복구되지 않습니다.",
    "잠금을 해제하거나 다시 로그인한 후 명시적으로 시작하세요.",
    "마이크를 사용할 수 없거나 권한이 거부되었습니다. 텍스트는 계속 사용할 수 있습니다.",
    "오디오 재생에 실패했습니다. 음성을 명시적으로 다시 시도하세요.",
    "이미 대기 중인 작업이 있습니다. 시작하기 전에 정리하세요.",
    "답변이 완전하지 않았습니다. 다시 시도하세요.",
    "전체 답변이 전송 한도를 초과했습니다.",
    "제공자가 이 작업을 거부했습니다.",
    "도우미를 일시적으로 사용할 수 없습니다. 명시적으로 다시 시도하세요.",
    "음성 연결이 끊어졌습니다. 텍스트로 계속하거나 음성을 다시 시도하세요.",
    "10분 대화가 종료되었습니다.",
    "정리가 확인되지 않았습니다. 명시적으로 다시 시작하세요.",
};

// "listening" (15) and "muted" (16) describe the microphone's state, while "mute" (8) and "unmute"
// (9) name the action. The Russian words are close to each other, so check the position when
// editing.
constexpr Texts kRussian{
    "Помощник по аккаунту",
    "Вопросы об использовании Zelvane. Содержимое хранилища не передаётся.",
    "Ваш вопрос",
    "Отправить",
    "Начать текстом",
    "Начать голосом",
    "Продолжить голосом",
    "Продолжить текстом",
    "Выключить микрофон",
    "Включить микрофон",
    "Остановить",
    "Закрыть",
    "Не более 10 минут",
    "Осталось",
    "Осталось меньше 30 секунд.",
    "Микрофон включён",
    "Микрофон выключен",
    "Найден текущий разговор. Продолжите или остановите его. Прежние субтитры не восстанавливаются.",
    "Разблокируйте приложение или войдите снова, затем начните явно.",
    "Микрофон недоступен или доступ запрещён. Текст по-прежнему доступен.",
    "Не удалось воспроизвести звук. Повторите голос явно.",
    "Операция уже выполняется. Согласуйте состояние перед началом.",
    "Ответ был неполным. Повторите попытку.",
    "Полный ответ превысил предел передачи.",
    "Поставщик отклонил эту операцию.",
    "Помощник временно недоступен. Повторите попытку явно.",
    "Голосовое соединение потеряно. Продолжите текстом или повторите голос.",
    "10-минутный разговор завершён.",
    "Очистка не подтверждена. Начните заново явно.",
};

// Stored in logical order; an editor that applies right-to-left layout may display quotes and
// commas in surprising places. "duration" has the digits 10, but "durationError" spells ten as a
// word, so a search for the number alone finds only one of them.
constexpr Texts kArabic{
    "مساعد الحساب",
    "أسئلة حول استخدام Zelvane. لا تتم مشاركة أي محتوى من الخزنة.",
    "سؤالك",
    "إرسال",
    "بدء النص",
    "بدء الصوت",
    "استئناف الصوت",
    "استئناف النص",
    "كتم الميكروفون",
    "إلغاء كتم الميكروفون",
    "إيقاف",
    "إغلاق",
    "10 دقائق كحد أقصى",
    "المتبقي",
    "تبقى أقل من 30 ثانية.",
    "الميكروفون مفعّل",
    "الميكروفون مكتوم",
    "تم العثور على محادثة جارية. استأنفها أو أوقفها. لا يتم استرداد التسميات التوضيحية السابقة.",
    "افتح القفل أو سجّل الدخول مجددًا، ثم ابدأ صراحةً.",
    "الميكروفون غير متاح أو تم رفض الإذن. لا يزال النص متاحًا.",
    "فشل تشغيل الصوت. أعد محاولة الصوت صراحةً.",
    "هناك عملية معلّقة بالفعل. قم بالمطابقة قبل البدء.",
    "كان الرد غير مكتمل. حاول مرة أخرى.",
    "تجاوز الرد الكامل حد النقل.",
    "رفض المزوّد هذه العملية.",
    "المساعد غير متاح مؤقتًا. أعد المحاولة صراحةً.",
    "انقطع الاتصال الصوتي. تابع بالنص أو أعد محاولة الصوت.",
    "انتهت المحادثة ذات العشر دقائق.",
    "لم يتم تأكيد التنظيف. أعد البدء صراحةً.",
};

// One language's row. The texts are held by pointer, so picking a row copies no table, and the
// pointed-to tables are constants that live as long as the program.
struct Table {
  std::string_view language;
  const Texts* texts;
  // Kept outside Texts and without a key in kKeys, so text() can't return it;
  // accountAssistantButtonLabel() reads it directly.
  std::string_view buttonLabel;
};

// English must stay first, because tableOf() falls back to index 0. The codes have to be lowercase
// and without a region, as they are compared with an already reduced code; a row named "pt-BR"
// would never match.
constexpr std::array<Table, 11> kTables{{
    {"en", &kEnglish, "AI assistant"},
    {"it", &kItalian, "Assistente IA"},
    {"fr", &kFrench, "Assistant IA"},
    {"de", &kGerman, "KI-Assistent"},
    {"es", &kSpanish, "Asistente de IA"},
    {"pt", &kPortuguese, "Assistente de IA"},
    {"zh", &kChinese, "AI 助手"},
    {"ja", &kJapanese, "AI アシスタント"},
    {"ko", &kKorean, "AI 도우미"},
    {"ru", &kRussian, "ИИ-помощник"},
    {"ar", &kArabic, "مساعد الذكاء الاصطناعي"},
}};

// Repeats the codes of kTables in the same order, but nothing ties the two together. A new
// language needs a row there, an entry here, and a larger count in both arrays and in the return
// type of languages().
constexpr std::array<std::string_view, 11> kLanguages{"en", "it", "fr", "de", "es", "pt", "zh", "ja", "ko", "ru", "ar"};

// Never fails: "de-AT" finds the German row, while "sv-SE" and an empty code match no row and get
// English.
const Table& tableOf(std::string_view languageCode) {
  const std::string language = accountAssistantLanguageOf(languageCode);
  for (const Table& table : kTables) {
    if (table.language == language) return table;
  }
  return kTables[0];
}

}  // namespace

const std::array<std::string_view, kAccountAssistantCopyKeyCount>& AccountAssistantCopy::keys() { return kKeys; }

const std::array<std::string_view, 11>& AccountAssistantCopy::languages() { return kLanguages; }

AccountAssistantCopy AccountAssistantCopy::fromLanguage(std::string_view languageCode) {
  const Table& table = tableOf(languageCode);
  // Passes the row's own code, not the caller's: "DE_at" gives a copy with language "de", and an
  // unsupported "sv" gives one with "en".
  return AccountAssistantCopy(table.language, *table.texts);
}

// A linear search, cheap for a few dozen keys. The comparison is exact and case-sensitive, so
// "Send" does not find "send".
std::string_view AccountAssistantCopy::text(std::string_view key) const {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return (*texts_)[i];
  }
  // An unknown key gives an empty view rather than an exception, so a mistyped key shows up as
  // blank text in the panel.
  return {};
}

std::string_view AccountAssistantCopy::failureKey(AccountAssistantFailure kind) {
  // The key "duration" already belongs to the label "Maximum 10 minutes". Without this case an
  // expired conversation would show that label instead of "The 10-minute conversation has ended."
  if (kind == AccountAssistantFailure::duration) return "durationError";
  // For the other kinds the member name is itself the key. A new or renamed failure kind therefore
  // needs a matching entry in kKeys and in each table, or failure() returns an empty text.
  return memberName(kind);
}

std::string_view AccountAssistantCopy::failure(AccountAssistantFailure kind) const { return text(failureKey(kind)); }

// Needs no AccountAssistantCopy, and follows the same reduction and English fallback as the panel
// texts.
std::string_view accountAssistantButtonLabel(std::string_view languageCode) {
  return tableOf(languageCode).buttonLabel;
}

// Only reduces the code and does not check that the language is supported: "pt_BR" gives "pt",
// "SV-se" gives "sv", and a code starting with a separator gives an empty string. The fallback to
// English happens in tableOf().
std::string accountAssistantLanguageOf(std::string_view languageCode) {
  std::string language;
  for (const char c : languageCode) {
    if (c == '-' || c == '_') break;
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    language.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return language;
}

}  // namespace zelvane
