/*
 * Shows the e-mail code dialog and gives the caller the six digits typed, or nothing. The show
 * function builds the texts for the locale and the request, hands them to a controller, puts that
 * controller on a popup route and waits for the route to end. The controller's confirm and cancel
 * first report which button was used, then finish the route; the waiting coroutine reads both and
 * emits one diagnostic. A separate counter keeps the number of prompts for each challenge, and
 * that number decides whether the dialog shows the first instruction or the retry one.
 */
#include "app/signin/zelvane_email_code_dialog.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <string_view>

#include "app/l10n/zelvane_localizations.h"
#include "app/screen_kit/dialog_host.h"

namespace zelvane {
namespace {

// Size of each language's title list, which is indexed by the numeric value of
// ZelvaneEmailCodeReason. A new reason needs this raised and a title added in every language: a
// list left too short still compiles and yields an empty title.
constexpr std::size_t kReasonCount = 9;

// One language's texts. The delivery notes hold "{until}" and "{sent}".
struct EmailCodeLanguage {
  // Lower-case code, compared whole by languageOf.
  std::string_view language;
  std::array<std::string_view, kReasonCount> reasonTitles;  // in ZelvaneEmailCodeReason order
  // Title when the device is being registered for the first time; it wins over any reason.
  std::string_view deviceTitle;
  // Title for other purposes when the caller gives no reason.
  std::string_view sessionTitle;
  std::string_view firstInstruction;
  std::string_view retryInstruction;
  std::string_view fieldLabel;
  std::string_view validationMessage;
  // The four delivery notes form two pairs, for a resumed code and for a newly sent one. In each
  // pair only the second text holds {sent}, and it is used only when the time of issue is known.
  std::string_view resumedEarlier;
  std::string_view resumedSentAt;
  std::string_view sent;
  std::string_view sentAt;
};

// Italian must stay first, because languageOf falls back to entry 0. The entries are filled by
// position and nearly all fields have the same type, so two swapped texts would compile and show
// up in the wrong place. A new language also needs the array size raised.
constexpr std::array<EmailCodeLanguage, 11> kLanguages{{
    {"it",
     {"Conferma l'accesso", "Conferma l'accesso alla cassaforte", "Conferma la configurazione della cassaforte",
      "Autorizza il dispositivo", "Conferma il check-in", "Conferma la revoca del dispositivo",
      "Conferma l'esportazione della cassaforte", "Conferma il cambio password",
      "Conferma l'aggiornamento dell'identità"},
     "Conferma questo dispositivo",
     "Conferma questa sessione",
     "Inserisci il codice email di 6 cifre inviato per questa richiesta.",
     "Il codice non è stato accettato. Inserisci il codice email di 6 cifre per questa richiesta.",
     "Codice email",
     "Inserisci il codice email di 6 cifre.",
     "Non è stata inviata una nuova email. Usa il codice dell'email Zelvane precedente per questa richiesta; è valido "
     "fino alle {until}.",
     "Non è stata inviata una nuova email. Usa il codice dell'email Zelvane inviata alle {sent} per questa richiesta; "
     "è valido fino alle {until}.",
     "Zelvane ha inviato questo codice all'indirizzo del tuo account per questa richiesta. È valido fino alle {until}.",
     "Zelvane ha inviato questo codice all'indirizzo del tuo account alle {sent}. È valido fino alle {until}."},
    {"en",
     {"Confirm your sign-in", "Confirm vault access", "Confirm vault setup", "Authorize the device",
      "Confirm your check-in", "Confirm device revocation", "Confirm Vault export", "Confirm password change",
      "Confirm identity update"},
     "Confirm this device",
     "Confirm this session",
     "Enter the 6-digit email code sent for this request.",
     "The code was not accepted. Enter the 6-digit email code for this request.",
     "Email code",
     "Enter the 6-digit email code.",
     "No new email was sent. Use the code from the earlier Zelvane email for this request; it is valid until "
     "{until}.",
     "No new email was sent. Use the code from the Zelvane email sent at {sent} for this request; it is valid until "
     "{until}.",
     "Zelvane emailed this code to your account address for this request. It is valid until {until}.",
     "Zelvane emailed this code to your account address at {sent}. It is valid until {until}."},
    {"fr",
     {"Confirmez votre connexion", "Confirmez l'accès au coffre", "Confirmez la configuration du coffre",
      "Autorisez l'appareil", "Confirmez votre check-in", "Confirmez la révocation de l'appareil",
      "Confirmez l'export du coffre", "Confirmez le changement de mot de passe",
      "Confirmez la mise à jour de l'identité"},
     "Confirmez cet appareil",
     "Confirmez cette session",
     "Saisissez le code à 6 chiffres envoyé par e-mail pour cette demande.",
     "Le code n'a pas été accepté. Saisissez le code à 6 chiffres envoyé par e-mail pour cette demande.",
     "Code reçu par e-mail",
     "Saisissez le code à 6 chiffres reçu par e-mail.",
     "Aucun nouvel e-mail n'a été envoyé. Utilisez le code de l'e-mail Zelvane précédent pour cette demande ; il est "
     "valable jusqu'à {until}.",
     "Aucun nouvel e-mail n'a été envoyé. Utilisez le code de l'e-mail Zelvane envoyé à {sent} pour cette demande ; "
     "il est valable jusqu'à {until}.",
     "Zelvane a envoyé ce code à l'adresse de votre compte pour cette demande. Il est valable jusqu'à {until}.",
     "Zelvane a envoyé ce code à l'adresse de votre compte à {sent}. Il est valable jusqu'à {until}."},
    {"de",
     {"Anmeldung bestätigen", "Tresorzugriff bestätigen", "Tresoreinrichtung bestätigen", "Gerät autorisieren",
      "Check-in bestätigen", "Gerätewiderruf bestätigen", "Tresorexport bestätigen", "Passwortänderung bestätigen",
      "Identitätsaktualisierung bestätigen"},
     "Dieses Gerät bestätigen",
     "Diese Sitzung bestätigen",
     "Geben Sie den 6-stelligen E-Mail-Code ein, der für diese Anfrage gesendet wurde.",
     "Der Code wurde nicht akzeptiert. Geben Sie den 6-stelligen E-Mail-Code für diese Anfrage ein.",
     "E-Mail-Code",
     "Geben Sie den 6-stelligen E-Mail-Code ein.",
     "Es wurde keine neue E-Mail gesendet. Verwenden Sie für diese Anfrage den Code aus der früheren Zelvane-E-Mail; "
     "er ist gültig bis {until}.",
     "Es wurde keine neue E-Mail gesendet. Verwenden Sie für diese Anfrage den Code aus der um {sent} gesendeten "
     "Zelvane-E-Mail; er ist gültig bis {until}.",
     "Zelvane hat diesen Code für diese Anfrage an die Adresse Ihres Kontos gesendet. Er ist gültig bis {until}.",
     "Zelvane hat diesen Code um {sent} an die Adresse Ihres Kontos gesendet. Er ist gültig bis {until}."},
    {"es",
     {"Confirma tu inicio de sesión", "Confirma el acceso a la bóveda", "Confirma la configuración de la bóveda",
      "Autoriza el dispositivo", "Confirma tu check-in", "Confirma la revocación del dispositivo",
      "Confirma la exportación de la bóveda", "Confirma el cambio de contraseña",
      "Confirma la actualización de identidad"},
     "Confirma este dispositivo",
     "Confirma esta sesión",
     "Introduce el código de 6 dígitos enviado por correo para esta solicitud.",
     "El código no fue aceptado. Introduce el código de 6 dígitos enviado por correo para esta solicitud.",
     "Código del correo",
     "Introduce el código de 6 dígitos del correo.",
     "No se envió ningún correo nuevo. Usa el código del correo anterior de Zelvane para esta solicitud; es válido "
     "hasta las {until}.",
     "No se envió ningún correo nuevo. Usa el código del correo de Zelvane enviado a las {sent} para esta solicitud; "
     "es válido hasta las {until}.",
     "Zelvane envió este código a la dirección de tu cuenta para esta solicitud. Es válido hasta las {until}.",
     "Zelvane envió este código a la dirección de tu cuenta a las {sent}. Es válido hasta las {until}."},
    {"zh",
     {"确认你的登录", "确认保险库访问", "确认保险库设置", "授权此设备", "确认你的签到", "确认撤销设备",
      "确认导出保险库", "确认更改密码", "确认更新身份信息"},
     "确认此设备",
     "确认此会话",
     "请输入为此请求发送的 6 位邮件验证码。",
     "验证码未被接受。请输入此请求的 6 位邮件验证码。",
     "邮件验证码",
     "请输入 6 位邮件验证码。",
     "未发送新邮件。请使用之前的 Zelvane 邮件中的验证码完成此请求；有效期至 {until}。",
     "未发送新邮件。请使用 {sent} 发送的 Zelvane 邮件中的验证码完成此请求；有效期至 {until}。",
     "Zelvane 已将此请求的验证码发送到你的账户邮箱。有效期至 {until}。",
     "Zelvane 已于 {sent} 将此验证码发送到你的账户邮箱。有效期至 {until}。"},
    {"ar",
     {"أكّد تسجيل دخولك", "أكّد الوصول إلى الخزنة", "أكّد إعداد الخزنة", "امنح الإذن للجهاز", "أكّد تسجيل حضورك",
      "أكّد إلغاء الجهاز", "أكّد تصدير الخزنة", "أكّد تغيير كلمة المرور", "أكّد تحديث الهوية"},
     "أكّد هذا الجهاز",
     "أكّد هذه الجلسة",
     "أدخل رمز البريد الإلكتروني المكوّن من 6 أرقام المُرسل لهذا الطلب.",
     "لم يُقبل الرمز. أدخل رمز البريد الإلكتروني المكوّن من 6 أرقام لهذا الطلب.",
     "رمز البريد الإلكتروني",
     "أدخل رمز البريد الإلكتروني المكوّن من 6 أرقام.",
     "لم تُرسل رسالة جديدة. استخدم الرمز من رسالة Zelvane السابقة لهذا الطلب؛ وهو صالح حتى {until}.",
     "لم تُرسل رسالة جديدة. استخدم الرمز من رسالة Zelvane المُرسلة في {sent} لهذا الطلب؛ وهو صالح حتى {until}.",
     "أرسلت Zelvane هذا الرمز إلى عنوان حسابك لهذا الطلب. وهو صالح حتى {until}.",
     "أرسلت Zelvane هذا الرمز إلى عنوان حسابك في {sent}. وهو صالح حتى {until}."},
    {"ja",
     {"サインインを確認", "保管庫へのアクセスを確認", "保管庫の設定を確認", "デバイスを承認", "チェックインを確認",
      "デバイスの取り消しを確認", "保管庫のエクスポートを確認", "パスワード変更を確認", "本人情報の更新を確認"},
     "このデバイスを確認",
     "このセッションを確認",
     "このリクエストのために送信された6桁のメールコードを入力してください。",
     "コードが受け付けられませんでした。このリクエストの6桁のメールコードを入力してください。",
     "メールコード",
     "6桁のメールコードを入力してください。",
     "新しいメールは送信されていません。このリクエストには以前のZelvaneメールのコードを使用してください。有効期限は"
     "{until}です。",
     "新しいメールは送信されていません。このリクエストには{sent}に送信されたZelvaneメールのコードを使用してください。"
     "有効期限は{until}です。",
     "Zelvaneはこのリクエストのコードをアカウントのメールアドレスに送信しました。有効期限は{until}です。",
     "Zelvaneは{sent}にこのコードをアカウントのメールアドレスに送信しました。有効期限は{until}です。"},
    {"pt",
     {"Confirme seu login", "Confirme o acesso ao cofre", "Confirme a configuração do cofre", "Autorize o dispositivo",
      "Confirme seu check-in", "Confirme a revogação do dispositivo", "Confirme a exportação do cofre",
      "Confirme a alteração de senha", "Confirme a atualização de identidade"},
     "Confirme este dispositivo",
     "Confirme esta sessão",
     "Digite o código de 6 dígitos enviado por e-mail para esta solicitação.",
     "O código não foi aceito. Digite o código de 6 dígitos enviado por e-mail para esta solicitação.",
     "Código do e-mail",
     "Digite o código de 6 dígitos do e-mail.",
     "Nenhum e-mail novo foi enviado. Use o código do e-mail anterior da Zelvane para esta solicitação; ele é válido "
     "até {until}.",
     "Nenhum e-mail novo foi enviado. Use o código do e-mail da Zelvane enviado às {sent} para esta solicitação; ele é "
     "válido até {until}.",
     "A Zelvane enviou este código para o endereço da sua conta para esta solicitação. Ele é válido até {until}.",
     "A Zelvane enviou este código para o endereço da sua conta às {sent}. Ele é válido até {until}."},
    {"ko",
     {"로그인 확인", "보관함 접근 확인", "보관함 설정 확인", "기기 승인", "체크인 확인", "기기 해지 확인",
      "보관함 내보내기 확인", "비밀번호 변경 확인", "신원 정보 업데이트 확인"},
     "이 기기 확인",
     "이 세션 확인",
     "이 요청을 위해 보낸 6자리 이메일 코드를 입력하세요.",
     "코드가 승인되지 않았습니다. 이 요청의 6자리 이메일 코드를 입력하세요.",
     "이메일 코드",
     "6자리 이메일 코드를 입력하세요.",
     "새 이메일은 보내지 않았습니다. 이 요청에는 이전 Zelvane 이메일의 코드를 사용하세요. {until}까지 유효합니다.",
     "새 이메일은 보내지 않았습니다. 이 요청에는 {sent}에 보낸 Zelvane 이메일의 코드를 사용하세요. {until}까지 "
     "유효합니다.",
     "Zelvane이 이 요청의 코드를 계정 주소로 보냈습니다. {until}까지 유효합니다.",
     "Zelvane이 {sent}에 이 코드를 계정 주소로 보냈습니다. {until}까지 유효합니다."},
    {"ru",
     {"Подтвердите вход", "Подтвердите доступ к хранилищу", "Подтвердите настройку хранилища", "Авторизуйте устройство",
      "Подтвердите отметку", "Подтвердите отзыв устройства", "Подтвердите экспорт хранилища",
      "Подтвердите смену пароля", "Подтвердите обновление личных данных"},
     "Подтвердите это устройство",
     "Подтвердите этот сеанс",
     "Введите 6-значный код из письма, отправленного для этого запроса.",
     "Код не принят. Введите 6-значный код из письма для этого запроса.",
     "Код из письма",
     "Введите 6-значный код из письма.",
     "Новое письмо не отправлялось. Используйте для этого запроса код из предыдущего письма Zelvane; он действителен "
     "до {until}.",
     "Новое письмо не отправлялось. Используйте для этого запроса код из письма Zelvane, отправленного в {sent}; он "
     "действителен до {until}.",
     "Zelvane отправил этот код на адрес вашей учётной записи для этого запроса. Он действителен до {until}.",
     "Zelvane отправил этот код на адрес вашей учётной записи в {sent}. Он действителен до {until}."},
}};

// The texts of the locale's language (deprecated codes already replaced), else Italian.
const EmailCodeLanguage& languageOf(const ZelvaneLocale& locale) {
  // Kept in a local variable because the view on the next line points into its bytes for the whole
  // search.
  const QByteArray code = locale.languageCode().toLower().toUtf8();
  const std::string_view wanted(code.constData(), static_cast<std::size_t>(code.size()));
  // The comparison is exact after lower-casing: "EN" finds "en", while an unlisted "nl" ends up
  // with the Italian texts.
  for (const EmailCodeLanguage& language : kLanguages) {
    if (language.language == wanted) return language;
  }
  return kLanguages[0];
}

// Passes the length explicitly, as a string_view does not promise a closing zero byte.
QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Local time, two-digit hour and minute.
QString localHourMinute(UtcInstant instant) {
  // Microseconds to milliseconds. What the division drops cannot show, since the format stops at
  // minutes: 14:05:59 is shown as 14:05.
  const qint64 ms = instant.microsecondsSinceEpoch() / 1000;
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("HH:mm"));
}

// The reporter may be left empty, and calling an empty std::function would throw.
void tell(const ZelvaneEmailCodeDialogController::ExitReporter& report, ZelvaneAuthFlowDialogExit exit) {
  if (report) report(exit);
}

}  // namespace

