/*
 * Holds the wording of the beneficiaries screens in eleven languages as compile-time tables, and
 * picks and fills it at run time. PeopleCopy::fromLanguage and PeopleInlineTexts::of look up two
 * separate sets of tables by language code and fall back to English when no entry matches. The
 * summary methods pass the chosen table's template to filled, which puts the numbers in place of
 * the named placeholders. The tables are constant and shared, so the lookups return references
 * that stay valid for the whole run and need no locking.
 */
#include "app/beneficiaries/people/people_copy.h"

#include <array>
#include <utility>

namespace zelvane {
namespace {

// The fallback table: it serves "en" and also each code that has no table of its own. The
// initializers name their members, and C++20 accepts them only in declaration order, so a new text
// goes in at the same place in each language. Three texts, noAssignedAssets, deliveryPreview and
// releaseSafeguardsDetail, are repeated word for word in the inline tables further down (the last
// as releaseConditions), in each language; change them in both places.
constexpr PeopleCopy kEnglish{
    .languageCode = "en",
    .circleLabel = "Your circle",
    .title = "Beneficiaries",
    .subtitle = "Choose who receives what. Shares stay under your control.",
    .totalAllocation = "Total allocation",
    .family = "Family",
    .complete = "Complete",
    .needsReview = "Needs review",
    .overAllocated = "Shares exceed 100%.",
    .addBeneficiary = "Add Beneficiary",
    .assignedShare = "Assigned share",
    .sharedAssets = "Shared assets",
    .releaseSafeguards = "Release safeguards",
    .releaseSafeguardsSummary = "Heartbeat + time lock + protected delivery",
    .familyAndBeneficiaries = "Family and beneficiaries",
    .whatTheyReceive = "What they receive",
    .howItReleases = "How it releases",
    .noAssignedAssets = "No assigned assets",
    .releaseSafeguardsDetail =
        "Heartbeat check-ins, reminders for you, a waiting period, a time lock and protected delivery",
    .noContact = "No contact saved",
    .deliveryPreview = "Delivery preview",
    .editBeneficiary = "Edit beneficiary",
    .deleteBeneficiary = "Delete beneficiary",
    .cancel = "Cancel",
    .deleteTitle = "Delete beneficiary?",
    .deleteBody = "This person will no longer receive assigned Zelvane assets.",
    .deleteFailed = "Cannot delete the beneficiary right now.",
    .deleteRetained =
        "The release that includes this beneficiary has already started: the beneficiary stays in it "
        "and cannot be deleted.",
    .emptyTitle = "No beneficiaries added",
    .emptyBody = "You can complete Zelvane without beneficiaries and add them later.",
    .summaryMetaTemplate = "{people} people · {review} in review",
    .desktopSummaryMetaTemplate = "{people} people · {total}% allocated",
};

// Long texts are split into adjacent literals, which the compiler joins with nothing between them.
// The space before a closing quote is therefore part of the sentence: without it, "temporale e "
// and "una consegna" would run together as "euna".
constexpr PeopleCopy kItalian{
    .languageCode = "it",
    .circleLabel = "La tua cerchia",
    .title = "Beneficiari",
    .subtitle = "Scegli chi riceve cosa. Le quote restano sotto il tuo controllo.",
    .totalAllocation = "Allocazione totale",
    .family = "Famiglia",
    .complete = "Completa",
    .needsReview = "Da rivedere",
    .overAllocated = "Le quote superano il 100%.",
    .addBeneficiary = "Aggiungi beneficiario",
    .assignedShare = "Quota assegnata",
    .sharedAssets = "Beni condivisi",
    .releaseSafeguards = "Tutele di rilascio",
    .releaseSafeguardsSummary = "Heartbeat + blocco temporale + consegna protetta",
    .familyAndBeneficiaries = "Famiglia e beneficiari",
    .whatTheyReceive = "Cosa ricevono",
    .howItReleases = "Come avviene il rilascio",
    .noAssignedAssets = "Nessun bene assegnato",
    .releaseSafeguardsDetail =
        "Check-in heartbeat, promemoria per te, un periodo di attesa, un blocco temporale e "
        "una consegna protetta",
    .noContact = "Nessun contatto salvato",
    .deliveryPreview = "Anteprima di consegna",
    .editBeneficiary = "Modifica beneficiario",
    .deleteBeneficiary = "Elimina beneficiario",
    .cancel = "Annulla",
    .deleteTitle = "Eliminare il beneficiario?",
    .deleteBody = "Questa persona non riceverà più i beni Zelvane assegnati.",
    .deleteFailed = "Impossibile eliminare il beneficiario in questo momento.",
    .deleteRetained =
        "Il rilascio che include questo beneficiario è già iniziato: il beneficiario vi resta e non può "
        "essere eliminato.",
    .emptyTitle = "Nessun beneficiario aggiunto",
    .emptyBody = "Puoi completare Zelvane senza beneficiari e aggiungerli più tardi.",
    .summaryMetaTemplate = "{people} persone · {review} da rivedere",
    .desktopSummaryMetaTemplate = "{people} persone · {total}% allocato",
};

// French puts a space before the percent sign, the question mark and the colon, and the template
// carries it too: 3 people and 80 percent give "3 personnes · 80 % attribués". The number is
// inserted bare, so such spacing belongs in the template and not in the code that fills it.
constexpr PeopleCopy kFrench{
    .languageCode = "fr",
    .circleLabel = "Votre cercle",
    .title = "Bénéficiaires",
    .subtitle = "Choisissez qui reçoit quoi. Les parts restent sous votre contrôle.",
    .totalAllocation = "Répartition totale",
    .family = "Famille",
    .complete = "Complète",
    .needsReview = "À revoir",
    .overAllocated = "Les parts dépassent 100 %.",
    .addBeneficiary = "Ajouter un bénéficiaire",
    .assignedShare = "Part attribuée",
    .sharedAssets = "Actifs partagés",
    .releaseSafeguards = "Garanties de transmission",
    .releaseSafeguardsSummary = "Heartbeat + verrou temporel + remise protégée",
    .familyAndBeneficiaries = "Famille et bénéficiaires",
    .whatTheyReceive = "Ce qu'ils reçoivent",
    .howItReleases = "Comment la transmission a lieu",
    .noAssignedAssets = "Aucun actif attribué",
    .releaseSafeguardsDetail =
        "Check-ins heartbeat, rappels pour vous, un délai d'attente, un verrou temporel et une "
        "remise protégée",
    .noContact = "Aucun contact enregistré",
    .deliveryPreview = "Aperçu de la remise",
    .editBeneficiary = "Modifier le bénéficiaire",
    .deleteBeneficiary = "Supprimer le bénéficiaire",
    .cancel = "Annuler",
    .deleteTitle = "Supprimer le bénéficiaire ?",
    .deleteBody = "Cette personne ne recevra plus les actifs Zelvane attribués.",
    .deleteFailed = "Impossible de supprimer le bénéficiaire pour le moment.",
    .deleteRetained =
        "La transmission qui inclut ce bénéficiaire a déjà commencé : le bénéficiaire y reste et ne peut "
        "pas être supprimé.",
    .emptyTitle = "Aucun bénéficiaire ajouté",
    .emptyBody = "Vous pouvez terminer Zelvane sans bénéficiaires et les ajouter plus tard.",
    .summaryMetaTemplate = "{people} personnes · {review} à revoir",
    .desktopSummaryMetaTemplate = "{people} personnes · {total} % attribués",
};

// The owner is addressed with the formal "Sie". In deleteRetained, "Sie bleibt darin" is something
// else: the verb is singular, so "Sie" there means the beneficiary and is capitalised because it
// opens a full sentence after the colon. Turning it into the plural verb would tell the owner that
// they stay in the release.
constexpr PeopleCopy kGerman{
    .languageCode = "de",
    .circleLabel = "Ihr Kreis",
    .title = "Begünstigte",
    .subtitle = "Wählen Sie, wer was erhält. Die Anteile bleiben unter Ihrer Kontrolle.",
    .totalAllocation = "Gesamtzuteilung",
    .family = "Familie",
    .complete = "Vollständig",
    .needsReview = "Prüfung nötig",
    .overAllocated = "Die Anteile übersteigen 100 %.",
    .addBeneficiary = "Begünstigte hinzufügen",
    .assignedShare = "Zugeteilter Anteil",
    .sharedAssets = "Geteilte Werte",
    .releaseSafeguards = "Freigabe-Schutz",
    .releaseSafeguardsSummary = "Heartbeat + Zeitschloss + geschützte Zustellung",
    .familyAndBeneficiaries = "Familie und Begünstigte",
    .whatTheyReceive = "Was sie erhalten",
    .howItReleases = "Wie die Freigabe erfolgt",
    .noAssignedAssets = "Keine zugeteilten Werte",
    .releaseSafeguardsDetail =
        "Heartbeat-Check-ins, Erinnerungen für Sie, eine Wartezeit, ein Zeitschloss und eine "
        "geschützte Zustellung",
    .noContact = "Kein Kontakt gespeichert",
    .deliveryPreview = "Zustellungsvorschau",
    .editBeneficiary = "Begünstigte bearbeiten",
    .deleteBeneficiary = "Begünstigte löschen",
    .cancel = "Abbrechen",
    .deleteTitle = "Begünstigte löschen?",
    .deleteBody = "Diese Person erhält die zugeteilten Zelvane-Werte nicht mehr.",
    .deleteFailed = "Die begünstigte Person kann gerade nicht gelöscht werden.",
    .deleteRetained =
        "Die Freigabe, zu der diese begünstigte Person gehört, hat bereits begonnen: Sie bleibt darin und "
        "kann nicht gelöscht werden.",
    .emptyTitle = "Keine Begünstigten hinzugefügt",
    .emptyBody = "Sie können Zelvane ohne Begünstigte abschließen und sie später hinzufügen.",
    .summaryMetaTemplate = "{people} Personen · {review} in Prüfung",
    .desktopSummaryMetaTemplate = "{people} Personen · {total} % zugeteilt",
};

// Here "entrega" stands for both the release and the delivery, which English keeps apart: "Release
// safeguards" becomes "Garantías de entrega" and "Delivery preview" becomes "Vista previa de la
// entrega". A change of term for one of them has to be checked against the other. The owner is
// addressed informally, as in "Elige" and "tu control".
constexpr PeopleCopy kSpanish{
    .languageCode = "es",
    .circleLabel = "Tu círculo",
    .title = "Beneficiarios",
    .subtitle = "Elige quién recibe qué. Las partes siguen bajo tu control.",
    .totalAllocation = "Asignación total",
    .family = "Familia",
    .complete = "Completa",
    .needsReview = "Requiere revisión",
    .overAllocated = "Las partes superan el 100 %.",
    .addBeneficiary = "Añadir beneficiario",
    .assignedShare = "Parte asignada",
    .sharedAssets = "Activos compartidos",
    .releaseSafeguards = "Garantías de entrega",
    .releaseSafeguardsSummary = "Heartbeat + bloqueo temporal + entrega protegida",
    .familyAndBeneficiaries = "Familia y beneficiarios",
    .whatTheyReceive = "Qué reciben",
    .howItReleases = "Cómo se entrega",
    .noAssignedAssets = "Ningún activo asignado",
    .releaseSafeguardsDetail =
        "Check-ins de heartbeat, recordatorios para ti, un periodo de espera, un bloqueo "
        "temporal y una entrega protegida",
    .noContact = "Ningún contacto guardado",
    .deliveryPreview = "Vista previa de la entrega",
    .editBeneficiary = "Editar beneficiario",
    .deleteBeneficiary = "Eliminar beneficiario",
    .cancel = "Cancelar",
    .deleteTitle = "¿Eliminar el beneficiario?",
    .deleteBody = "Esta persona ya no recibirá los activos de Zelvane asignados.",
    .deleteFailed = "No se puede eliminar el beneficiario ahora.",
    .deleteRetained =
        "La entrega que incluye a este beneficiario ya ha comenzado: el beneficiario sigue en ella y no "
        "se puede eliminar.",
    .emptyTitle = "No se han añadido beneficiarios",
    .emptyBody = "Puedes completar Zelvane sin beneficiarios y añadirlos más tarde.",
    .summaryMetaTemplate = "{people} personas · {review} en revisión",
    .desktopSummaryMetaTemplate = "{people} personas · {total} % asignado",
};

// The counter follows the number directly and the review label comes before its value: 2 people
// with 1 in review give "2人 · 確認中 1". This works because placeholders are found by name, wherever
// they stand in the template. Heartbeat is written in Japanese script here; Korean, Arabic and
// Chinese translate or transcribe it as well, while the other tables keep the English word.
constexpr PeopleCopy kJapanese{
    .languageCode = "ja",
    .circleLabel = "あなたの大切な人",
    .title = "受取人",
    .subtitle = "誰が何を受け取るかを選びます。配分はいつでもあなたが管理できます。",
    .totalAllocation = "合計配分",
    .family = "家族",
    .complete = "完了",
    .needsReview = "要確認",
    .overAllocated = "配分が100%を超えています。",
    .addBeneficiary = "受取人を追加",
    .assignedShare = "割り当てられた配分",
    .sharedAssets = "共有する資産",
    .releaseSafeguards = "引き渡しの保護",
    .releaseSafeguardsSummary = "ハートビート + タイムロック + 保護された配信",
    .familyAndBeneficiaries = "家族と受取人",
    .whatTheyReceive = "受け取るもの",
    .howItReleases = "引き渡しの流れ",
    .noAssignedAssets = "割り当てられた資産はありません",
    .releaseSafeguardsDetail =
        "ハートビートのチェックイン、あなたへのリマインダー、待機期間、タイムロック、保護された配信",
    .noContact = "連絡先は保存されていません",
    .deliveryPreview = "配信プレビュー",
    .editBeneficiary = "受取人を編集",
    .deleteBeneficiary = "受取人を削除",
    .cancel = "キャンセル",
    .deleteTitle = "受取人を削除しますか？",
    .deleteBody = "この人は割り当てられたZelvaneの資産を受け取れなくなります。",
    .deleteFailed = "現在、受取人を削除できません。",
    .deleteRetained = "この受取人を含む引き渡しはすでに始まっています。受取人はそのまま残り、削除できません。",
    .emptyTitle = "受取人が追加されていません",
    .emptyBody = "受取人なしでZelvaneを完了し、後から追加できます。",
    .summaryMetaTemplate = "{people}人 · 確認中 {review}",
    .desktopSummaryMetaTemplate = "{people}人 · {total}% 配分済み",
};

// The wording is European Portuguese, as "controlo", "contacto" and "partilhados" show, and it is
// the one table for the code "pt". Codes are compared whole, so a tag with a region such as
// "pt-BR" would not reach it and would get English; callers have to pass the bare language code.
// Unlike French, German and Spanish, the percent sign follows the number without a space.
constexpr PeopleCopy kPortuguese{
    .languageCode = "pt",
    .circleLabel = "O seu círculo",
    .title = "Beneficiários",
    .subtitle = "Escolha quem recebe o quê. As partes ficam sob o seu controlo.",
    .totalAllocation = "Alocação total",
    .family = "Família",
    .complete = "Completa",
    .needsReview = "Precisa de revisão",
    .overAllocated = "As partes excedem 100%.",
    .addBeneficiary = "Adicionar beneficiário",
    .assignedShare = "Parte atribuída",
    .sharedAssets = "Ativos partilhados",
    .releaseSafeguards = "Salvaguardas de entrega",
    .releaseSafeguardsSummary = "Heartbeat + bloqueio temporal + entrega protegida",
    .familyAndBeneficiaries = "Família e beneficiários",
    .whatTheyReceive = "O que recebem",
    .howItReleases = "Como é entregue",
    .noAssignedAssets = "Nenhum ativo atribuído",
    .releaseSafeguardsDetail =
        "Check-ins de heartbeat, lembretes para si, um período de espera, um bloqueio temporal "
        "e uma entrega protegida",
    .noContact = "Nenhum contacto guardado",
    .deliveryPreview = "Pré-visualização da entrega",
    .editBeneficiary = "Editar beneficiário",
    .deleteBeneficiary = "Eliminar beneficiário",
    .cancel = "Cancelar",
    .deleteTitle = "Eliminar o beneficiário?",
    .deleteBody = "Esta pessoa deixará de receber os ativos Zelvane atribuídos.",
    .deleteFailed = "Não é possível eliminar o beneficiário agora.",
    .deleteRetained =
        "A entrega que inclui este beneficiário já começou: o beneficiário continua nela e não pode ser "
        "eliminado.",
    .emptyTitle = "Nenhum beneficiário adicionado",
    .emptyBody = "Pode concluir o Zelvane sem beneficiários e adicioná-los mais tarde.",
    .summaryMetaTemplate = "{people} pessoas · {review} em revisão",
    .desktopSummaryMetaTemplate = "{people} pessoas · {total}% alocado",
};

// The counter "명" is attached to the placeholder without a space, so 3 people and 80 percent give
// "3명 · 80% 배분됨". As in Spanish, a single word, "전달", covers both the release and the delivery.
constexpr PeopleCopy kKorean{
    .languageCode = "ko",
    .circleLabel = "나의 사람들",
    .title = "수혜자",
    .subtitle = "누가 무엇을 받을지 정하세요. 지분은 언제나 직접 관리합니다.",
    .totalAllocation = "총 배분",
    .family = "가족",
    .complete = "완료",
    .needsReview = "검토 필요",
    .overAllocated = "지분이 100%를 넘습니다.",
    .addBeneficiary = "수혜자 추가",
    .assignedShare = "배정된 지분",
    .sharedAssets = "공유 자산",
    .releaseSafeguards = "전달 보호 장치",
    .releaseSafeguardsSummary = "하트비트 + 타임 락 + 보호된 전달",
    .familyAndBeneficiaries = "가족 및 수혜자",
    .whatTheyReceive = "받는 것",
    .howItReleases = "전달 방식",
    .noAssignedAssets = "배정된 자산 없음",
    .releaseSafeguardsDetail = "하트비트 체크인, 본인 알림, 대기 기간, 타임 락 및 보호된 전달",
    .noContact = "저장된 연락처 없음",
    .deliveryPreview = "전달 미리보기",
    .editBeneficiary = "수혜자 편집",
    .deleteBeneficiary = "수혜자 삭제",
    .cancel = "취소",
    .deleteTitle = "수혜자를 삭제할까요?",
    .deleteBody = "이 사람은 배정된 Zelvane 자산을 더 이상 받지 않습니다.",
    .deleteFailed = "지금은 수혜자를 삭제할 수 없습니다.",
    .deleteRetained = "이 수혜자가 포함된 전달이 이미 시작되었습니다. 수혜자는 그대로 남으며 삭제할 수 없습니다.",
    .emptyTitle = "추가된 수혜자 없음",
    .emptyBody = "수혜자 없이 Zelvane을 완료하고 나중에 추가할 수 있습니다.",
    .summaryMetaTemplate = "{people}명 · 검토 중 {review}",
    .desktopSummaryMetaTemplate = "{people}명 · {total}% 배분됨",
};

// The templates avoid words that change with the number, because filled knows no plural rules.
// Russian would need "человек" for 1 and 5 but "человека" for 2, whereas the abbreviation "чел."
// fits each of them. The colon in "на проверке: {review}" likewise keeps the text free of
// agreement with the count: 5 and 2 give "5 чел. · на проверке: 2".
constexpr PeopleCopy kRussian{
    .languageCode = "ru",
    .circleLabel = "Ваш круг",
    .title = "Получатели",
    .subtitle = "Выберите, кто что получит. Доли остаются под вашим контролем.",
    .totalAllocation = "Общее распределение",
    .family = "Семья",
    .complete = "Готово",
    .needsReview = "Нужна проверка",
    .overAllocated = "Доли превышают 100%.",
    .addBeneficiary = "Добавить получателя",
    .assignedShare = "Назначенная доля",
    .sharedAssets = "Передаваемые активы",
    .releaseSafeguards = "Защита передачи",
    .releaseSafeguardsSummary = "Heartbeat + временной замок + защищённая доставка",
    .familyAndBeneficiaries = "Семья и получатели",
    .whatTheyReceive = "Что они получат",
    .howItReleases = "Как происходит передача",
    .noAssignedAssets = "Нет назначенных активов",
    .releaseSafeguardsDetail =
        "Отметки heartbeat, напоминания для вас, период ожидания, временной замок и защищённая "
        "доставка",
    .noContact = "Контакт не сохранён",
    .deliveryPreview = "Предпросмотр доставки",
    .editBeneficiary = "Изменить получателя",
    .deleteBeneficiary = "Удалить получателя",
    .cancel = "Отмена",
    .deleteTitle = "Удалить получателя?",
    .deleteBody = "Этот человек больше не получит назначенные активы Zelvane.",
    .deleteFailed = "Сейчас не удаётся удалить получателя.",
    .deleteRetained =
        "Передача, в которую входит этот получатель, уже началась: получатель остаётся в ней и не может "
        "быть удалён.",
    .emptyTitle = "Получатели не добавлены",
    .emptyBody = "Вы можете завершить настройку Zelvane без получателей и добавить их позже.",
    .summaryMetaTemplate = "{people} чел. · на проверке: {review}",
    .desktopSummaryMetaTemplate = "{people} чел. · распределено {total}%",
};

// The text is stored in reading order, so the first placeholder in memory is {people}, even where
// an editor draws the line from the right and seems to move the braces. The table carries no
// direction setting; the page and dialog controllers expose that separately as rightToLeft.
// Numbers are inserted as the digits 0 to 9 that std::to_string writes, not as Arabic-Indic
// digits.
constexpr PeopleCopy kArabic{
    .languageCode = "ar",
    .circleLabel = "دائرتك",
    .title = "المستفيدون",
    .subtitle = "اختر من يتلقى ماذا. تبقى الحصص تحت سيطرتك.",
    .totalAllocation = "إجمالي التوزيع",
    .family = "العائلة",
    .complete = "مكتمل",
    .needsReview = "يحتاج إلى مراجعة",
    .overAllocated = "الحصص تتجاوز 100%.",
    .addBeneficiary = "إضافة مستفيد",
    .assignedShare = "الحصة المخصصة",
    .sharedAssets = "الأصول المشتركة",
    .releaseSafeguards = "ضمانات التسليم",
    .releaseSafeguardsSummary = "نبض الحياة + قفل زمني + تسليم محمي",
    .familyAndBeneficiaries = "العائلة والمستفيدون",
    .whatTheyReceive = "ما يتلقونه",
    .howItReleases = "كيف يتم التسليم",
    .noAssignedAssets = "لا توجد أصول مخصصة",
    .releaseSafeguardsDetail = "تسجيلات نبض الحياة، وتذكيرات لك، وفترة انتظار، وقفل زمني، وتسليم محمي",
    .noContact = "لا توجد جهة اتصال محفوظة",
    .deliveryPreview = "معاينة التسليم",
    .editBeneficiary = "تعديل المستفيد",
    .deleteBeneficiary = "حذف المستفيد",
    .cancel = "إلغاء",
    .deleteTitle = "حذف المستفيد؟",
    .deleteBody = "لن يتلقى هذا الشخص أصول Zelvane المخصصة بعد الآن.",
    .deleteFailed = "لا يمكن حذف المستفيد الآن.",
    .deleteRetained = "بدأ بالفعل التسليم الذي يشمل هذا المستفيد: يبقى المستفيد فيه ولا يمكن حذفه.",
    .emptyTitle = "لم تتم إضافة مستفيدين",
    .emptyBody = "يمكنك إكمال Zelvane بدون مستفيدين وإضافتهم لاحقًا.",
    .summaryMetaTemplate = "{people} أشخاص · {review} قيد المراجعة",
    .desktopSummaryMetaTemplate = "{people} أشخاص · {total}% موزعة",
};

// Written in simplified characters and used for the bare code "zh", whatever script or region the
// owner prefers. In the desktop template the label comes before the value: 3 people and 80 percent
// give "3 人 · 已分配 80%".
constexpr PeopleCopy kChinese{
    .languageCode = "zh",
    .circleLabel = "你的圈子",
    .title = "受益人",
    .subtitle = "选择谁获得什么。份额始终由你掌控。",
    .totalAllocation = "总分配",
    .family = "家人",
    .complete = "已完成",
    .needsReview = "需要检查",
    .overAllocated = "份额超过 100%。",
    .addBeneficiary = "添加受益人",
    .assignedShare = "分配份额",
    .sharedAssets = "共享资产",
    .releaseSafeguards = "交付保障",
    .releaseSafeguardsSummary = "心跳 + 时间锁 + 受保护交付",
    .familyAndBeneficiaries = "家人和受益人",
    .whatTheyReceive = "他们将获得",
    .howItReleases = "如何交付",
    .noAssignedAssets = "没有分配的资产",
    .releaseSafeguardsDetail = "心跳签到、给你的提醒、等待期、时间锁和受保护交付",
    .noContact = "未保存联系方式",
    .deliveryPreview = "交付预览",
    .editBeneficiary = "编辑受益人",
    .deleteBeneficiary = "删除受益人",
    .cancel = "取消",
    .deleteTitle = "删除受益人？",
    .deleteBody = "此人将不再获得分配的 Zelvane 资产。",
    .deleteFailed = "目前无法删除该受益人。",
    .deleteRetained = "包含此受益人的交付已经开始：该受益人将保留在其中，无法删除。",
    .emptyTitle = "尚未添加受益人",
    .emptyBody = "你可以在没有受益人的情况下完成 Zelvane，之后再添加。",
    .summaryMetaTemplate = "{people} 人 · {review} 项待检查",
    .desktopSummaryMetaTemplate = "{people} 人 · 已分配 {total}%",
};

// The English inline texts, and the fallback for codes not found in kOtherInline. The member names
// here are also the key to the unnamed entries below, which list their strings in this same order.
constexpr PeopleInlineTexts kEnglishInline{
    .awaitingRelease = "Awaiting release",
    .deliveryPreview = "Delivery preview",
    .what = "What",
    .noAssignedAssets = "No assigned assets",
    .share = "share",
    .contacts = "Contacts",
    .releaseConditions = "Heartbeat check-ins, reminders for you, a waiting period, a time lock and protected delivery",
    .back = "Back",
};

// Each entry is a code and eight strings matched to members by position alone: release state,
// preview, what, no assets, share, contacts, conditions, back. Two swapped strings would still
// compile and show up under the wrong label. In the Spanish entry the conditions are two adjacent
// literals that form one string; a comma between them would make nine values and fail to compile.
// The size 10 is written out, so a new language has to raise it.
constexpr std::array<std::pair<std::string_view, PeopleInlineTexts>, 10> kOtherInline{{
    {"it",
     {"In attesa di rilascio", "Anteprima di consegna", "Cosa", "Nessun bene assegnato", "quota", "Contatti",
      "Check-in heartbeat, promemoria per te, un periodo di attesa, un blocco temporale e una consegna protetta",
      "Indietro"}},
    {"fr",
     {"En attente de transmission", "Aperçu de la remise", "Quoi", "Aucun actif attribué", "part", "Contacts",
      "Check-ins heartbeat, rappels pour vous, un délai d'attente, un verrou temporel et une remise protégée",
      "Retour"}},
    {"de",
     {"Wartet auf Freigabe", "Zustellungsvorschau", "Was", "Keine zugeteilten Werte", "Anteil", "Kontakte",
      "Heartbeat-Check-ins, Erinnerungen für Sie, eine Wartezeit, ein Zeitschloss und eine geschützte Zustellung",
      "Zurück"}},
    {"es",
     {"Pendiente de entrega", "Vista previa de la entrega", "Qué", "Ningún activo asignado", "parte", "Contactos",
      "Check-ins de heartbeat, recordatorios para ti, un periodo de espera, un bloqueo temporal y una entrega "
      "protegida",
      "Atrás"}},
    {"ja",
     {"引き渡し待ち", "配信プレビュー", "内容", "割り当てられた資産はありません", "配分", "連絡先",
      "ハートビートのチェックイン、あなたへのリマインダー、待機期間、タイムロック、保護された配信", "戻る"}},
    {"pt",
     {"A aguardar entrega", "Pré-visualização da entrega", "O quê", "Nenhum ativo atribuído", "parte", "Contactos",
      "Check-ins de heartbeat, lembretes para si, um período de espera, um bloqueio temporal e uma entrega protegida",
      "Voltar"}},
    {"ko",
     {"전달 대기 중", "전달 미리보기", "내용", "배정된 자산 없음", "지분", "연락처",
      "하트비트 체크인, 본인 알림, 대기 기간, 타임 락 및 보호된 전달", "뒤로"}},
    {"ru",
     {"Ожидает передачи", "Предпросмотр доставки", "Что", "Нет назначенных активов", "доля", "Контакты",
      "Отметки heartbeat, напоминания для вас, период ожидания, временной замок и защищённая доставка", "Назад"}},
    {"ar",
     {"بانتظار التسليم", "معاينة التسليم", "ماذا", "لا توجد أصول مخصصة", "حصة", "جهات الاتصال",
      "تسجيلات نبض الحياة، وتذكيرات لك، وفترة انتظار، وقفل زمني، وتسليم محمي", "رجوع"}},
    {"zh",
     {"等待交付", "交付预览", "内容", "没有分配的资产", "份额", "联系方式",
      "心跳签到、给你的提醒、等待期、时间锁和受保护交付", "返回"}},
}};

// Every "{name}" of the template replaced by its value, read once from start
// to end.
std::string filled(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  // The reserve only saves reallocations; the result may turn out shorter or longer than the
  // template.
  out.reserve(text.size() + 8);
  std::size_t at = 0;
  // Each pass either consumes one whole placeholder or copies one byte, so at moves forward every
  // time and the loop ends.
  while (at < text.size()) {
    bool replaced = false;
    // Going byte by byte is fine for UTF-8 text: the bytes of a multi-byte character are all 0x80
    // or higher, so none can be mistaken for a brace.
    if (text[at] == '{') {
      for (const auto& [name, value] : values) {
        // In "{people} people" with at = 0, the six characters from 1 equal "people" and position
        // 7 holds the closing brace, so it matches. The brace test makes sure the whole name
        // matched and not just its beginning. The size test comes before the index so that an
        // unclosed name at the end of the text isn't read past. If the opening brace is the last
        // character, substr starts exactly at the end and returns an empty view, which is allowed.
        if (text.substr(at + 1, name.size()) == name && at + 1 + name.size() < text.size() &&
            text[at + 1 + name.size()] == '}') {
          // The value goes to the output and is not scanned again, so braces inside a value would
          // stay as they are.
          out += value;
          // The 2 covers both braces: for "people" at moves from 0 to 6 + 2 = 8, the space after
          // the placeholder.
          at += name.size() + 2;
          replaced = true;
          // at has moved, so testing further pairs would look at the wrong position; after a
          // placeholder that ends the text, at + 1 would lie beyond the end and substr would
          // throw.
          break;
        }
      }
    }
    // An opening brace that starts no known placeholder is copied like other text, so a misspelt
    // name in a template stays visible on screen instead of vanishing.
    if (!replaced) out += text[at++];
  }
  return out;
}

}  // namespace

// The comparison is exact and case-sensitive: "it" finds the Italian table, while "IT" or "it-IT"
// gets English. The result refers to a constant table, so callers may keep the reference.
const PeopleCopy& PeopleCopy::fromLanguage(std::string_view languageCode) {
  // A table is only reachable if it is listed here. The count and the list must change together:
  // with a larger count and no new entry, the last pointer would be null and the loop below would
  // dereference it.
  static constexpr std::array<const PeopleCopy*, 10> kOthers = {
      &kItalian, &kFrench, &kGerman, &kSpanish, &kJapanese, &kPortuguese, &kKorean, &kRussian, &kArabic, &kChinese};
  for (const PeopleCopy* copy : kOthers) {
    if (copy->languageCode == languageCode) return *copy;
  }
  // "en" ends up here too, since English is not in the list.
  return kEnglish;
}

// The names in the pairs must equal those in summaryMetaTemplate, in each language. With 3 people
// and 1 to review, English gives "3 people · 1 in review".
std::string PeopleCopy::summaryMeta(int peopleCount, int reviewCount) const {
  return filled(summaryMetaTemplate,
                {{"people", std::to_string(peopleCount)}, {"review", std::to_string(reviewCount)}});
}

// The percentage is printed as given, without a limit at 100: 2 people and 110 give "2 people ·
// 110% allocated" in English. The percent sign comes from the template, not from the value.
std::string PeopleCopy::desktopSummaryMeta(int peopleCount, int totalAllocationPercent) const {
  return filled(desktopSummaryMetaTemplate,
                {{"people", std::to_string(peopleCount)}, {"total", std::to_string(totalAllocationPercent)}});
}

// Covers the same ten codes as PeopleCopy::fromLanguage, with the same fallback, so both kinds of
// text come out in one language for a given code. A language added to only one of the two would
// mix with English on screen.
const PeopleInlineTexts& PeopleInlineTexts::of(std::string_view languageCode) {
  // The binding has to be a reference: texts is returned by reference and must point into the
  // static array, whereas a copy made for the loop would be gone after the return.
  for (const auto& [code, texts] : kOtherInline) {
    if (code == languageCode) return texts;
  }
  return kEnglishInline;
}

}  // namespace zelvane
