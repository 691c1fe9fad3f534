/*
 * Holds the wording of the devices screen in eleven languages and fills in the few texts that
 * carry a device name or a number. A caller picks a set once by language code and gets a reference
 * to a constant table; fixed texts are read straight from its fields, while the template fields go
 * through the methods at the end, which share one placeholder helper. Nothing here changes at run
 * time, so there is no state to guard and no order of calls beyond choosing the set first. Whole
 * sentences are stored for each language, because word order and the place of the inserted value
 * differ between them.
 */
#include "app/settings/devices/devices_copy.h"

#include <array>
#include <utility>

namespace zelvane {
namespace {

// The default set: it has no entry in kSets and is what fromLanguage returns when no code matches,
// "it" included. In every table the initialisers must follow the order in which the struct
// declares its fields, or the file does not compile. The reverse slip is silent: a field left out
// of one table takes its default value. Placeholders are not checked either, so a misspelt {name}
// or {count} would be shown to the user as it stands.
constexpr DevicesCopy kItalian{
    .title = "Dispositivi autorizzati",
    .subtitle =
        "Ogni dispositivo ha un proprio accesso, valido solo su quel dispositivo. Un dispositivo revocato "
        "perde quell'accesso.",
    .loading = "Sincronizzazione dei dispositivi autorizzati…",
    .noSession = "Nessuna sessione autenticata disponibile. Impossibile caricare i dispositivi.",
    .loadError = "Impossibile caricare i dispositivi.",
    .retry = "Riprova",
    .emptyTitle = "Nessun dispositivo sincronizzato",
    .emptyBody = "Aggiungi un dispositivo per dargli accesso a Zelvane.",
    .add = "Aggiungi",
    .primaryPill = "Principale",
    .secondaryPill = "Secondario",
    .readOnlyPill = "Sola lettura",
    .revokedPill = "Revocato",
    .rename = "Rinomina",
    .renameTitle = "Rinomina dispositivo",
    .renameFieldLabel = "Nome visibile",
    .renameSave = "Salva",
    .revoke = "Revoca",
    .revokeTitle = "Revoca dispositivo",
    .revokeBodyTemplate = "La revoca di {name} invalida le sue sessioni e richiede un nuovo abbinamento.",
    .passwordBody = "Conferma la revoca del dispositivo Zelvane",
    .revokedNoticeTemplate = "{name} revocato.",
    .passwordTitle = "Password Zelvane",
    .passwordRequired = "La password Zelvane è obbligatoria.",
    .passwordInvalid = "La password Zelvane non è valida.",
    .passwordConfirm = "Verifica password",
    .actionFailed = "Operazione sul dispositivo non riuscita.",
    .actionNeedsSession = "Per modificare i dispositivi serve una sessione autenticata.",
    .genericDeviceName = "Dispositivo Zelvane",
    .lastAccessNow = "Ora",
    .lastAccessUnknown = "Ultimo accesso sconosciuto",
    .minutesTemplate = "{count} min fa",
    .hoursTemplate = "{count} h fa",
    .daysTemplate = "{count} g fa",
};

// Chosen for "en" exactly. The time units are abbreviated, so one template reads well for any
// number: "1 d ago" and "5 d ago" need no separate singular, and no code picks a form by count.
constexpr DevicesCopy kEnglish{
    .title = "Authorized devices",
    .subtitle = "Each device has its own access, valid only on that device. A revoked device loses that access.",
    .loading = "Synchronizing authorized devices…",
    .noSession = "No authenticated session is available. Devices cannot be loaded.",
    .loadError = "Unable to load devices.",
    .retry = "Retry",
    .emptyTitle = "No synced devices",
    .emptyBody = "Add a device to give it access to Zelvane.",
    .add = "Add",
    .primaryPill = "Primary",
    .secondaryPill = "Secondary",
    .readOnlyPill = "Read-only",
    .revokedPill = "Revoked",
    .rename = "Rename",
    .renameTitle = "Rename device",
    .renameFieldLabel = "Visible name",
    .renameSave = "Save",
    .revoke = "Revoke",
    .revokeTitle = "Revoke device",
    .revokeBodyTemplate = "Revoking {name} invalidates its sessions and requires a new pairing.",
    .passwordBody = "Confirm Zelvane device revocation",
    .revokedNoticeTemplate = "{name} revoked.",
    .passwordTitle = "Zelvane password",
    .passwordRequired = "Zelvane password is required.",
    .passwordInvalid = "Zelvane password is not valid.",
    .passwordConfirm = "Verify password",
    .actionFailed = "Device action failed.",
    .actionNeedsSession = "An authenticated session is required to change devices.",
    .genericDeviceName = "Zelvane device",
    .lastAccessNow = "Now",
    .lastAccessUnknown = "Last access unknown",
    .minutesTemplate = "{count} min ago",
    .hoursTemplate = "{count} h ago",
    .daysTemplate = "{count} d ago",
};

// The number stands inside the phrase here, which is why the templates hold the full text and not
// just a suffix: minutesAgo(5) gives "il y a 5 min". The device name follows the verb without an
// article, so it can be inserted unchanged.
constexpr DevicesCopy kFrench{
    .title = "Appareils autorisés",
    .subtitle =
        "Chaque appareil a son propre accès, valable uniquement sur cet appareil. Un appareil révoqué perd "
        "cet accès.",
    .loading = "Synchronisation des appareils autorisés…",
    .noSession = "Aucune session authentifiée n'est disponible. Les appareils ne peuvent pas être chargés.",
    .loadError = "Impossible de charger les appareils.",
    .retry = "Réessayer",
    .emptyTitle = "Aucun appareil synchronisé",
    .emptyBody = "Ajoutez un appareil pour lui donner accès à Zelvane.",
    .add = "Ajouter",
    .primaryPill = "Principal",
    .secondaryPill = "Secondaire",
    .readOnlyPill = "Lecture seule",
    .revokedPill = "Révoqué",
    .rename = "Renommer",
    .renameTitle = "Renommer l'appareil",
    .renameFieldLabel = "Nom visible",
    .renameSave = "Enregistrer",
    .revoke = "Révoquer",
    .revokeTitle = "Révoquer l'appareil",
    .revokeBodyTemplate = "Révoquer {name} invalide ses sessions et exige un nouvel appairage.",
    .passwordBody = "Confirmez la révocation de l'appareil Zelvane",
    .revokedNoticeTemplate = "{name} révoqué.",
    .passwordTitle = "Mot de passe Zelvane",
    .passwordRequired = "Le mot de passe Zelvane est obligatoire.",
    .passwordInvalid = "Le mot de passe Zelvane n'est pas valide.",
    .passwordConfirm = "Vérifier le mot de passe",
    .actionFailed = "L'action sur l'appareil a échoué.",
    .actionNeedsSession = "Une session authentifiée est requise pour modifier les appareils.",
    .genericDeviceName = "Appareil Zelvane",
    .lastAccessNow = "Maintenant",
    .lastAccessUnknown = "Dernier accès inconnu",
    .minutesTemplate = "il y a {count} min",
    .hoursTemplate = "il y a {count} h",
    .daysTemplate = "il y a {count} j",
};

// The revoke action and the revoked state happen to be spelled the same in German; they remain
// separate fields because other languages need two words. Long texts are split into adjacent
// literals that the compiler joins with nothing between them, so the space at the end of a piece,
// as before "Kopplung.", has to stay.
constexpr DevicesCopy kGerman{
    .title = "Autorisierte Geräte",
    .subtitle =
        "Jedes Gerät hat seinen eigenen Zugang, der nur auf diesem Gerät gilt. Ein widerrufenes Gerät "
        "verliert diesen Zugang.",
    .loading = "Autorisierte Geräte werden synchronisiert…",
    .noSession = "Keine authentifizierte Sitzung verfügbar. Die Geräte können nicht geladen werden.",
    .loadError = "Geräte konnten nicht geladen werden.",
    .retry = "Erneut versuchen",
    .emptyTitle = "Keine synchronisierten Geräte",
    .emptyBody = "Füge ein Gerät hinzu, um ihm Zugang zu Zelvane zu geben.",
    .add = "Hinzufügen",
    .primaryPill = "Primär",
    .secondaryPill = "Sekundär",
    .readOnlyPill = "Nur Lesen",
    .revokedPill = "Widerrufen",
    .rename = "Umbenennen",
    .renameTitle = "Gerät umbenennen",
    .renameFieldLabel = "Sichtbarer Name",
    .renameSave = "Speichern",
    .revoke = "Widerrufen",
    .revokeTitle = "Gerät widerrufen",
    .revokeBodyTemplate =
        "Das Widerrufen von {name} macht seine Sitzungen ungültig und erfordert eine neue "
        "Kopplung.",
    .passwordBody = "Widerruf des Zelvane-Geräts bestätigen",
    .revokedNoticeTemplate = "{name} widerrufen.",
    .passwordTitle = "Zelvane-Passwort",
    .passwordRequired = "Das Zelvane-Passwort ist erforderlich.",
    .passwordInvalid = "Das Zelvane-Passwort ist ungültig.",
    .passwordConfirm = "Passwort prüfen",
    .actionFailed = "Geräteaktion fehlgeschlagen.",
    .actionNeedsSession = "Zum Ändern von Geräten ist eine authentifizierte Sitzung erforderlich.",
    .genericDeviceName = "Zelvane-Gerät",
    .lastAccessNow = "Jetzt",
    .lastAccessUnknown = "Letzter Zugriff unbekannt",
    .minutesTemplate = "vor {count} Min.",
    .hoursTemplate = "vor {count} Std.",
    .daysTemplate = "vor {count} T.",
};

// In the revoked notice the participle is masculine to agree with "dispositivo", whatever the
// device is called, so "{name} revocado." works for every name. Days are abbreviated as in the
// other sets: daysAgo(3) gives "hace 3 d".
constexpr DevicesCopy kSpanish{
    .title = "Dispositivos autorizados",
    .subtitle =
        "Cada dispositivo tiene su propio acceso, válido solo en ese dispositivo. Un dispositivo revocado "
        "pierde ese acceso.",
    .loading = "Sincronizando dispositivos autorizados…",
    .noSession = "No hay ninguna sesión autenticada disponible. No se pueden cargar los dispositivos.",
    .loadError = "No se pueden cargar los dispositivos.",
    .retry = "Reintentar",
    .emptyTitle = "No hay dispositivos sincronizados",
    .emptyBody = "Añade un dispositivo para darle acceso a Zelvane.",
    .add = "Añadir",
    .primaryPill = "Principal",
    .secondaryPill = "Secundario",
    .readOnlyPill = "Solo lectura",
    .revokedPill = "Revocado",
    .rename = "Cambiar nombre",
    .renameTitle = "Cambiar nombre del dispositivo",
    .renameFieldLabel = "Nombre visible",
    .renameSave = "Guardar",
    .revoke = "Revocar",
    .revokeTitle = "Revocar dispositivo",
    .revokeBodyTemplate = "Revocar {name} invalida sus sesiones y requiere una nueva vinculación.",
    .passwordBody = "Confirma la revocación del dispositivo Zelvane",
    .revokedNoticeTemplate = "{name} revocado.",
    .passwordTitle = "Contraseña de Zelvane",
    .passwordRequired = "La contraseña de Zelvane es obligatoria.",
    .passwordInvalid = "La contraseña de Zelvane no es válida.",
    .passwordConfirm = "Verificar contraseña",
    .actionFailed = "La acción sobre el dispositivo ha fallado.",
    .actionNeedsSession = "Se necesita una sesión autenticada para modificar los dispositivos.",
    .genericDeviceName = "Dispositivo Zelvane",
    .lastAccessNow = "Ahora",
    .lastAccessUnknown = "Último acceso desconocido",
    .minutesTemplate = "hace {count} min",
    .hoursTemplate = "hace {count} h",
    .daysTemplate = "hace {count} d",
};

// The wording is European Portuguese, as in "Palavra-passe" and "A sincronizar", and it serves the
// bare code "pt". A longer code such as "pt-BR" does not match it and ends up with the Italian
// set.
constexpr DevicesCopy kPortuguese{
    .title = "Dispositivos autorizados",
    .subtitle =
        "Cada dispositivo tem o seu próprio acesso, válido apenas nesse dispositivo. Um dispositivo "
        "revogado perde esse acesso.",
    .loading = "A sincronizar os dispositivos autorizados…",
    .noSession = "Nenhuma sessão autenticada disponível. Não é possível carregar os dispositivos.",
    .loadError = "Não foi possível carregar os dispositivos.",
    .retry = "Tentar novamente",
    .emptyTitle = "Nenhum dispositivo sincronizado",
    .emptyBody = "Adicione um dispositivo para lhe dar acesso ao Zelvane.",
    .add = "Adicionar",
    .primaryPill = "Principal",
    .secondaryPill = "Secundário",
    .readOnlyPill = "Só leitura",
    .revokedPill = "Revogado",
    .rename = "Mudar nome",
    .renameTitle = "Mudar o nome do dispositivo",
    .renameFieldLabel = "Nome visível",
    .renameSave = "Guardar",
    .revoke = "Revogar",
    .revokeTitle = "Revogar dispositivo",
    .revokeBodyTemplate = "Revogar {name} invalida as suas sessões e exige um novo emparelhamento.",
    .passwordBody = "Confirme a revogação do dispositivo Zelvane",
    .revokedNoticeTemplate = "{name} revogado.",
    .passwordTitle = "Palavra-passe Zelvane",
    .passwordRequired = "A palavra-passe Zelvane é obrigatória.",
    .passwordInvalid = "A palavra-passe Zelvane não é válida.",
    .passwordConfirm = "Verificar palavra-passe",
    .actionFailed = "A ação no dispositivo falhou.",
    .actionNeedsSession = "É necessária uma sessão autenticada para alterar dispositivos.",
    .genericDeviceName = "Dispositivo Zelvane",
    .lastAccessNow = "Agora",
    .lastAccessUnknown = "Último acesso desconhecido",
    .minutesTemplate = "há {count} min",
    .hoursTemplate = "há {count} h",
    .daysTemplate = "há {count} d",
};

// The text is stored in reading order, and showing it right to left is left to whatever draws it.
// An editor may display the placeholders and the Latin product name in a surprising position; the
// substitution works on the stored order, so move a placeholder by its place in the sentence, not
// by where it appears on the line.
constexpr DevicesCopy kArabic{
    .title = "الأجهزة المصرّح بها",
    .subtitle = "لكل جهاز وصوله الخاص، وهو صالح على ذلك الجهاز فقط. الجهاز الملغى يفقد ذلك الوصول.",
    .loading = "جارٍ مزامنة الأجهزة المصرّح بها…",
    .noSession = "لا توجد جلسة مصادق عليها. تعذّر تحميل الأجهزة.",
    .loadError = "تعذّر تحميل الأجهزة.",
    .retry = "إعادة المحاولة",
    .emptyTitle = "لا توجد أجهزة متزامنة",
    .emptyBody = "أضف جهازًا لمنحه الوصول إلى Zelvane.",
    .add = "إضافة",
    .primaryPill = "رئيسي",
    .secondaryPill = "ثانوي",
    .readOnlyPill = "للقراءة فقط",
    .revokedPill = "ملغى",
    .rename = "إعادة التسمية",
    .renameTitle = "إعادة تسمية الجهاز",
    .renameFieldLabel = "الاسم الظاهر",
    .renameSave = "حفظ",
    .revoke = "إلغاء التفويض",
    .revokeTitle = "إلغاء تفويض الجهاز",
    .revokeBodyTemplate = "إلغاء تفويض {name} يبطل جلساته ويتطلب إقرانًا جديدًا.",
    .passwordBody = "تأكيد إلغاء تفويض جهاز Zelvane",
    .revokedNoticeTemplate = "تم إلغاء تفويض {name}.",
    .passwordTitle = "كلمة مرور Zelvane",
    .passwordRequired = "كلمة مرور Zelvane مطلوبة.",
    .passwordInvalid = "كلمة مرور Zelvane غير صالحة.",
    .passwordConfirm = "التحقق من كلمة المرور",
    .actionFailed = "فشل الإجراء على الجهاز.",
    .actionNeedsSession = "يلزم وجود جلسة مصادق عليها لتغيير الأجهزة.",
    .genericDeviceName = "جهاز Zelvane",
    .lastAccessNow = "الآن",
    .lastAccessUnknown = "آخر وصول غير معروف",
    .minutesTemplate = "منذ {count} دقيقة",
    .hoursTemplate = "منذ {count} ساعة",
    .daysTemplate = "منذ {count} يوم",
};

// The subtitle is split in the middle of a word because the language puts no spaces between words.
// Adding a space at the join, as the European sets do, would show up as a gap in the sentence.
constexpr DevicesCopy kJapanese{
    .title = "承認済みデバイス",
    .subtitle =
        "各デバイスには、そのデバイスでのみ有効な独自のアクセス権があります。取り消されたデバイスはそのアクセス権を失い"
        "ます。",
    .loading = "承認済みデバイスを同期しています…",
    .noSession = "認証済みセッションがありません。デバイスを読み込めません。",
    .loadError = "デバイスを読み込めません。",
    .retry = "再試行",
    .emptyTitle = "同期済みのデバイスはありません",
    .emptyBody = "デバイスを追加して Zelvane へのアクセスを許可してください。",
    .add = "追加",
    .primaryPill = "プライマリ",
    .secondaryPill = "セカンダリ",
    .readOnlyPill = "読み取り専用",
    .revokedPill = "取り消し済み",
    .rename = "名前を変更",
    .renameTitle = "デバイス名の変更",
    .renameFieldLabel = "表示名",
    .renameSave = "保存",
    .revoke = "取り消す",
    .revokeTitle = "デバイスの取り消し",
    .revokeBodyTemplate = "{name} を取り消すとそのセッションは無効になり、新しいペアリングが必要になります。",
    .passwordBody = "Zelvane デバイスの取り消しを確認",
    .revokedNoticeTemplate = "{name} を取り消しました。",
    .passwordTitle = "Zelvane パスワード",
    .passwordRequired = "Zelvane パスワードは必須です。",
    .passwordInvalid = "Zelvane パスワードが正しくありません。",
    .passwordConfirm = "パスワードを確認",
    .actionFailed = "デバイスの操作に失敗しました。",
    .actionNeedsSession = "デバイスを変更するには認証済みセッションが必要です。",
    .genericDeviceName = "Zelvane デバイス",
    .lastAccessNow = "現在",
    .lastAccessUnknown = "最終アクセス不明",
    .minutesTemplate = "{count} 分前",
    .hoursTemplate = "{count} 時間前",
    .daysTemplate = "{count} 日前",
};

// The object particle after a noun depends on whether its last syllable ends in a consonant, which
// cannot be known for a device name, so the revoke text writes both forms, "을(를)". The counts are
// joined to their unit without a space: minutesAgo(5) gives "5분 전".
constexpr DevicesCopy kKorean{
    .title = "승인된 기기",
    .subtitle =
        "각 기기에는 해당 기기에서만 유효한 고유한 접근 권한이 있습니다. 취소된 기기는 그 접근 권한을 잃습니다.",
    .loading = "승인된 기기를 동기화하는 중…",
    .noSession = "인증된 세션이 없습니다. 기기를 불러올 수 없습니다.",
    .loadError = "기기를 불러올 수 없습니다.",
    .retry = "다시 시도",
    .emptyTitle = "동기화된 기기가 없습니다",
    .emptyBody = "기기를 추가하여 Zelvane에 접근할 수 있게 하세요.",
    .add = "추가",
    .primaryPill = "기본",
    .secondaryPill = "보조",
    .readOnlyPill = "읽기 전용",
    .revokedPill = "취소됨",
    .rename = "이름 변경",
    .renameTitle = "기기 이름 변경",
    .renameFieldLabel = "표시 이름",
    .renameSave = "저장",
    .revoke = "취소",
    .revokeTitle = "기기 취소",
    .revokeBodyTemplate = "{name}을(를) 취소하면 해당 세션이 무효화되며 새로 페어링해야 합니다.",
    .passwordBody = "Zelvane 기기 취소 확인",
    .revokedNoticeTemplate = "{name} 취소됨.",
    .passwordTitle = "Zelvane 비밀번호",
    .passwordRequired = "Zelvane 비밀번호가 필요합니다.",
    .passwordInvalid = "Zelvane 비밀번호가 올바르지 않습니다.",
    .passwordConfirm = "비밀번호 확인",
    .actionFailed = "기기 작업에 실패했습니다.",
    .actionNeedsSession = "기기를 변경하려면 인증된 세션이 필요합니다.",
    .genericDeviceName = "Zelvane 기기",
    .lastAccessNow = "지금",
    .lastAccessUnknown = "마지막 접근 알 수 없음",
    .minutesTemplate = "{count}분 전",
    .hoursTemplate = "{count}시간 전",
    .daysTemplate = "{count}일 전",
};

// Russian nouns take different forms after 1, 2 and 5, so the units are abbreviated to fit any
// number: daysAgo(1) and daysAgo(5) both use "дн.". The revoked notice is built around the word
// for access, with the name set before a colon, so its verb need not agree with the device name.
// Keep both devices when rewording.
constexpr DevicesCopy kRussian{
    .title = "Авторизованные устройства",
    .subtitle =
        "У каждого устройства свой доступ, действующий только на этом устройстве. Отозванное устройство "
        "теряет этот доступ.",
    .loading = "Синхронизация авторизованных устройств…",
    .noSession = "Нет аутентифицированного сеанса. Не удаётся загрузить устройства.",
    .loadError = "Не удалось загрузить устройства.",
    .retry = "Повторить",
    .emptyTitle = "Нет синхронизированных устройств",
    .emptyBody = "Добавьте устройство, чтобы дать ему доступ к Zelvane.",
    .add = "Добавить",
    .primaryPill = "Основное",
    .secondaryPill = "Дополнительное",
    .readOnlyPill = "Только чтение",
    .revokedPill = "Отозвано",
    .rename = "Переименовать",
    .renameTitle = "Переименовать устройство",
    .renameFieldLabel = "Видимое имя",
    .renameSave = "Сохранить",
    .revoke = "Отозвать",
    .revokeTitle = "Отозвать устройство",
    .revokeBodyTemplate = "Отзыв {name} делает недействительными его сеансы и требует нового сопряжения.",
    .passwordBody = "Подтвердите отзыв устройства Zelvane",
    .revokedNoticeTemplate = "{name}: доступ отозван.",
    .passwordTitle = "Пароль Zelvane",
    .passwordRequired = "Требуется пароль Zelvane.",
    .passwordInvalid = "Неверный пароль Zelvane.",
    .passwordConfirm = "Проверить пароль",
    .actionFailed = "Не удалось выполнить действие с устройством.",
    .actionNeedsSession = "Для изменения устройств нужен аутентифицированный сеанс.",
    .genericDeviceName = "Устройство Zelvane",
    .lastAccessNow = "Сейчас",
    .lastAccessUnknown = "Последний доступ неизвестен",
    .minutesTemplate = "{count} мин назад",
    .hoursTemplate = "{count} ч назад",
    .daysTemplate = "{count} дн. назад",
};

// Written in simplified characters and reached only through "zh". A code with a script or region,
// such as "zh-TW", finds no entry here. The spaces around Latin words and numbers are part of the
// text, so hoursAgo(2) gives "2 小时前".
constexpr DevicesCopy kChinese{
    .title = "已授权设备",
    .subtitle = "每台设备都有自己的访问权限，仅在该设备上有效。被撤销的设备将失去该访问权限。",
    .loading = "正在同步已授权设备…",
    .noSession = "没有可用的已认证会话。无法加载设备。",
    .loadError = "无法加载设备。",
    .retry = "重试",
    .emptyTitle = "没有已同步的设备",
    .emptyBody = "添加设备以授予其访问 Zelvane 的权限。",
    .add = "添加",
    .primaryPill = "主要",
    .secondaryPill = "次要",
    .readOnlyPill = "只读",
    .revokedPill = "已撤销",
    .rename = "重命名",
    .renameTitle = "重命名设备",
    .renameFieldLabel = "显示名称",
    .renameSave = "保存",
    .revoke = "撤销",
    .revokeTitle = "撤销设备",
    .revokeBodyTemplate = "撤销 {name} 会使其会话失效，并需要重新配对。",
    .passwordBody = "确认撤销 Zelvane 设备",
    .revokedNoticeTemplate = "{name} 已撤销。",
    .passwordTitle = "Zelvane 密码",
    .passwordRequired = "必须输入 Zelvane 密码。",
    .passwordInvalid = "Zelvane 密码无效。",
    .passwordConfirm = "验证密码",
    .actionFailed = "设备操作失败。",
    .actionNeedsSession = "更改设备需要已认证的会话。",
    .genericDeviceName = "Zelvane 设备",
    .lastAccessNow = "现在",
    .lastAccessUnknown = "最后访问时间未知",
    .minutesTemplate = "{count} 分钟前",
    .hoursTemplate = "{count} 小时前",
    .daysTemplate = "{count} 天前",
};

// Maps each language code to its table; the pointers refer to constants above, which live as long
// as the program. The entries are in alphabetical order, but the lookup does not depend on it. The
// size must grow with the list: too small a number does not compile, while too large a one would
// add a pair with an empty code and a null pointer, which an empty language code would match.
constexpr std::array<std::pair<std::string_view, const DevicesCopy*>, 10> kSets{{
    {"ar", &kArabic},
    {"de", &kGerman},
    {"en", &kEnglish},
    {"es", &kSpanish},
    {"fr", &kFrench},
    {"ja", &kJapanese},
    {"ko", &kKorean},
    {"pt", &kPortuguese},
    {"ru", &kRussian},
    {"zh", &kChinese},
}};

// Returns a copy of the text with every occurrence of the placeholder replaced, working from left
// to right. Inserted values are not searched again, so a device named "{name}" appears literally
// and cannot start another round. The placeholder must not be empty: it would be found at the same
// position for ever. Matching by bytes suits UTF-8 text, since the ASCII placeholders cannot occur
// inside a multibyte character.
std::string replaced(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out;
  // Start of the part of the text not yet copied; everything before it is already in the result,
  // with its placeholders replaced.
  std::size_t from = 0;
  // Each search runs over the original text and resumes at the uncopied part, never over the
  // output.
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
    out.append(text.substr(from, at - from));
    out.append(value);
    // Steps over the whole placeholder so that none of it is copied. For "{count} min ago" the
    // match is at 0 and the placeholder has 7 characters, so copying resumes at 7 with " min ago".
    from = at + placeholder.size();
  }
  // Adds what follows the last match, or the whole text if there was none. When the text ends with
  // a placeholder the start equals its length, which substr accepts and answers with an empty
  // piece.
  out.append(text.substr(from));
  return out;
}

}  // namespace