// Picks every text of the dialog up front, so the controller holds finished strings. The title
// depends on purpose and reason, the instruction on the attempt number, and the note on the
// delivery state and on whether the time of issue is known.
ZelvaneEmailCodeDialogTexts zelvaneEmailCodeDialogTexts(const ZelvaneLocale& locale,
                                                        const ZelvaneZ2EmailOtpRequest& request,
                                                        std::optional<ZelvaneEmailCodeReason> reason) {
  const EmailCodeLanguage& language = languageOf(locale);
  const bool initial = request.purpose == ZelvaneDeviceAuthorizationPurpose::registerInitial;
  ZelvaneEmailCodeDialogTexts texts;
  // A first registration keeps the device title even when a reason is given.
  if (reason && !initial) {
    // The enum value is the index. A value of nine or more makes at() throw std::out_of_range
    // instead of reading past the list.
    texts.title = text(language.reasonTitles.at(static_cast<std::size_t>(*reason)));
  } else {
    texts.title = text(initial ? language.deviceTitle : language.sessionTitle);
  }
  // Attempt 1 asks for the code; from attempt 2 on the text says the last code was not accepted.
  // The number comes with the request, as counted by Z7EmailOtpPromptAttempts::nextRequest.
  texts.instruction = text(request.attempt <= 1 ? language.firstInstruction : language.retryInstruction);
  const QString until = localHourMinute(request.expiresAt);
  // Stays empty without a time of issue; the notes chosen in that case have no {sent} to fill.
  const QString sentAt = request.issuedAt ? localHourMinute(*request.issuedAt) : QString();
  // There is no default branch, so a compiler that checks enum switches can point out a delivery
  // state added later.
  switch (request.delivery) {
    case ZelvaneEmailCodeDelivery::resumed:
      texts.deliveryNote = text(request.issuedAt ? language.resumedSentAt : language.resumedEarlier);
      break;
    case ZelvaneEmailCodeDelivery::sent:
      texts.deliveryNote = text(request.issuedAt ? language.sentAt : language.sent);
      break;
    // Neither state says that an e-mail went out, so the note stays empty and the replacements
    // below find nothing to change.
    case ZelvaneEmailCodeDelivery::notRequired:
    case ZelvaneEmailCodeDelivery::unknown:
      break;
  }
  // Named placeholders let each language put the times where its grammar wants them. With 14:05
  // and 14:15 the English note ends "at 14:05. It is valid until 14:15." Both replacements work in
  // place on the note.
  texts.deliveryNote.replace(QStringLiteral("{sent}"), sentAt).replace(QStringLiteral("{until}"), until);
  texts.fieldLabel = text(language.fieldLabel);
  texts.validationMessage = text(language.validationMessage);
  // The two button labels come from the app's shared catalogue and not from the table above, so a
  // language added to the table must be covered there too.
  const ZelvaneLocalizations catalogue = ZelvaneLocalizations::lookup(locale);
  texts.cancelLabel = catalogue.cancel();
  texts.confirmLabel = catalogue.emailCodeConfirmAction();
  return texts;
}

