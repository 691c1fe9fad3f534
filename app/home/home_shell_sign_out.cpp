/*
 * Carries out the home shell's sign-out as one coroutine: read the queued count, ask in a dialog
 * when it is above zero, flush if the owner chooses that, then sign out or stay. The dialog's
 * texts come in the shell's language, and its single answer returns through the host as an int in
 * a QVariant. The callbacks come from the shell's inputs, and a missing one is passed over. The
 * shell can go, or its session move on, during a wait, so the run checks for that after each one,
 * before acting.
 */
#include "app/home/home_shell_sign_out.h"

#include <QUrl>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "app/home/home_shell_inputs.h"
#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

namespace {

// Puts plain digits without grouping in place of each %1, so 1200 reads "1200" in every language.
// Works on its own copy of the text.
QString withCount(QString text, std::int64_t count) {
  return text.replace(QStringLiteral("%1"), QString::number(count));
}

// The count, or none when it could not be read.
QCoro::Task<std::optional<std::int64_t>> readCount(std::function<QCoro::Task<std::int64_t>()> read) {
  // Covers both the call and the await, so a throw before the task exists and one from inside it
  // both end as none, which the caller can tell from a true 0.
  try {
    const std::int64_t count = co_await read();
    co_return count;
  } catch (...) {
    co_return std::nullopt;
  }
}

// Clears the running flag however the run ends.
struct RunningFlag {
  // A share of its own keeps the bool alive until the run has ended, even if the shell's owner is
  // gone by then.
  std::shared_ptr<bool> running;
  ~RunningFlag() { *running = false; }
};

}  // namespace

// Only the body carries the count. Cancel comes from the app's general localizations by the
// shell's locale, not from a table here.
HomeShellSignOutTexts HomeShellSignOutTexts::of(const HomeShellShared& shell, std::int64_t count) {
  HomeShellSignOutTexts texts;
  texts.title = shell.localized({
      {"ar", "تغييرات لم تُرسَل بعد"},
      {"de", "Änderungen noch nicht gesendet"},
      {"en", "Changes not sent yet"},
      {"es", "Cambios aún no enviados"},
      {"fr", "Modifications pas encore envoyées"},
      {"it", "Modifiche non ancora inviate"},
      {"ja", "まだ送信されていない変更"},
      {"ko", "아직 보내지 않은 변경 사항"},
      {"pt", "Alterações ainda não enviadas"},
      {"ru", "Изменения ещё не отправлены"},
      {"zh", "更改尚未发送"},
  });
  texts.body = withCount(
      shell.localized({
          {"ar",
           "التغييرات في قائمة الانتظار التي لم تصل إلى الخادم بعد: %1. أرسلها أولًا، أو سجّل الخروج الآن: عندها لا "
           "تُرسَل وتبقى على هذا الجهاز فقط حتى تسجّل الدخول هنا مجددًا."},
          {"de",
           "Änderungen in der Warteschlange, noch nicht auf dem Server: %1. Sende sie zuerst oder melde dich jetzt "
           "ab: Dann werden sie nicht gesendet und bleiben nur auf diesem Gerät, bis du dich hier wieder anmeldest."},
          {"en",
           "Queued changes not yet on the server: %1. Send them first, or sign out now: they are then not sent and "
           "stay only on this device until you sign in here again."},
          {"es",
           "Cambios en cola que aún no están en el servidor: %1. Envíalos primero o cierra sesión ahora: entonces no "
           "se envían y quedan solo en este dispositivo hasta que vuelvas a iniciar sesión aquí."},
          {"fr",
           "Modifications en file d’attente, pas encore sur le serveur : %1. Envoyez-les d’abord ou déconnectez-vous "
           "maintenant : elles ne sont alors pas envoyées et restent uniquement sur cet appareil jusqu’à votre "
           "prochaine connexion ici."},
          {"it",
           "Modifiche in coda non ancora sul server: %1. Inviale prima oppure esci ora: in tal caso non vengono "
           "inviate e restano solo su questo dispositivo finché non accedi di nuovo qui."},
          {"ja",
           "サーバーに届いていないキュー内の変更：%1 件。先に送信するか、今すぐサインアウトしてください。サインアウ"
           "トすると送信されず、ここで再びサインインするまでこのデバイスにのみ残ります。"},
          {"ko",
           "서버에 아직 도달하지 않은 대기 중인 변경 사항: %1건. 먼저 보내거나 지금 로그아웃하세요. 로그아웃하면 "
           "전송되지 않으며, 여기서 다시 로그인할 때까지 이 기기에만 남습니다."},
          {"pt",
           "Alterações na fila que ainda não estão no servidor: %1. Envie-as primeiro ou saia agora: nesse caso não "
           "são enviadas e ficam apenas neste dispositivo até voltar a entrar aqui."},
          {"ru",
           "Изменений в очереди, ещё не отправленных на сервер: %1. Сначала отправьте их или выйдите сейчас: тогда "
           "они не будут отправлены и останутся только на этом устройстве, пока вы снова не войдёте здесь."},
          {"zh",
           "尚未到达服务器的排队更改：%1 项。请先发送，或立即退出：退出后这些更改不会发送，并且只保留在此设备上，"
           "直到你再次在此登录。"},
      }),
      count);
  texts.sendFirst = shell.localized({
      {"ar", "أرسل أولًا"},
      {"de", "Zuerst senden"},
      {"en", "Send first"},
      {"es", "Enviar primero"},
      {"fr", "Envoyer d’abord"},
      {"it", "Invia prima"},
      {"ja", "先に送信"},
      {"ko", "먼저 보내기"},
      {"pt", "Enviar primeiro"},
      {"ru", "Сначала отправить"},
      {"zh", "先发送"},
  });
  texts.signOutAnyway = shell.localized({
      {"ar", "سجّل الخروج على أي حال"},
      {"de", "Trotzdem abmelden"},
      {"en", "Sign out anyway"},
      {"es", "Cerrar sesión igualmente"},
      {"fr", "Se déconnecter quand même"},
      {"it", "Esci comunque"},
      {"ja", "このままサインアウト"},
      {"ko", "그래도 로그아웃"},
      {"pt", "Sair mesmo assim"},
      {"ru", "Всё равно выйти"},
      {"zh", "仍然退出"},
  });
  texts.cancel = ZelvaneLocalizations::lookup(shell.inputs().locale).cancel();
  return texts;
}

