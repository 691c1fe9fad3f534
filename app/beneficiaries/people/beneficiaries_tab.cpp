/*
 * Keeps a snapshot of rows and texts built from the view model and serves it to the view as
 * variants. Both new inputs and a model notification end in rebuild(), which replaces the snapshot
 * and then emits changed() so that bound properties are read again. Figures are worked out from
 * rows_ at each read, and the row maps carry their place in rows_, the same index the controls
 * take back. The controls launch coroutines detached, while the awaitable forms with Now in their
 * names do the work and let a caller wait for its end.
 */
#include "app/beneficiaries/people/beneficiaries_tab.h"

#include "app/beneficiaries/people/beneficiary_detail_page.h"
#include "app/beneficiaries/people/people_copy.h"
#include "app/beneficiaries/people/people_variants.h"
#include "app/core/async/launch_detached.h"
#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

BeneficiariesTabController::BeneficiariesTabController(BeneficiariesTabInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)) {
  listen();
  rebuild();
}

BeneficiariesTabController::~BeneficiariesTabController() { unlisten(); }

void BeneficiariesTabController::setInputs(BeneficiariesTabInputs inputs) {
  const bool sameModel = inputs.model == inputs_.model;
  // The old listener must go while inputs_ still holds the model it was registered with; after the
  // move below, listener_ would be an id of the wrong model.
  if (!sameModel) unlisten();
  inputs_ = std::move(inputs);
  if (!sameModel) listen();
  // Runs even for the same model, since the locale or other inputs may differ.
  rebuild();
}

void BeneficiariesTabController::listen() {
  if (!inputs_.model) return;
  // The guarded pointer turns null when the controller is destroyed, so a late notification does
  // nothing.
  QPointer<BeneficiariesTabController> self(this);
  listener_ = inputs_.model->addChangeListener([self] {
    if (self) self->rebuild();
  });
}

void BeneficiariesTabController::unlisten() {
  // Zero stands for no registration, so a second call in a row removes nothing.
  if (inputs_.model && listener_ != 0) inputs_.model->removeChangeListener(listener_);
  listener_ = 0;
}

std::string BeneficiariesTabController::languageCode() const {
  return ZelvaneLocalizations::lookup(inputs_.locale).locale().languageCode().toStdString();
}

void BeneficiariesTabController::rebuild() {
  const std::string language = languageCode();
  rows_ = inputs_.model ? zelvane::peopleRows(*inputs_.model, language) : std::vector<PeopleRow>{};
  copy_ = peopleCopyVariant(language);
  // Emitted last, because the view reads rows_ and copy_ again in response.
  emit changed();
}

bool BeneficiariesTabController::rightToLeft() const {
  return ZelvaneLocalizations::lookup(inputs_.locale).locale().textDirection() == Qt::RightToLeft;
}

QVariantList BeneficiariesTabController::rows() const {
  QVariantList list;
  for (std::size_t i = 0; i < rows_.size(); ++i) list << peopleRowVariant(rows_[i], static_cast<int>(i));
  return list;
}

QVariantMap BeneficiariesTabController::featured() const {
  const std::optional<std::size_t> index = peopleFeaturedIndex(rows_);
  if (!index) return {};
  return peopleRowVariant(rows_[*index], static_cast<int>(*index));
}

QVariantList BeneficiariesTabController::desktopRows() const {
  QVariantList list;
  // Passes the place in rows_, not the place in this shorter list, so that openDetail() finds the
  // same person.
  for (const std::size_t i : peopleDesktopIndexes(rows_)) list << peopleRowVariant(rows_[i], static_cast<int>(i));
  return list;
}

QVariantMap BeneficiariesTabController::summary() const { return peopleSummaryVariant(rows_, languageCode()); }

QString BeneficiariesTabController::desktopMeta() const {
  const PeopleCopy& copy = PeopleCopy::fromLanguage(languageCode());
  return QString::fromStdString(copy.desktopSummaryMeta(peopleCount(), totalAllocation()));
}

QVariantMap BeneficiariesTabController::layout(double width) const {
  const PeopleTabSections sections = peopleTabSections(width, rows_);
  return {
      {"wide", peopleIsWide(width)},         {"sidePadding", peopleSidePadding(width)},
      {"summaryCard", sections.summaryCard}, {"heroCard", sections.heroCard},
      {"gridSection", sections.gridSection}, {"listSection", sections.listSection},
      {"emptyState", sections.emptyState},
  };
}

void BeneficiariesTabController::openDetail(int rowIndex) {
  launchDetached(openDetailNow(rowIndex), "beneficiary detail");
}

void BeneficiariesTabController::openPreview(int rowIndex) {
  if (rowIndex < 0 || rowIndex >= static_cast<int>(rows_.size()) || !inputs_.openPreview) return;
  inputs_.openPreview(rows_[static_cast<std::size_t>(rowIndex)].source);
}

void BeneficiariesTabController::addBeneficiary() {
  // Drops the form's result. The task is a by-value parameter, so the coroutine frame owns it
  // until the form is done.
  auto run = [](QCoro::Task<bool> task) -> QCoro::Task<void> { co_await std::move(task); };
  launchDetached(run(addBeneficiaryNow()), "beneficiary form");
}

QUrl BeneficiariesTabController::view() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/beneficiaries/people/qml/BeneficiariesTab.qml"));
}

QCoro::Task<void> BeneficiariesTabController::openDetailNow(int rowIndex) {
  if (rowIndex < 0 || rowIndex >= static_cast<int>(rows_.size())) co_return;
  // Copies are taken before the wait: a model change while the page is open replaces rows_, and
  // setInputs() replaces inputs_.
  Beneficiary beneficiary = rows_[static_cast<std::size_t>(rowIndex)].source;
  BeneficiariesTabInputs inputs = inputs_;
  co_await openBeneficiaryDetail(std::move(inputs), std::move(beneficiary));
}

QCoro::Task<bool> BeneficiariesTabController::addBeneficiaryNow() {
  if (!inputs_.openForm) co_return false;
  // The local copy keeps the opener alive while it is awaited, even if setInputs() swaps inputs_
  // meanwhile.
  const BeneficiaryFormOpener openForm = inputs_.openForm;
  const bool saved = co_await openForm(std::nullopt);
  co_return saved;
}

}  // namespace zelvane
