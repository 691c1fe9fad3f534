// The people destination of the home shell: the tab's texts, rows and
// figures as its view reads them (recomputed at every change of the view
// model), its layout breaks, and what its controls start: a beneficiary's
// detail page, the package preview and the add form. The root hands it new
// inputs at every build of the shell.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <QCoroTask>

#include <cstdint>
#include <vector>

#include "app/beneficiaries/people/people_inputs.h"
#include "app/beneficiaries/people/people_rules.h"

namespace zelvane {

class BeneficiariesTabController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap copy READ copy NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(QVariantMap featured READ featured NOTIFY changed)
  Q_PROPERTY(bool hasFeatured READ hasFeatured NOTIFY changed)
  Q_PROPERTY(QVariantList desktopRows READ desktopRows NOTIFY changed)
  Q_PROPERTY(int peopleCount READ peopleCount NOTIFY changed)
  Q_PROPERTY(int totalAllocation READ totalAllocation NOTIFY changed)
  Q_PROPERTY(QVariantMap summary READ summary NOTIFY changed)
  Q_PROPERTY(QString desktopMeta READ desktopMeta NOTIFY changed)

 public:
  explicit BeneficiariesTabController(BeneficiariesTabInputs inputs, QObject* parent = nullptr);
  ~BeneficiariesTabController() override;

  // A new build of the shell.
  void setInputs(BeneficiariesTabInputs inputs);

  QVariantMap copy() const { return copy_; }
  bool rightToLeft() const;
  QVariantList rows() const;
  QVariantMap featured() const;
  bool hasFeatured() const { return peopleFeaturedIndex(rows_).has_value(); }
  QVariantList desktopRows() const;
  int peopleCount() const { return peoplePeopleCount(rows_); }
  int totalAllocation() const { return peopleTotalAllocationPercent(rows_); }
  QVariantMap summary() const;
  QString desktopMeta() const;
  const std::vector<PeopleRow>& peopleRows() const { return rows_; }

  // The layout for the width the view has.
  Q_INVOKABLE QVariantMap layout(double width) const;
  Q_INVOKABLE int gridColumns(double sectionWidth) const { return peopleGridColumns(sectionWidth); }
  Q_INVOKABLE double gridAspect(double sectionWidth) const { return peopleGridAspect(sectionWidth); }

  // The controls; an index is the row's place in `rows` as last shown, one
  // that no longer exists does nothing.
  Q_INVOKABLE void openDetail(int rowIndex);
  Q_INVOKABLE void openPreview(int rowIndex);
  Q_INVOKABLE void addBeneficiary();

  // Completes once the detail page is closed.
  QCoro::Task<void> openDetailNow(int rowIndex);
  // True when the form saved a beneficiary.
  QCoro::Task<bool> addBeneficiaryNow();

  // The tab's view, a page of the home shell (properties `controller` and `shell`).
  static QUrl view();

 signals:
  void changed();

 private:
  void listen();
  void unlisten();
  void rebuild();
  std::string languageCode() const;

  BeneficiariesTabInputs inputs_;
  std::vector<PeopleRow> rows_;
  QVariantMap copy_;
  std::uint64_t listener_ = 0;
};

}  // namespace zelvane