// The number can be lower than the one the dialog named: 3 asked about, 2 left here. Fits only a
// run that ends still signed in.
QString homeShellSignOutUnsentText(const HomeShellShared& shell, std::int64_t count) {
  return withCount(
      shell.localized({
          {"ar", "التغييرات التي تعذّر إرسالها: %1. ما زلت مسجّل الدخول؛ وتبقى في قائمة الانتظار على هذا الجهاز."},
          {"de",
           "Änderungen, die nicht gesendet werden konnten: %1. Du bist weiter angemeldet; sie bleiben auf diesem Gerät "
           "in der Warteschlange."},
          {"en", "Changes that could not be sent: %1. You are still signed in; they stay queued on this device."},
          {"es",
           "Cambios que no se pudieron enviar: %1. Sigues con la sesión iniciada; quedan en cola en este dispositivo."},
          {"fr",
           "Modifications qui n’ont pas pu être envoyées : %1. Vous êtes toujours connecté ; elles restent en file "
           "d’attente sur cet appareil."},
          {"it",
           "Modifiche che non è stato possibile inviare: %1. Sei ancora connesso; restano in coda su questo "
           "dispositivo."},
          {"ja", "送信できなかった変更：%1 件。サインインしたままです。変更はこのデバイスのキューに残ります。"},
          {"ko", "보내지 못한 변경 사항: %1건. 계속 로그인되어 있으며, 변경 사항은 이 기기의 대기열에 남아 있습니다."},
          {"pt",
           "Alterações que não puderam ser enviadas: %1. Continua com a sessão iniciada; ficam na fila neste "
           "dispositivo."},
          {"ru",
           "Не удалось отправить изменений: %1. Вы по-прежнему в системе; они остаются в очереди на этом "
           "устройстве."},
          {"zh", "未能发送的更改：%1 项。你仍处于登录状态；这些更改仍在此设备上排队。"},
      }),
      count);
}

HomeShellSignOutDialogController::HomeShellSignOutDialogController(HomeShellSignOutTexts texts, bool rightToLeft,
                                                                   QObject* parent)
    : QObject(parent), texts_(std::move(texts)), rightToLeft_(rightToLeft) {}

