/*
 * Keeps the heartbeat screen's fixed wording in compile-time tables and joins the sentences that
 * carry values. A caller first gets a record by language code, with English as the fallback, and
 * then asks that record for its summary or frequency text. The frequency words sit in a second
 * table, searched by the record's own language code, so only those codes tie the two tables
 * together. The tables have static storage, so the references handed out stay valid for the whole
 * run.
 */
#include "app/home/heartbeat/heartbeat_screen_copy.h"

#include <array>
#include <string_view>

namespace zelvane {
namespace {

// Filled by position: the strings must follow the order of the struct's fields, and since all of
// them are const char* a swapped pair would still compile. The last three are sentence pieces
// whose spaces and full stops belong to the text.
constexpr HeartbeatScreenCopy kEnglish{
    "en",
    "Periodic verification",
    "Heartbeat",
    "A simple check-in confirms that you are present.",
    "Protected and healthy",
    "Last check-in",
    "Next check-in",
    "Completed",
    "Update Encryption Key",
    "Configuration",
    "Frequency",
    "Timeline",
    "Check-in confirmed",
    "OK",
    "Last check-in ",
    ". The next one is ",
    ".",
};

// The array's size is deduced, so a further language is one more record here plus a row in
// kFrequencyWords. The search stops at the first match, so a second record with the same code
// would never be reached.
constexpr std::array kOthers{
    HeartbeatScreenCopy{
        "it",
        "Verifica periodica",
        "Heartbeat",
        "Un check-in semplice conferma che sei presente.",
        "Protetto e in salute",
        "Ultimo check-in",
        "Prossimo check-in",
        "Completato",
        "Aggiorna Chiave Crittografica",
        "Configurazione",
        "Frequenza",
        "Cronologia",
        "Check-in confermato",
        "OK",
        "Ultimo check-in ",
        ". Il prossimo è ",
        ".",
    },
    HeartbeatScreenCopy{
        "fr",
        "Vérification périodique",
        "Heartbeat",
        "Un simple check-in confirme que vous êtes présent.",
        "Protégé et en bonne santé",
        "Dernier check-in",
        "Prochain check-in",
        "Terminé",
        "Mettre à jour la clé de chiffrement",
        "Configuration",
        "Fréquence",
        "Chronologie",
        "Check-in confirmé",
        "OK",
        "Dernier check-in ",
        ". Le prochain est le ",
        ".",
    },
    HeartbeatScreenCopy{
        "de",
        "Regelmäßige Bestätigung",
        "Heartbeat",
        "Ein einfacher Check-in bestätigt, dass Sie da sind.",
        "Geschützt und in Ordnung",
        "Letzter Check-in",
        "Nächster Check-in",
        "Abgeschlossen",
        "Verschlüsselungsschlüssel aktualisieren",
        "Einstellungen",
        "Häufigkeit",
        "Verlauf",
        "Check-in bestätigt",
        "OK",
        "Letzter Check-in ",
        ". Der nächste ist am ",
        ".",
    },
    HeartbeatScreenCopy{
        "es",
        "Verificación periódica",
        "Heartbeat",
        "Un simple check-in confirma que estás presente.",
        "Protegido y en buen estado",
        "Último check-in",
        "Próximo check-in",
        "Completado",
        "Actualizar clave de cifrado",
        "Configuración",
        "Frecuencia",
        "Cronología",
        "Check-in confirmado",
        "OK",
        "Último check-in ",
        ". El próximo es el ",
        ".",
    },
    HeartbeatScreenCopy{
        "ar",
        "تحقق دوري",
        "نبض الحياة",
        "تسجيل حضور بسيط يؤكد أنك موجود.",
        "محمي وبحالة جيدة",
        "آخر تسجيل حضور",
        "تسجيل الحضور التالي",
        "مكتمل",
        "تحديث مفتاح التشفير",
        "الإعدادات",
        "التكرار",
        "السجل الزمني",
        "تم تأكيد تسجيل الحضور",
        "تم",
        "آخر تسجيل حضور ",
        ". التالي في ",
        ".",
    },
    HeartbeatScreenCopy{
        "zh",
        "定期验证",
        "Heartbeat",
        "一次简单的签到即可确认您仍在。",
        "受保护且状态良好",
        "上次签到",
        "下次签到",
        "已完成",
        "更新加密密钥",
        "配置",
        "频率",
        "时间线",
        "签到已确认",
        "正常",
        "上次签到 ",
        "。下次签到 ",
        "。",
    },
    HeartbeatScreenCopy{
        "ja",
        "定期確認",
        "ハートビート",
        "簡単なチェックインで、あなたがいることを確認します。",
        "保護され、正常です",
        "前回のチェックイン",
        "次回のチェックイン",
        "完了",
        "暗号鍵を更新",
        "設定",
        "頻度",
        "タイムライン",
        "チェックインを確認しました",
        "OK",
        "前回のチェックイン ",
        "。次回は ",
        "。",
    },
    HeartbeatScreenCopy{
        "pt",
        "Verificação periódica",
        "Batimento",
        "Um simples check-in confirma que você está presente.",
        "Protegido e saudável",
        "Último check-in",
        "Próximo check-in",
        "Concluído",
        "Atualizar chave de criptografia",
        "Configuração",
        "Frequência",
        "Cronologia",
        "Check-in confirmado",
        "OK",
        "Último check-in ",
        ". O próximo é ",
        ".",
    },
    HeartbeatScreenCopy{
        "ko",
        "정기 확인",
        "하트비트",
        "간단한 체크인으로 당신이 있음을 확인합니다.",
        "보호됨, 정상",
        "마지막 체크인",
        "다음 체크인",
        "완료",
        "암호화 키 업데이트",
        "구성",
        "빈도",
        "타임라인",
        "체크인 확인됨",
        "정상",
        "마지막 체크인 ",
        ". 다음 체크인은 ",
        "입니다.",
    },
    HeartbeatScreenCopy{
        "ru",
        "Периодическая проверка",
        "Пульс",
        "Простая отметка подтверждает, что вы на связи.",
        "Защищено и в порядке",
        "Последняя отметка",
        "Следующая отметка",
        "Выполнено",
        "Обновить ключ шифрования",
        "Настройки",
        "Частота",
        "Хронология",
        "Отметка подтверждена",
        "OK",
        "Последняя отметка ",
        ". Следующая ",
        ".",
    },
};

// The code is a string_view so that == compares characters; two const char* would compare
// addresses.
struct FrequencyWords {
  std::string_view language;
  const char* prefix;
  const char* suffix;
};

// One row for each code in kOthers and none for English. Spaces belong to the pieces: "Ogni " and
// " giorni" around 30 give "Ogni 30 giorni", while the Japanese and Korean rows have an empty
// prefix, so their text starts with the number.
constexpr std::array kFrequencyWords{
    FrequencyWords{"it", "Ogni ", " giorni"}, FrequencyWords{"fr", "Tous les ", " jours"},
    FrequencyWords{"de", "Alle ", " Tage"},   FrequencyWords{"es", "Cada ", " días"},
    FrequencyWords{"ar", "كل ", " يومًا"},     FrequencyWords{"zh", "每 ", " 天"},
    FrequencyWords{"ja", "", "日ごと"},       FrequencyWords{"pt", "A cada ", " dias"},
    FrequencyWords{"ko", "", "일마다"},       FrequencyWords{"ru", "Раз в ", " дн."},
};

}  // namespace

// The match is exact and case-sensitive, so "IT", "it-IT" and an empty code run through the whole
// loop and read English. The caller gets a reference to a static record and owns nothing.
const HeartbeatScreenCopy& HeartbeatScreenCopy::fromLanguage(const QString& languageCode) {
  for (const HeartbeatScreenCopy& copy : kOthers) {
    if (languageCode == QLatin1String(copy.languageCode)) return copy;
  }
  // "en" arrives here too, as it has no entry in kOthers.
  return kEnglish;
}

// The two dates go in exactly as given, without formatting or checks, so an empty one leaves a gap
// in the sentence. The pieces are decoded as UTF-8 because some hold letters outside ASCII, such
// as the "è" in the Italian middle part.
QString HeartbeatScreenCopy::summarySubtitle(const QString& last, const QString& next) const {
  return QString::fromUtf8(summaryPrefix) + last + QString::fromUtf8(summaryMiddle) + next +
         QString::fromUtf8(summarySuffix);
}

// Searches by this record's code, not by the one the caller once asked for: "sv" was given the
// English record, so it looks for "en" here, finds no row and ends in the English wording.
QString HeartbeatScreenCopy::frequencyValue(int days) const {
  // A string_view cannot be built from a null pointer, so languageCode must be set, as it is in
  // the records above.
  const std::string_view language(languageCode);
  for (const FrequencyWords& words : kFrequencyWords) {
    if (words.language == language) {
      return QString::fromUtf8(words.prefix) + QString::number(days) + QString::fromUtf8(words.suffix);
    }
  }
  // A language with a record but no row in kFrequencyWords would also land here and show English
  // words on an otherwise translated screen.
  return QStringLiteral("Every ") + QString::number(days) + QStringLiteral(" days");
}

}  // namespace zelvane
