/*
 * Asks the owner whether to delete items that no device can recover, and reduces every way the
 * dialog can end to one bool. The texts are resolved from the shell's language and the asset
 * references are turned into display titles; both are then moved into a controller that the QML
 * view reads. The host shows that controller, and its finished signal carries the answer back to
 * the waiting coroutine. Nothing is deleted here: true is a decision for the caller to carry out.
 * The texts and titles have to be ready before the dialog is shown, as the controller has no way
 * to change them later.
 */
#include "app/home/home_shell_unrecoverable_assets_dialog.h"

#include <algorithm>
#include <utility>

#include "app/home/home_shell_inputs.h"
#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

// Resolves the texts once and returns them by value, so a dialog that is already open keeps its
// language when the shell's changes. The four tables below carry the same eleven language codes. A
// new language has to go into each of them, or one dialog would mix two languages.
HomeShellUnrecoverableAssetsTexts HomeShellUnrecoverableAssetsTexts::of(const HomeShellShared& shell) {
  HomeShellUnrecoverableAssetsTexts texts;
  texts.title = shell.localized({
      {"ar",
       "\u0628\u0639\u0636 \u0627\u0644\u0639\u0646\u0627\u0635\u0631 \u0644\u0627 \u064a\u0645\u0643\u0646 "
       "\u0627\u0633\u062a\u0639\u0627\u062f\u062a\u0647\u0627 \u0639\u0644\u0649 \u0623\u064a "
       "\u062c\u0647\u0627\u0632"},
      {"de", "Einige Eintr\u00e4ge k\u00f6nnen auf keinem Ger\u00e4t wiederhergestellt werden"},
      {"en", "Some items cannot be recovered on any device"},
      {"es", "Algunos elementos no se pueden recuperar en ning\u00fan dispositivo"},
      {"fr", "Certains \u00e9l\u00e9ments ne peuvent \u00eatre r\u00e9cup\u00e9r\u00e9s sur aucun appareil"},
      {"it", "Alcuni elementi non possono essere recuperati su nessun dispositivo"},
      {"ja",
       "\u4e00\u90e8\u306e\u9805\u76ee\u306f\u3069\u306e\u30c7\u30d0\u30a4\u30b9\u3067\u3082\u5fa9\u5143\u3067\u304d"
       "\u307e\u305b\u3093"},
      {"ko",
       "\uc77c\ubd80 \ud56d\ubaa9\uc740 \uc5b4\ub5a4 \uae30\uae30\uc5d0\uc11c\ub3c4 \ubcf5\uad6c\ud560 \uc218 "
       "\uc5c6\uc2b5\ub2c8\ub2e4"},
      {"pt", "Alguns itens n\u00e3o podem ser recuperados em nenhum dispositivo"},
      {"ru",
       "\u041d\u0435\u043a\u043e\u0442\u043e\u0440\u044b\u0435 \u044d\u043b\u0435\u043c\u0435\u043d\u0442\u044b "
       "\u043d\u0435\u043b\u044c\u0437\u044f \u0432\u043e\u0441\u0441\u0442\u0430\u043d\u043e\u0432\u0438\u0442\u044c "
       "\u043d\u0438 \u043d\u0430 \u043e\u0434\u043d\u043e\u043c "
       "\u0443\u0441\u0442\u0440\u043e\u0439\u0441\u0442\u0432\u0435"},
      {"zh", "\u90e8\u5206\u9879\u76ee\u65e0\u6cd5\u5728\u4efb\u4f55\u8bbe\u5907\u4e0a\u6062\u590d"},
  });
  // The body gives both consequences, the blocked check-in and the countdown that runs on, so the
  // owner knows what Cancel means. The view test compares the English wording in full and has to
  // change along with it.
  texts.body = shell.localized({
      {"ar",
       "\u0645\u0641\u0627\u062a\u064a\u062d \u0647\u0630\u0647 \u0627\u0644\u0639\u0646\u0627\u0635\u0631 "
       "\u063a\u064a\u0631 \u0645\u062a\u0648\u0641\u0631\u0629 \u0639\u0644\u0649 \u0623\u064a \u0645\u0646 "
       "\u0623\u062c\u0647\u0632\u062a\u0643\u060c \u0644\u0630\u0627 \u0644\u0627 \u064a\u0645\u0643\u0646 "
       "\u062e\u062a\u0645\u0647\u0627 \u0644\u0644\u0645\u0633\u062a\u0641\u064a\u062f\u064a\u0646. \u0644\u0627 "
       "\u064a\u0645\u0643\u0646 \u0625\u0643\u0645\u0627\u0644 \u062a\u0633\u062c\u064a\u0644 "
       "\u0627\u0644\u062d\u0636\u0648\u0631 \u0645\u0627 \u062f\u0627\u0645\u062a "
       "\u0645\u0648\u062c\u0648\u062f\u0629\u060c \u0648\u0645\u0646 \u062f\u0648\u0646 "
       "\u062a\u0633\u062c\u064a\u0644 \u0627\u0644\u062d\u0636\u0648\u0631 \u064a\u0633\u062a\u0645\u0631 "
       "\u0627\u0644\u0639\u062f \u0627\u0644\u062a\u0646\u0627\u0632\u0644\u064a "
       "\u0644\u0644\u0625\u0641\u0631\u0627\u062c."},
      {"de",
       "Die Schl\u00fcssel dieser Eintr\u00e4ge sind auf keinem deiner Ger\u00e4te verf\u00fcgbar, daher k\u00f6nnen "
       "sie nicht f\u00fcr deine "
       "Beg\u00fcnstigten versiegelt werden. Der Check-in kann nicht abgeschlossen werden, solange sie bestehen, und "
       "ohne Check-in l\u00e4uft der Countdown bis zur Freigabe weiter."},
      {"en",
       "The keys for these items are not available on any of your devices, so they cannot be sealed for your "
       "beneficiaries. The check-in cannot complete while they exist, and without a check-in the release "
       "countdown continues."},
      {"es",
       "Las claves de estos elementos no est\u00e1n disponibles en ninguno de tus dispositivos, por lo que no se "
       "pueden sellar para tus beneficiarios. El check-in no puede completarse mientras existan y, sin "
       "check-in, la cuenta atr\u00e1s de la liberaci\u00f3n contin\u00faa."},
      {"fr",
       "Les cl\u00e9s de ces \u00e9l\u00e9ments ne sont disponibles sur aucun de vos appareils : ils ne peuvent donc "
       "pas \u00eatre "
       "scell\u00e9s pour vos b\u00e9n\u00e9ficiaires. Le check-in ne peut pas aboutir tant qu\u2019ils existent, et "
       "sans check-in "
       "le compte \u00e0 rebours de la lib\u00e9ration continue."},
      {"it",
       "Le chiavi di questi elementi non sono disponibili su nessuno dei tuoi dispositivi, quindi non possono "
       "essere sigillati per i tuoi beneficiari. Il check-in non pu\u00f2 completarsi finch\u00e9 esistono e, senza "
       "check-in, il conto alla rovescia per il rilascio continua."},
      {"ja",
       "\u3053\u308c\u3089\u306e\u9805\u76ee\u306e\u9375\u306f\u3069\u306e\u30c7\u30d0\u30a4\u30b9\u306b\u3082\u306a"
       "\u3044\u305f\u3081\u3001\u53d7\u53d6\u4eba\u306e\u305f\u3081\u306b\u5c01\u5370\u3067\u304d\u307e\u305b\u3093"
       "\u3002\u3053\u308c\u3089\u304c\u6b8b\u3063\u3066\u3044\u308b\u9593\u306f\u30c1\u30a7\u30c3\u30af\u30a4\u30f3"
       "\u3092\u5b8c\u4e86\u3067\u304d\u305a\u3001\u30c1\u30a7\u30c3\u30af\u30a4\u30f3\u3057\u306a\u3051\u308c\u3070"
       "\u958b\u793a\u307e\u3067\u306e\u30ab\u30a6\u30f3\u30c8\u30c0\u30a6\u30f3\u306f\u7d9a\u304d\u307e\u3059\u3002"},
      {"ko",
       "\uc774 \ud56d\ubaa9\ub4e4\uc758 \ud0a4\ub294 \uc5b4\ub5a4 \uae30\uae30\uc5d0\ub3c4 \uc5c6\uc5b4\uc11c "
       "\uc218\ud61c\uc790\ub97c \uc704\ud574 \ubd09\uc778\ud560 \uc218 \uc5c6\uc2b5\ub2c8\ub2e4. \uc774 "
       "\ud56d\ubaa9\ub4e4\uc774 \ub0a8\uc544 \uc788\ub294 \ub3d9\uc548\uc5d0\ub294 "
       "\uccb4\ud06c\uc778\uc744 \uc644\ub8cc\ud560 \uc218 \uc5c6\uc73c\uba70, \uccb4\ud06c\uc778\ud558\uc9c0 "
       "\uc54a\uc73c\uba74 \uacf5\uac1c \uce74\uc6b4\ud2b8\ub2e4\uc6b4\uc774 \uacc4\uc18d\ub429\ub2c8\ub2e4."},
      {"pt",
       "As chaves destes itens n\u00e3o est\u00e3o dispon\u00edveis em nenhum dos seus dispositivos, por isso n\u00e3o "
       "podem ser "
       "selados para os seus benefici\u00e1rios. O check-in n\u00e3o pode ser conclu\u00eddo enquanto existirem e, sem "
       "check-in, a contagem decrescente da liberta\u00e7\u00e3o continua."},
      {"ru",
       "\u041a\u043b\u044e\u0447\u0435\u0439 \u043e\u0442 \u044d\u0442\u0438\u0445 "
       "\u044d\u043b\u0435\u043c\u0435\u043d\u0442\u043e\u0432 \u043d\u0435\u0442 \u043d\u0438 \u043d\u0430 "
       "\u043e\u0434\u043d\u043e\u043c \u0438\u0437 \u0432\u0430\u0448\u0438\u0445 "
       "\u0443\u0441\u0442\u0440\u043e\u0439\u0441\u0442\u0432, \u043f\u043e\u044d\u0442\u043e\u043c\u0443 "
       "\u0438\u0445 \u043d\u0435\u043b\u044c\u0437\u044f \u0437\u0430\u043f\u0435\u0447\u0430\u0442\u0430\u0442\u044c "
       "\u0434\u043b\u044f \u0432\u0430\u0448\u0438\u0445 "
       "\u043f\u043e\u043b\u0443\u0447\u0430\u0442\u0435\u043b\u0435\u0439. \u041f\u043e\u043a\u0430 "
       "\u043e\u043d\u0438 \u0441\u0443\u0449\u0435\u0441\u0442\u0432\u0443\u044e\u0442, "
       "\u043e\u0442\u043c\u0435\u0442\u043a\u0430 \u043d\u0435 \u043c\u043e\u0436\u0435\u0442 "
       "\u0437\u0430\u0432\u0435\u0440\u0448\u0438\u0442\u044c\u0441\u044f, \u0430 \u0431\u0435\u0437 "
       "\u043e\u0442\u043c\u0435\u0442\u043a\u0438 \u043e\u0431\u0440\u0430\u0442\u043d\u044b\u0439 "
       "\u043e\u0442\u0441\u0447\u0451\u0442 \u0434\u043e "
       "\u043f\u0435\u0440\u0435\u0434\u0430\u0447\u0438 "
       "\u043f\u0440\u043e\u0434\u043e\u043b\u0436\u0430\u0435\u0442\u0441\u044f."},
      {"zh",
       "\u8fd9\u4e9b\u9879\u76ee\u7684\u5bc6\u94a5\u5728\u60a8\u7684\u4efb\u4f55\u8bbe\u5907\u4e0a\u90fd\u4e0d\u53ef"
       "\u7528\uff0c\u56e0\u6b64\u65e0\u6cd5\u4e3a\u60a8\u7684\u53d7\u76ca\u4eba\u5c01\u5b58\u3002\u53ea\u8981\u5b83"
       "\u4eec\u5b58\u5728\uff0c\u7b7e\u5230\u5c31\u65e0\u6cd5\u5b8c\u6210\uff1b\u4e0d\u7b7e\u5230\uff0c"
       "\u91ca\u653e\u5012\u8ba1\u65f6\u5c06\u7ee7\u7eed\u3002"},
  });
  // The label names both effects, since confirming agrees to the deletion as well as to the
  // check-in that follows it.
  texts.confirm = shell.localized({
      {"ar",
       "\u0627\u062d\u0630\u0641\u0647\u0627 \u0648\u0623\u0643\u0645\u0644 \u062a\u0633\u062c\u064a\u0644 "
       "\u0627\u0644\u062d\u0636\u0648\u0631"},
      {"de", "L\u00f6schen und Check-in abschlie\u00dfen"},
      {"en", "Delete and complete the check-in"},
      {"es", "Eliminar y completar el check-in"},
      {"fr", "Supprimer et terminer le check-in"},
      {"it", "Elimina e completa il check-in"},
      {"ja", "\u524a\u9664\u3057\u3066\u30c1\u30a7\u30c3\u30af\u30a4\u30f3\u3092\u5b8c\u4e86"},
      {"ko", "\uc0ad\uc81c\ud558\uace0 \uccb4\ud06c\uc778 \uc644\ub8cc"},
      {"pt", "Eliminar e concluir o check-in"},
      {"ru",
       "\u0423\u0434\u0430\u043b\u0438\u0442\u044c \u0438 \u0437\u0430\u0432\u0435\u0440\u0448\u0438\u0442\u044c "
       "\u043e\u0442\u043c\u0435\u0442\u043a\u0443"},
      {"zh", "\u5220\u9664\u5e76\u5b8c\u6210\u7b7e\u5230"},
  });
  // The controller exposes no property for this text. It fits the `unreadable` argument of
  // homeShellUnrecoverableAssetTitles and reaches the dialog as one of the finished titles.
  texts.unreadableItem = shell.localized({
      {"ar",
       "\u0639\u0646\u0635\u0631 \u063a\u064a\u0631 \u0642\u0627\u0628\u0644 "
       "\u0644\u0644\u0642\u0631\u0627\u0621\u0629"},
      {"de", "Unlesbarer Eintrag"},
      {"en", "Unreadable item"},
      {"es", "Elemento ilegible"},
      {"fr", "\u00c9l\u00e9ment illisible"},
      {"it", "Elemento illeggibile"},
      {"ja", "\u8aad\u307f\u53d6\u308c\u306a\u3044\u9805\u76ee"},
      {"ko", "\uc77d\uc744 \uc218 \uc5c6\ub294 \ud56d\ubaa9"},
      {"pt", "Item ileg\u00edvel"},
      {"ru", "\u041d\u0435\u0447\u0438\u0442\u0430\u0435\u043c\u044b\u0439 \u044d\u043b\u0435\u043c\u0435\u043d\u0442"},
      {"zh", "\u65e0\u6cd5\u8bfb\u53d6\u7684\u9879\u76ee"},
  });
  // Cancel comes from the app's general localizations instead of a table here; in Italian it reads
  // "Annulla".
  texts.cancel = ZelvaneLocalizations::lookup(shell.inputs().locale).cancel();
  return texts;
}