void HomeShellSignOutDialogController::choose(int choice) {
  // The bounds are the enum's first and last values. -1 or 3 is dropped without ending the dialog,
  // so a valid choice can still follow.
  if (finished_ || choice < static_cast<int>(HomeShellSignOutChoice::cancel) ||
      choice > static_cast<int>(HomeShellSignOutChoice::signOutAnyway)) {
    return;
  }
  // Set before the signal, so a slot that calls choose again finds the dialog ended.
  finished_ = true;
  emit finished(QVariant(choice));
}

QCoro::Task<HomeShellSignOutChoice> showHomeShellSignOutDialog(OwnerAliveCheckDialogHost host,
                                                               HomeShellSignOutTexts texts, bool rightToLeft) {
  // Checked before the controller is made, since without a host nobody would take it over.
  if (!host) co_return HomeShellSignOutChoice::cancel;
  // Has no parent and is not deleted here: the host takes it over and must keep it while the
  // dialog shows.
  auto* controller = new HomeShellSignOutDialogController(std::move(texts), rightToLeft);
  QString routeName = QString::fromLatin1(kHomeShellSignOutDialogRoute);
  QUrl view(QStringLiteral("qrc:/qt/qml/Zelvane/home/qml/HomeShellSignOutDialog.qml"));
  const std::optional<QVariant> result = co_await host(controller, std::move(routeName), std::move(view));
  // Only an int, as choose emits, counts as an answer; a string "2" is not converted but ends as
  // cancel, which changes nothing. The cast relies on the range check in choose.
  if (!result || result->typeId() != QMetaType::Int) co_return HomeShellSignOutChoice::cancel;
  co_return static_cast<HomeShellSignOutChoice>(result->toInt());
}

QCoro::Task<void> runHomeShellSignOut(std::shared_ptr<HomeShellShared> shell, std::shared_ptr<bool> running) {
  // Returns before the flag object exists, so a second press does not clear the first run's flag.
  // Nothing is awaited between this test and the set, so no other press slips in between on the
  // same thread.
  if (*running) co_return;
  *running = true;
  const RunningFlag flag{running};
  // Captured before the first wait, to hold on to the session in which the press came.
  const std::function<bool()> current = shell->captureAuthentication();
  auto stillShown = [&] { return shell->mounted() && current(); };
  auto signOut = [&] {
    if (shell->inputs().onSignOut) shell->inputs().onSignOut();
  };

  std::optional<std::int64_t> queued;
  if (shell->inputs().countQueuedChanges) queued = co_await readCount(shell->inputs().countQueuedChanges);
  // Without this test, a session that changed during the count could be signed out in place of the
  // one that asked.
  if (!stillShown()) co_return;
  // None, 0 and negative numbers sign out at once. Past this point `queued` holds at least 1,
  // which the dereferences below rely on.
  if (!queued || *queued <= 0) {
    signOut();
    co_return;
  }

  // Arabic is the one right-to-left language among those the texts come in.
  const bool rightToLeft = shell->languageCode() == QStringLiteral("ar");
  const HomeShellSignOutChoice choice = co_await showHomeShellSignOutDialog(
      shell->inputs().dialogHost, HomeShellSignOutTexts::of(*shell, *queued), rightToLeft);
  if (!stillShown() || choice == HomeShellSignOutChoice::cancel) co_return;
  if (choice == HomeShellSignOutChoice::signOutAnyway) {
    signOut();
    co_return;
  }

  std::optional<std::int64_t> left;
  // With 3 queued, an answer of 0 signs out and 2 shows the message with 2; a throw or a missing
  // callback gives none, so the message says 3.
  if (shell->inputs().sendQueuedChanges) left = co_await readCount(shell->inputs().sendQueuedChanges);
  if (!stillShown()) co_return;
  // A flush whose outcome cannot be read leaves the count it started with.
  const std::int64_t unsent = left.value_or(*queued);
  if (unsent <= 0) {
    signOut();
    co_return;
  }
  if (shell->inputs().messages)
    showReadableMessage(*shell->inputs().messages, homeShellSignOutUnsentText(*shell, unsent));
}

}  // namespace zelvane