// The controller has no route yet at this point. Until one is attached, confirm and cancel return
// without doing anything.
ZelvaneEmailCodeDialogController::ZelvaneEmailCodeDialogController(ZelvaneEmailCodeDialogTexts texts,
                                                                   QString purposeWireValue, bool rightToLeft,
                                                                   ExitReporter reportExit, QObject* parent)
    : QObject(parent),
      texts_(std::move(texts)),
      viewKey_(QStringLiteral("z2-email-otp-") + purposeWireValue),
      rightToLeft_(rightToLeft),
      reportExit_(std::move(reportExit)) {}

void ZelvaneEmailCodeDialogController::setMessage(const QString& message) {
  // Repeating the same message sends no signal, so a second wrong entry in a row leaves the shown
  // text as it is.
  if (message_ == message) return;
  message_ = message;
  emit messageChanged();
}

// Accepts the field only when it holds exactly six digits, then ends the dialog with the code as
// the route's result.
void ZelvaneEmailCodeDialogController::confirm(const QString& fieldText) {
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  // The controller holds the route weakly, so it may be gone already. The completed check makes a
  // second press harmless: it can neither change the reported exit nor finish the route again.
  if (!route || route->isCompleted()) return;
  // Only the digits 0 to 9 count, so Arabic-Indic digits are refused. The pattern is built once
  // and shared by later calls.
  static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
  // Spaces around a pasted code are accepted: " 123456 " passes, while "12345" and "123 456" do
  // not.
  const QString code = fieldText.trimmed();
  // A wrong entry only shows the message. The route stays open and no exit is reported, so the
  // user can try again.
  if (!sixDigits.match(code).hasMatch()) {
    setMessage(texts_.validationMessage);
    return;
  }
  setMessage(QString());
  // Reported before the route finishes, because the coroutine waiting on the route reads the
  // stored exit once it resumes.
  tell(reportExit_, ZelvaneAuthFlowDialogExit::submitAction);
  route->finish(QVariant(code));
}

