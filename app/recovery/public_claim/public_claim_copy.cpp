/*
 * Looks up a fixed text by language code and key in a table of 11 rows by 7 columns. rowOf turns
 * the language into a row number, the key's numeric value is the column, and publicClaimCopy reads
 * the cell where they meet. The language list, the table, the key names and the enum are tied
 * together by position alone, so adding, removing or moving an entry in one means the same change
 * in the others. The returned views point at string literals, so callers may keep them for the
 * life of the program.
 */
#include "app/recovery/public_claim/public_claim_copy.h"

#include <cctype>
#include <string>

namespace zelvane {
namespace {

using CopyRow = std::array<std::string_view, kPublicClaimCopyKeyCount>;

// The position of a code here is its row number in kCopy: "it" is 0, "fr" is 2, "ar" is 10. Codes
// are in lower case because rowOf lowers its input before comparing.
constexpr std::array<std::string_view, 11> kLanguages = {"it", "en", "fr", "de", "es", "pt",
                                                         "zh", "ja", "ko", "ru", "ar"};
// Must stay the index of "en" in kLanguages: rowOf returns it for an unmatched code, and
// publicClaimCopy reads its row for an empty text.
constexpr std::size_t kEnglish = 1;

// One row per language, in the order of kLanguages; each row in the order of
// PublicClaimCopyKey.
constexpr std::array<CopyRow, 11> kCopy = {{
    // it
    {{
        "Verifica della sessione",
        "Stiamo verificando il link autorizzato.",
        "Link non disponibile",
        "La sessione non può essere usata in sicurezza.",
        "Questa finestra non ha più la sua autorizzazione locale. Puoi richiedere un nuovo link solo alla casella "
        "designata.",
        "Invia un nuovo link",
        "Se la consegna può essere recuperata, un nuovo link verrà inviato alla casella designata.",
    }},
    // en
    {{
        "Checking session",
        "Checking the authorized link.",
        "Link unavailable",
        "The session cannot be used safely.",
        "This window no longer has its local authorization. You can request a new link only to the designated "
        "mailbox.",
        "Send a new link",
        "If the delivery can be recovered, a new link will be sent to the designated mailbox.",
    }},
    // fr
    {{
        "Vérification de la session",
        "Vérification du lien autorisé.",
        "Lien indisponible",
        "La session ne peut pas être utilisée en toute sécurité.",
        "Cette fenêtre n’a plus son autorisation locale. Vous pouvez demander un nouveau lien uniquement vers la "
        "boîte aux lettres désignée.",
        "Envoyer un nouveau lien",
        "Si la remise peut être rétablie, un nouveau lien sera envoyé à la boîte aux lettres désignée.",
    }},
    // de
    {{
        "Sitzung wird geprüft",
        "Der autorisierte Link wird geprüft.",
        "Link nicht verfügbar",
        "Die Sitzung kann nicht sicher verwendet werden.",
        "Dieses Fenster hat seine lokale Autorisierung nicht mehr. Du kannst einen neuen Link nur an das festgelegte "
        "Postfach anfordern.",
        "Neuen Link senden",
        "Wenn die Zustellung wiederhergestellt werden kann, wird ein neuer Link an das festgelegte Postfach gesendet.",
    }},
    // es
    {{
        "Comprobando la sesión",
        "Comprobando el enlace autorizado.",
        "Enlace no disponible",
        "La sesión no se puede usar de forma segura.",
        "Esta ventana ya no tiene su autorización local. Solo puedes solicitar un nuevo enlace al buzón designado.",
        "Enviar un nuevo enlace",
        "Si la entrega puede recuperarse, se enviará un nuevo enlace al buzón designado.",
    }},
    // pt
    {{
        "Verificando a sessão",
        "Verificando o link autorizado.",
        "Link indisponível",
        "A sessão não pode ser usada com segurança.",
        "Esta janela já não tem a sua autorização local. Você só pode solicitar um novo link para a caixa de correio "
        "designada.",
        "Enviar um novo link",
        "Se a entrega puder ser recuperada, um novo link será enviado para a caixa de correio designada.",
    }},
    // zh
    {{
        "正在检查会话",
        "正在检查授权链接。",
        "链接不可用",
        "无法安全地使用此会话。",
        "此窗口已不再具有本地授权。你只能向指定邮箱申请新链接。",
        "发送新链接",
        "如果投递可以恢复，新链接将发送到指定邮箱。",
    }},
    // ja
    {{
        "セッションを確認しています",
        "承認済みのリンクを確認しています。",
        "リンクを利用できません",
        "このセッションは安全に使用できません。",
        "このウィンドウにはローカルの承認がなくなりました。新しいリンクは指定のメールボックスにのみリクエストできま"
        "す。",
        "新しいリンクを送信",
        "配信を復旧できる場合、新しいリンクが指定のメールボックスに送信されます。",
    }},
    // ko
    {{
        "세션 확인 중",
        "승인된 링크를 확인하고 있습니다.",
        "링크를 사용할 수 없음",
        "이 세션은 안전하게 사용할 수 없습니다.",
        "이 창에는 더 이상 로컬 승인이 없습니다. 새 링크는 지정된 메일함으로만 요청할 수 있습니다.",
        "새 링크 보내기",
        "전송을 복구할 수 있으면 새 링크가 지정된 메일함으로 전송됩니다.",
    }},
    // ru
    {{
        "Проверка сеанса",
        "Проверяем авторизованную ссылку.",
        "Ссылка недоступна",
        "Этот сеанс нельзя безопасно использовать.",
        "У этого окна больше нет локальной авторизации. Новую ссылку можно запросить только на назначенный почтовый "
        "ящик.",
        "Отправить новую ссылку",
        "Если доставку можно восстановить, новая ссылка будет отправлена на назначенный почтовый ящик.",
    }},
    // ar
    {{
        "جارٍ التحقق من الجلسة",
        "جارٍ التحقق من الرابط المصرّح به.",
        "الرابط غير متاح",
        "لا يمكن استخدام الجلسة بأمان.",
        "لم تعد هذه النافذة تملك تفويضها المحلي. يمكنك طلب رابط جديد إلى صندوق البريد المحدد فقط.",
        "إرسال رابط جديد",
        "إذا أمكن استعادة التسليم، فسيُرسل رابط جديد إلى صندوق البريد المحدد.",
    }},
}};

// In the order of PublicClaimCopyKey. The size is fixed by kPublicClaimCopyKeyCount, so an extra
// name does not compile, but a forgotten one leaves an empty view at the end.
constexpr std::array<std::string_view, kPublicClaimCopyKeyCount> kKeyNames = {
    "loading",
    "loadingBody",
    "unavailable",
    "unavailableBody",
    "unavailableRecoveryBody",
    "requestReplacement",
    "replacementRequested",
};

// Compares the whole code, not a prefix: "FR" becomes "fr" and gives row 2, while "fr-FR" becomes
// "fr-fr", matches nothing and gives row 1. The result is below 11 for any input, the empty one
// included.
std::size_t rowOf(std::string_view language) {
  std::string lower(language);
  // std::tolower is defined only for EOF and values an unsigned char can hold, so a byte above 127
  // in a signed char has to be cast first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    if (kLanguages[i] == lower) return i;
  }
  return kEnglish;
}

}  // namespace

// at() throws std::out_of_range for a value cast to the enum from outside 0 to 6.
std::string_view publicClaimCopyKeyName(PublicClaimCopyKey key) { return kKeyNames.at(static_cast<std::size_t>(key)); }

const std::array<std::string_view, 11>& publicClaimCopyLanguages() { return kLanguages; }

// For "FR" and unavailable the row is 2 and the column 2, which holds "Lien indisponible".
std::string_view publicClaimCopy(std::string_view language, PublicClaimCopyKey key) {
  const std::size_t index = static_cast<std::size_t>(key);
  // The row needs no range check since rowOf stays inside the table; the column comes from the
  // caller's enum value, so at() checks it.
  const std::string_view text = kCopy[rowOf(language)].at(index);
  // Every language has every text; an empty one would fall back to English.
  return text.empty() ? kCopy[kEnglish].at(index) : text;
}

}  // namespace zelvane