// Returns one title for each distinct reference, in the order of the references and not of the
// titles. Each reference is searched for in the whole asset list, so the work grows with the
// product of the two sizes.
std::vector<QString> homeShellUnrecoverableAssetTitles(const std::set<std::string>& assetRefs,
                                                       const std::vector<VaultAsset>& assets,
                                                       const QString& unreadable) {
  std::vector<QString> refs;
  // The set is unique and ordered for the raw strings, but trimming can undo both. The set {" b",
  // "a", "b "} becomes b, a, b here, then a, b, b after the sort and a, b after the erase, which
  // gives two titles.
  for (const std::string& ref : assetRefs) {
    const QString trimmed = QString::fromStdString(ref).trimmed();
    if (!trimmed.isEmpty()) refs.push_back(trimmed);
  }
  // The sort has to come first, because std::unique drops equal neighbours and would miss
  // duplicates that lie apart.
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());

  std::vector<QString> titles;
  titles.reserve(refs.size());
  for (const QString& ref : refs) {
    // The placeholder stays unless the loop finds a usable title, so a reference with no matching
    // asset still gets its line.
    QString title = unreadable;
    for (const VaultAsset& asset : assets) {
      // The test for a missing reference stands before the dereference and must stay there. A
      // deleted asset is passed over without ending the search, so a live one with the same
      // reference further on can still match. The asset's reference is trimmed too, as `ref`
      // already is.
      if (asset.isDeleted || !asset.assetRef || QString::fromStdString(*asset.assetRef).trimmed() != ref) continue;
      const QString own = QString::fromStdString(asset.title).trimmed();
      // A title that merely repeats the reference counts as none: with reference "a1" and title "
      // a1 " the trimmed title equals the reference and the placeholder is kept.
      if (!own.isEmpty() && own != ref) title = own;
      // The first live match decides even when its title was unusable; later assets with the same
      // reference are not consulted.
      break;
    }
    // Equal titles are not merged, so two unreadable items appear as two lines and the list shows
    // how many items are affected.
    titles.push_back(title);
  }
  return titles;
}