void ZelvaneEmailCodeDialogController::cancel() {
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  if (!route || route->isCompleted()) return;
  tell(reportExit_, ZelvaneAuthFlowDialogExit::cancelAction);
  // An empty QVariant is not a string, which is how the waiting coroutine tells a cancel from a
  // code.
  route->finish(QVariant());
}

// The parameters are taken by value because the coroutine stays suspended while the dialog is
// open, and references to a caller's temporaries could dangle by then. The result is empty when
// the context is gone, the user cancels, or the route ends some other way.
QCoro::Task<std::optional<std::string>> showZelvaneZ2EmailOtpDialog(ZelvaneDialogContext context,
                                                                    ZelvaneZ2EmailOtpRequest request,
                                                                    std::optional<ZelvaneEmailCodeReason> reason) {
  // Returns before anything is created, so this case shows no dialog and emits no diagnostic.
  if (!context.isMounted()) co_return std::nullopt;
  // Taken before the wait, since another observation may be current by the time the dialog closes.
  // The diagnostic then still belongs to the attempt that opened it.
  const ZelvaneAuthFlowObservationPtr observation = currentZelvaneAuthFlowObservation();
  // Starts as routeClosed, the answer when neither button was used. It is shared with the
  // reporter, so the value stays valid whichever of the controller and this coroutine ends first.
  auto exit = std::make_shared<ZelvaneAuthFlowDialogExit>(ZelvaneAuthFlowDialogExit::routeClosed);
  ZelvaneEmailCodeDialogController::ExitReporter reportExit = [exit](ZelvaneAuthFlowDialogExit reported) {
    *exit = reported;
  };
  auto* controller =
      new ZelvaneEmailCodeDialogController(zelvaneEmailCodeDialogTexts(context.locale, request, reason),
                                           QString::fromUtf8(std::string(wireValue(request.purpose)).c_str()),
                                           context.locale.textDirection() == Qt::RightToLeft, std::move(reportExit));
  // The same string is the route's name, its argument and its tag. dismissZelvaneZ2EmailOtpDialogs
  // looks for this tag, so both must use the same constant.
  const QString tag = QString::fromLatin1(kZelvaneEmailCodeDialogRoute);
  RouteSettings settings{tag, QVariant(tag)};
  RouteContent content{controller, QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/signin/qml/ZelvaneEmailCodeDialog.qml"))};
  std::shared_ptr<NavigatorRoute> route =
      NavigatorRoute::create(std::move(settings), RouteKind::popup, std::move(content), tag);
  // Must come before the route is shown, or the dialog's buttons would find no route and do
  // nothing.
  controller->attach(route);
  DialogHost host(*context.navigator);
  // Suspends until the route ends through confirm, cancel or a pop from outside.
  const std::optional<QVariant> result = co_await host.showRoute(route);
  std::optional<std::string> code;
  // Only a string result counts as a code. No result at all and the empty QVariant of a cancel
  // both leave the code unset.
  if (result && result->typeId() == QMetaType::QString) code = result->toString().trimmed().toStdString();
  ZelvaneAuthFlowDiagnosticDetails details;
  // Read only after the wait, when a button press has had its chance to replace the starting
  // value.
  details.dialogExit = *exit;
  // The outcome follows from whether there is a code, and the exit tells how the dialog ended. The
  // code itself is not put into the details.
  emitZelvaneAuthFlowDiagnostic(observation,
                                code ? ZelvaneAuthFlowOutcome::supplied : ZelvaneAuthFlowOutcome::cancelled,
                                ZelvaneAuthFlowStage::emailDialog, details);
  co_return code;
}

// Closes the dialogs from outside, without a button press. A call still waiting on one of them
// gets no code, and its exit stays routeClosed.
int dismissZelvaneZ2EmailOtpDialogs(RootNavigator& navigator) {
  return navigator.popWhileTagged(QString::fromLatin1(kZelvaneEmailCodeDialogRoute));
}

// Counts how often a code was asked for per challenge and builds the request with that number. The
// list is ordered from the least to the most recently prompted challenge, and the front is dropped
// when it is full.
ZelvaneZ2EmailOtpRequest Z7EmailOtpPromptAttempts::nextRequest(const ZelvaneDeviceAuthorizationChallenge& challenge) {
  // Refers to the challenge's own string and not to a list entry, so it stays valid when the entry
  // is erased below.
  const std::string& id = challenge.challengeId();
  int count = 0;
  const auto found =
      std::find_if(counts_.begin(), counts_.end(), [&id](const auto& entry) { return entry.first == id; });
  if (found != counts_.end()) {
    count = found->second;
    // The old entry is removed before the size check, so prompting again for a known challenge
    // never pushes out another one. Adding it back at the end marks it as the most recent.
    counts_.erase(found);
  }
  while (counts_.size() >= capacity) counts_.erase(counts_.begin());
  // For example, with room for two and A, B stored, a second prompt for A gives B, A with A at 2.
  // A new C then drops B, and B would start again at 1.
  counts_.emplace_back(id, count + 1);
  // Passes the same number that was just stored, so the first prompt for a challenge is attempt 1.
  return zelvaneZ2EmailOtpRequestForChallenge(challenge, count + 1);
}

// Returns copies in the list's order, least recently prompted first, so later prompts do not
// affect the result.
std::vector<std::string> Z7EmailOtpPromptAttempts::challengeIds() const {
  std::vector<std::string> ids;
  ids.reserve(counts_.size());
  for (const auto& entry : counts_) ids.push_back(entry.first);
  return ids;
}

}  // namespace zelvane
