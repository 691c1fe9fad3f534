/*
 * Asks the user whether to restart an interrupted vault setup and returns the answer as an awaited
 * value. The show function picks the texts by language, builds a controller that holds them for
 * the QML view, and puts both in a popup route. The controller reaches that route through a weak
 * pointer, and the buttons and outside presses complete it with the choice as an int. The waiting
 * coroutine turns that int back into the enum and treats anything but an explicit restart as
 * cancel. The controller must be attached before the route is shown, or its answers go nowhere.
 */
#include "app/signin/z7_interrupted_setup_dialog.h"

#include <QUrl>

#include <array>
#include <utility>

#include "app/screen_kit/dialog_host.h"

namespace zelvane {
namespace {

// A language code and its texts. The views point at string literals, which last for the whole
// program, so entries can be handed out by reference.
struct CopyOfLanguage {
  std::string_view language;
  Z7AccessRobustnessCopy copy;
};

// The fallback set, kept out of the table below because it answers for every unlisted code. The
// values are matched to the fields by position and are all string views, so two swapped texts
// would still compile and show in the wrong place.
constexpr Z7AccessRobustnessCopy kEnglish{
    "Restart vault setup?",
    "Vault setup was started on another device and was interrupted. You can restart it on this device. Only the "
    "unfinished setup is discarded; what you have already saved is not touched.",
    "Vault setup on this device was interrupted before it finished. You can restart it from the beginning. Only the "
    "unfinished setup is discarded.",
    "Restart setup",
    "Cancel",
    "Enter your password to restart vault setup.",
    "You can no longer restart vault setup yourself for this account. Contact support to continue.",
    "Vault setup is open on another device. Continue there, or try again in 15 minutes.",
};

// The size must equal the number of entries. With one entry too few, the last slot would have an
// empty language, so an empty code would match it and get blank texts instead of English; one too
// many does not compile.
constexpr std::array<CopyOfLanguage, 10> kCopies{{
    {"it",
     {"Riavviare la configurazione della cassaforte?",
      "La configurazione della cassaforte è stata avviata su un altro dispositivo ed è stata interrotta. Puoi "
      "riavviarla su questo dispositivo. Viene scartata solo la configurazione non completata; ciò che hai già salvato "
      "non viene toccato.",
      "La configurazione della cassaforte su questo dispositivo è stata interrotta prima di terminare. Puoi riavviarla "
      "dall'inizio. Viene scartata solo la configurazione non completata.",
      "Riavvia configurazione", "Annulla", "Inserisci la password per riavviare la configurazione della cassaforte.",
      "Non puoi più riavviare da solo la configurazione della cassaforte per questo account. Contatta l'assistenza per "
      "continuare.",
      "La configurazione della cassaforte è aperta su un altro dispositivo. Continua lì oppure riprova tra 15 "
      "minuti."}},
    {"fr",
     {"Redémarrer la configuration du coffre ?",
      "La configuration du coffre a été commencée sur un autre appareil et a été interrompue. Vous pouvez la "
      "redémarrer sur cet appareil. Seule la configuration inachevée est supprimée ; ce que vous avez déjà enregistré "
      "n'est pas modifié.",
      "La configuration du coffre sur cet appareil a été interrompue avant la fin. Vous pouvez la redémarrer depuis le "
      "début. Seule la configuration inachevée est supprimée.",
      "Redémarrer la configuration", "Annuler",
      "Saisissez votre mot de passe pour redémarrer la configuration du coffre.",
      "Vous ne pouvez plus redémarrer vous-même la configuration du coffre pour ce compte. Contactez le support pour "
      "continuer.",
      "La configuration du coffre est ouverte sur un autre appareil. Continuez là-bas ou réessayez dans 15 minutes."}},
    {"de",
     {"Tresoreinrichtung neu starten?",
      "Die Tresoreinrichtung wurde auf einem anderen Gerät begonnen und unterbrochen. Sie können sie auf diesem Gerät "
      "neu starten. Nur die unvollständige Einrichtung wird verworfen; was Sie bereits gespeichert haben, bleibt "
      "unberührt.",
      "Die Tresoreinrichtung auf diesem Gerät wurde vor dem Abschluss unterbrochen. Sie können sie von vorn beginnen. "
      "Nur die unvollständige Einrichtung wird verworfen.",
      "Einrichtung neu starten", "Abbrechen", "Geben Sie Ihr Passwort ein, um die Tresoreinrichtung neu zu starten.",
      "Sie können die Tresoreinrichtung für dieses Konto nicht mehr selbst neu starten. Wenden Sie sich an den "
      "Support, um fortzufahren.",
      "Die Tresoreinrichtung ist auf einem anderen Gerät geöffnet. Fahren Sie dort fort oder versuchen Sie es in 15 "
      "Minuten erneut."}},
    {"es",
     {"¿Reiniciar la configuración de la bóveda?",
      "La configuración de la bóveda se inició en otro dispositivo y se interrumpió. Puedes reiniciarla en este "
      "dispositivo. Solo se descarta la configuración sin terminar; lo que ya guardaste no se toca.",
      "La configuración de la bóveda en este dispositivo se interrumpió antes de terminar. Puedes reiniciarla desde el "
      "principio. Solo se descarta la configuración sin terminar.",
      "Reiniciar configuración", "Cancelar", "Introduce tu contraseña para reiniciar la configuración de la bóveda.",
      "Ya no puedes reiniciar tú mismo la configuración de la bóveda de esta cuenta. Contacta con el soporte para "
      "continuar.",
      "La configuración de la bóveda está abierta en otro dispositivo. Continúa allí o vuelve a intentarlo dentro de "
      "15 minutos."}},
    {"zh",
     {"重新开始保险库设置？",
      "保险库设置在另一台设备上开始后被中断。你可以在这台设备上重新开始。只会丢弃未完成的设置；你已保存的内容不受影"
      "响。",
      "这台设备上的保险库设置在完成前被中断。你可以从头重新开始。只会丢弃未完成的设置。", "重新开始设置", "取消",
      "请输入密码以重新开始保险库设置。", "你已无法为此账户自行重新开始保险库设置。请联系支持团队继续。",
      "保险库设置正在另一台设备上进行。请在那台设备上继续，或在 15 分钟后重试。"}},
    {"ar",
     {"هل تريد إعادة بدء إعداد الخزنة؟",
      "بدأ إعداد الخزنة على جهاز آخر وتوقف قبل اكتماله. يمكنك إعادة بدئه على هذا الجهاز. يُتجاهل الإعداد غير المكتمل "
      "فقط؛ ولا يُمس ما حفظته بالفعل.",
      "توقف إعداد الخزنة على هذا الجهاز قبل اكتماله. يمكنك إعادة بدئه من البداية. يُتجاهل الإعداد غير المكتمل فقط.",
      "إعادة بدء الإعداد", "إلغاء", "أدخل كلمة المرور لإعادة بدء إعداد الخزنة.",
      "لم يعد بإمكانك إعادة بدء إعداد الخزنة بنفسك لهذا الحساب. تواصل مع الدعم للمتابعة.",
      "إعداد الخزنة مفتوح على جهاز آخر. تابع هناك، أو حاول مرة أخرى بعد 15 دقيقة."}},
    {"ja",
     {"保管庫の設定をやり直しますか？",
      "保管庫の設定は別のデバイスで開始され、中断されました。このデバイスで設定をやり直せます。破棄されるのは未完了の"
      "設定だけで、保存済みの内容には影響しません。",
      "このデバイスでの保管庫の設定は、完了前に中断されました。最初からやり直せます。破棄されるのは未完了の設定だけで"
      "す。",
      "設定をやり直す", "キャンセル", "保管庫の設定をやり直すには、パスワードを入力してください。",
      "このアカウントでは、保管庫の設定をご自身でやり直すことはできなくなりました。続けるにはサポートにお問い合わせく"
      "ださい。",
      "保管庫の設定は別のデバイスで開かれています。そちらで続けるか、15分後にもう一度お試しください。"}},
    {"pt",
     {"Reiniciar a configuração do cofre?",
      "A configuração do cofre foi iniciada em outro dispositivo e foi interrompida. Você pode reiniciá-la neste "
      "dispositivo. Apenas a configuração inacabada é descartada; o que você já salvou não é alterado.",
      "A configuração do cofre neste dispositivo foi interrompida antes de terminar. Você pode reiniciá-la desde o "
      "começo. Apenas a configuração inacabada é descartada.",
      "Reiniciar configuração", "Cancelar", "Digite sua senha para reiniciar a configuração do cofre.",
      "Você não pode mais reiniciar a configuração do cofre sozinho nesta conta. Fale com o suporte para continuar.",
      "A configuração do cofre está aberta em outro dispositivo. Continue lá ou tente novamente em 15 minutos."}},
    {"ko",
     {"보관함 설정을 다시 시작할까요?",
      "보관함 설정이 다른 기기에서 시작되었다가 중단되었습니다. 이 기기에서 다시 시작할 수 있습니다. 완료되지 않은 "
      "설정만 삭제되며, 이미 저장한 내용은 그대로 유지됩니다.",
      "이 기기의 보관함 설정이 완료되기 전에 중단되었습니다. 처음부터 다시 시작할 수 있습니다. 완료되지 않은 설정만 "
      "삭제됩니다.",
      "설정 다시 시작", "취소", "보관함 설정을 다시 시작하려면 비밀번호를 입력하세요.",
      "이 계정에서는 더 이상 직접 보관함 설정을 다시 시작할 수 없습니다. 계속하려면 지원팀에 문의하세요.",
      "보관함 설정이 다른 기기에서 열려 있습니다. 그 기기에서 계속하거나 15분 후에 다시 시도하세요."}},
    {"ru",
     {"Начать настройку хранилища заново?",
      "Настройка хранилища была начата на другом устройстве и прервана. Вы можете начать её заново на этом устройстве. "
      "Удаляется только незавершённая настройка; то, что вы уже сохранили, не затрагивается.",
      "Настройка хранилища на этом устройстве была прервана до завершения. Вы можете начать её с начала. Удаляется "
      "только незавершённая настройка.",
      "Начать заново", "Отмена", "Введите пароль, чтобы начать настройку хранилища заново.",
      "Вы больше не можете сами начать настройку хранилища заново для этой учётной записи. Чтобы продолжить, "
      "обратитесь в поддержку.",
      "Настройка хранилища открыта на другом устройстве. Продолжите там или повторите попытку через 15 минут."}},
}};

// Decodes by explicit length, since a string_view does not promise a terminating zero, and as
// UTF-8, since the texts hold non-ASCII letters.
QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

}  // namespace

// Looks for an exact match, so the caller must pass a bare lower-case code: "pt" finds the
// Portuguese set, while "PT" or "pt-BR" falls through to English. The result refers to a constant
// that lives as long as the program, so it may be kept.
const Z7AccessRobustnessCopy& Z7AccessRobustnessCopy::forLanguage(std::string_view languageCode) {
  for (const CopyOfLanguage& entry : kCopies) {
    if (entry.language == languageCode) return entry.copy;
  }
  return kEnglish;
}

// Converts the texts once and keeps its own strings, which lets the properties be constant for the
// view. Which body is shown is settled here and does not change while the dialog is open. The
// route is not known yet; attach supplies it.
Z7InterruptedSetupDialogController::Z7InterruptedSetupDialogController(const Z7AccessRobustnessCopy& copy,
                                                                       bool begunOnAnotherDevice, bool rightToLeft,
                                                                       QObject* parent)
    : QObject(parent),
      title_(text(copy.dialogTitle)),
      body_(text(begunOnAnotherDevice ? copy.bodyOtherDevice : copy.bodyThisDevice)),
      restartLabel_(text(copy.restartAction)),
      cancelLabel_(text(copy.cancelAction)),
      rightToLeft_(rightToLeft) {}

// Completes the route with the first answer only. A route that was never attached or is already
// gone locks to null, and a completed one is left alone, so a second click does nothing. The
// choice travels as an int, restartHere as 0 and cancel as 1, which the show function compares on
// the other side.
void Z7InterruptedSetupDialogController::finish(Z7InterruptedSetupChoice choice) {
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  if (!route || route->isCompleted()) return;
  route->finish(QVariant(static_cast<int>(choice)));
}

void Z7InterruptedSetupDialogController::restart() { finish(Z7InterruptedSetupChoice::restartHere); }

void Z7InterruptedSetupDialogController::cancel() { finish(Z7InterruptedSetupChoice::cancel); }

// Unlike the two buttons, a press outside counts only while the route is active, so a dialog
// covered by another stays open.
void Z7InterruptedSetupDialogController::outsidePressed() {
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  if (route && route->isActive()) finish(Z7InterruptedSetupChoice::cancel);
}

QCoro::Task<Z7InterruptedSetupChoice> showZ7InterruptedSetupChoiceDialog(ZelvaneDialogContext context,
                                                                         bool begunOnAnotherDevice) {
  // Checked before the controller and route are created, so nothing has to be undone when the view
  // is gone.
  if (!context.isMounted()) co_return Z7InterruptedSetupChoice::cancel;
  // A named variable, because the string_view below reads its bytes and does not own them.
  // Lower-cased because forLanguage matches exactly.
  const QByteArray language = context.locale.languageCode().toLower().toUtf8();
  const Z7AccessRobustnessCopy& copy = Z7AccessRobustnessCopy::forLanguage(
      std::string_view(language.constData(), static_cast<std::size_t>(language.size())));
  // The direction comes from the locale and not from the chosen texts, so a right-to-left language
  // without its own set shows English texts with rightToLeft true.
  auto* controller = new Z7InterruptedSetupDialogController(copy, begunOnAnotherDevice,
                                                            context.locale.textDirection() == Qt::RightToLeft);
  RouteSettings settings{QString::fromLatin1(kZ7InterruptedSetupDialogRoute), QVariant()};
  RouteContent content{controller, QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/signin/qml/Z7InterruptedSetupDialog.qml"))};
  std::shared_ptr<NavigatorRoute> route =
      NavigatorRoute::create(std::move(settings), RouteKind::popup, std::move(content));
  // The route could only be made after the controller it carries, so the link back is added now.
  // It must precede showRoute: until then restart and cancel find no route and return without
  // effect. The link is weak so that the controller does not keep the route alive.
  controller->attach(route);
  DialogHost host(*context.navigator);
  // Suspends until the route ends. The local route pointer and the host live in the coroutine
  // frame, so both outlast the wait.
  const std::optional<QVariant> result = co_await host.showRoute(route);
  // The type check matters because restartHere is 0 and toInt also gives 0 for an invalid or
  // non-numeric value. A route closed with an empty QVariant would otherwise be read as consent to
  // restart; with the check it falls through to cancel.
  if (result && result->typeId() == QMetaType::Int &&
      result->toInt() == static_cast<int>(Z7InterruptedSetupChoice::restartHere)) {
    co_return Z7InterruptedSetupChoice::restartHere;
  }
  co_return Z7InterruptedSetupChoice::cancel;
}

}  // namespace zelvane