// Takes its data by value and stores it for good, which is what lets the properties be declared
// CONSTANT: QML reads them without a change signal.
HomeShellUnrecoverableAssetsDialogController::HomeShellUnrecoverableAssetsDialogController(
    HomeShellUnrecoverableAssetsTexts texts, std::vector<QString> titles, bool rightToLeft, QObject* parent)
    : QObject(parent), texts_(std::move(texts)), rightToLeft_(rightToLeft) {
  for (QString& title : titles) items_.append(QStringLiteral("\u2022 ") + title);
}

// The first call wins: answer(true) followed by answer(false) emits once, with true. The flag is
// set before the signal goes out, so a slot that calls back into this method returns at once
// instead of emitting again.
void HomeShellUnrecoverableAssetsDialogController::answer(bool deleteAssets) {
  if (finished_) return;
  finished_ = true;
  // A refusal is sent as a QVariant holding false, not as an empty one. The bool type matters,
  // because the waiting coroutine accepts no other.
  emit finished(QVariant(deleteAssets));
}

// The parameters are taken by value because the coroutine can be suspended for as long as the
// dialog is open, and references to a caller's temporaries could dangle by then.
QCoro::Task<bool> showHomeShellUnrecoverableAssetsDialog(HomeShellDialogHost host,
                                                         HomeShellUnrecoverableAssetsTexts texts,
                                                         std::vector<QString> titles, bool rightToLeft) {
  // Checked before the controller is created, since without a host nobody would take ownership of
  // it.
  if (!host) co_return false;
  // Created without a parent and never deleted here, because the host takes it over. After the
  // co_await it may be gone, so nothing below uses it.
  auto* controller = new HomeShellUnrecoverableAssetsDialogController(std::move(texts), std::move(titles), rightToLeft);
  QString routeName = QString::fromLatin1(kHomeShellUnrecoverableAssetsDialogRoute);
  // This path has to match the place of the QML file in the resources; a wrong one shows up at run
  // time, not when compiling.
  QUrl view(QStringLiteral("qrc:/qt/qml/Zelvane/home/qml/HomeShellUnrecoverableAssetsDialog.qml"));
  const std::optional<QVariant> result = co_await host(controller, std::move(routeName), std::move(view));
  // No result counts as false, and the optional is tested before it is dereferenced. The type
  // check is needed because toBool converts other types: a QVariant holding the int 1 would turn
  // into true, yet here it gives false. Deletion thus needs an explicit bool true.
  co_return result && result->typeId() == QMetaType::Bool && result->toBool();
}

}  // namespace zelvane
