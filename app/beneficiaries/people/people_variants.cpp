/*
 * Turns the people screens' copy and computed rows into QVariantMaps, so that QML can read them by
 * key without knowing the C++ types. The figures come from people_rules; the code here converts
 * strings from UTF-8, formats percents and picks the pill's label. A row map embeds the maps of
 * its two fact blocks, and the summary map combines the rows' totals with texts in the requested
 * language. The functions keep no state, so a view gets fresh values only when its caller builds
 * the map again. The keys are plain strings: renaming one here without the QML is not caught at
 * compile time.
 */
#include "app/beneficiaries/people/people_variants.h"

#include <QColor>

#include "app/beneficiaries/people/people_copy.h"

namespace zelvane {

// The length is passed explicitly because a string_view need not end in a null character.
QString peopleText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The "inline" prefix keeps the two sources apart: both have a `deliveryPreview` and a
// `noAssignedAssets`, and without it their keys would collide in the one map.
QVariantMap peopleCopyVariant(std::string_view languageCode) {
  const PeopleCopy& c = PeopleCopy::fromLanguage(languageCode);
  const PeopleInlineTexts& i = PeopleInlineTexts::of(languageCode);
  return {
      {"languageCode", peopleText(c.languageCode)},
      {"circleLabel", peopleText(c.circleLabel)},
      {"title", peopleText(c.title)},
      {"subtitle", peopleText(c.subtitle)},
      {"totalAllocation", peopleText(c.totalAllocation)},
      {"family", peopleText(c.family)},
      {"complete", peopleText(c.complete)},
      {"needsReview", peopleText(c.needsReview)},
      {"overAllocated", peopleText(c.overAllocated)},
      {"addBeneficiary", peopleText(c.addBeneficiary)},
      {"assignedShare", peopleText(c.assignedShare)},
      {"sharedAssets", peopleText(c.sharedAssets)},
      {"releaseSafeguards", peopleText(c.releaseSafeguards)},
      {"releaseSafeguardsSummary", peopleText(c.releaseSafeguardsSummary)},
      {"familyAndBeneficiaries", peopleText(c.familyAndBeneficiaries)},
      {"whatTheyReceive", peopleText(c.whatTheyReceive)},
      {"howItReleases", peopleText(c.howItReleases)},
      {"noAssignedAssets", peopleText(c.noAssignedAssets)},
      {"releaseSafeguardsDetail", peopleText(c.releaseSafeguardsDetail)},
      {"noContact", peopleText(c.noContact)},
      {"deliveryPreview", peopleText(c.deliveryPreview)},
      {"editBeneficiary", peopleText(c.editBeneficiary)},
      {"deleteBeneficiary", peopleText(c.deleteBeneficiary)},
      {"cancel", peopleText(c.cancel)},
      {"deleteTitle", peopleText(c.deleteTitle)},
      {"deleteBody", peopleText(c.deleteBody)},
      {"emptyTitle", peopleText(c.emptyTitle)},
      {"emptyBody", peopleText(c.emptyBody)},
      {"inlineAwaitingRelease", peopleText(i.awaitingRelease)},
      {"inlineDeliveryPreview", peopleText(i.deliveryPreview)},
      {"inlineWhat", peopleText(i.what)},
      {"inlineNoAssignedAssets", peopleText(i.noAssignedAssets)},
      {"inlineShare", peopleText(i.share)},
      {"inlineContacts", peopleText(i.contacts)},
      {"inlineBack", peopleText(i.back)},
  };
}

// The cut is left to peopleFactLines: five lines become the first three and "+2", three or fewer
// come with an empty "more".
QVariantMap peopleFactVariant(const std::vector<std::string>& lines) {
  const PeopleFactLines fact = peopleFactLines(lines);
  QStringList shown;
  for (const std::string& line : fact.shown) shown << QString::fromStdString(line);
  return {{"lines", shown}, {"more", QString::fromStdString(fact.more)}};
}

// `index` is stored as given, so the caller must pass the row's position in the list it will later
// look up. "assetCount" and "conditionText" use the full lists while the fact blocks are cut: five
// assets give a count of 5, three lines and "+2". A missing email or phone becomes an empty
// string, so the view cannot tell it from an empty one.
QVariantMap peopleRowVariant(const PeopleRow& row, int index) {
  QStringList conditions;
  for (const std::string& line : row.conditionLines) conditions << QString::fromStdString(line);
  return {
      {"index", index},
      {"name", QString::fromStdString(row.name)},
      {"relationship", QString::fromStdString(row.relationship)},
      {"relationshipLabel", QString::fromStdString(peopleRelationshipLabel(row.relationship))},
      {"percent", row.percent},
      {"percentText", QString::number(row.percent) + QStringLiteral("%")},
      {"assetCount", static_cast<int>(row.assetLines.size())},
      {"assets", peopleFactVariant(row.assetLines)},
      {"conditions", peopleFactVariant(row.conditionLines)},
      {"conditionText", conditions.join(QStringLiteral(" · "))},
      {"email", QString::fromStdString(row.source.email.value_or(std::string()))},
      {"phone", QString::fromStdString(row.source.phone.value_or(std::string()))},
  };
}

QVariantMap peopleSummaryVariant(const std::vector<PeopleRow>& rows, std::string_view languageCode) {
  const PeopleCopy& copy = PeopleCopy::fromLanguage(languageCode);
  // The total and the review count are computed once and used for both the summary and the texts,
  // so the card's status and its figures agree.
  const int total = peopleTotalAllocationPercent(rows);
  const int review = peopleReviewCount(rows);
  const PeopleAllocationSummary summary = peopleAllocationSummary(rows, total, review);
  QVariantList segments;
  for (const PeopleBarSegment& segment : summary.segments) {
    // fromRgba keeps the alpha held in the top byte; building the QColor straight from the number
    // would ignore it and make it opaque.
    segments << QVariantMap{{"percent", segment.percent}, {"colour", QColor::fromRgba(segment.colour)}};
  }
  // Left as an invalid QVariant when there are no weights, so the view can tell "none" from a
  // list.
  QVariant weights;
  if (!summary.weights.empty()) {
    QVariantList list;
    for (const double weight : summary.weights) list << weight;
    weights = list;
  }
  // Every row is included here, even one at 0%, whereas the bar's segments leave such rows out.
  QVariantList shares;
  for (const PeopleRow& row : rows) {
    shares << QVariantMap{{"name", QString::fromStdString(row.name)},
                          {"percentText", QString::number(row.percent) + QStringLiteral("%")}};
  }
  // The pill reads "needs review" for a total that is too low as well as one over 100; "over" and
  // the tone tell them apart. The tone and urgency go out as enum numbers, so reordering those
  // enums changes what the view receives.
  return {
      {"complete", summary.complete},
      {"over", summary.over},
      {"pillLabel", peopleText(summary.complete ? copy.complete : copy.needsReview)},
      {"pillTone", static_cast<int>(summary.pillTone)},
      {"urgency", static_cast<int>(summary.urgency)},
      {"totalText", QString::number(total) + QStringLiteral("%")},
      {"meta", QString::fromStdString(copy.summaryMeta(peoplePeopleCount(rows), review))},
      {"segments", segments},
      {"emptyStretch", summary.emptyStretch},
      {"strength", summary.strength},
      {"weights", weights},
      {"shares", shares},
  };
}

}  // namespace zelvane