// Compares the code exactly, including case, so "EN" and "en-US" do not select English; callers
// have to pass the short lower-case form. The result refers to a constant of this file and stays
// valid for the whole run, so it can be kept without copying.
const DevicesCopy& DevicesCopy::fromLanguage(std::string_view languageCode) {
  for (const auto& [code, copy] : kSets) {
    if (code == languageCode) return *copy;
  }
  // An unknown or empty code is not an error: the caller always gets a complete set and needs no
  // check.
  return kItalian;
}

// The name goes in as given, without quoting or shortening. An empty name is not replaced by
// genericDeviceName here and would leave a gap in the sentence, so a caller wanting that fallback
// has to apply it first.
std::string DevicesCopy::revokeBody(std::string_view name) const {
  return replaced(revokeBodyTemplate, "{name}", name);
}

// Treats the name as revokeBody does. With "Laptop" the English set gives "Laptop revoked.", while
// the Russian one puts a colon after the name.
std::string DevicesCopy::revokedNotice(std::string_view name) const {
  return replaced(revokedNoticeTemplate, "{name}", name);
}

// Only formats the number; choosing the unit is up to the caller, so minutesAgo(90) reads "90 min
// ago" and does not turn into hours. The temporary string made from the count lives until the call
// has returned its own copy, so the view passed to the helper stays valid.
std::string DevicesCopy::minutesAgo(std::int64_t count) const {
  return replaced(minutesTemplate, "{count}", std::to_string(count));
}

// Zero and negative values are printed as they are: hoursAgo(0) gives "0 h ago", not
// lastAccessNow, so the caller has to pick that text itself for a very recent access.
std::string DevicesCopy::hoursAgo(std::int64_t count) const {
  return replaced(hoursTemplate, "{count}", std::to_string(count));
}

// There is no larger unit to move on to, so long gaps stay in days: daysAgo(400) gives "400 d
// ago". Digits are plain decimal without grouping in every language, Arabic included.
std::string DevicesCopy::daysAgo(std::int64_t count) const {
  return replaced(daysTemplate, "{count}", std::to_string(count));
}

}  // namespace zelvane
