// The people screens' texts and rows as the views read them (maps of plain
// values), built from the copy and the rows of people_rules.
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <string_view>
#include <vector>

#include "app/beneficiaries/people/people_rules.h"

namespace zelvane {

QString peopleText(std::string_view text);

// Every field of PeopleCopy and PeopleInlineTexts by its name; the inline
// ones as "inline" + name ("inlineWhat", "inlineShare", ...).
QVariantMap peopleCopyVariant(std::string_view languageCode);

// {lines: [..], more: "+N" or ""}.
QVariantMap peopleFactVariant(const std::vector<std::string>& lines);

// One row: index, name, relationship, relationshipLabel, percent,
// percentText, assets (fact block), conditions (fact block), conditionText
// (the lines joined by " · "), email, phone.
QVariantMap peopleRowVariant(const PeopleRow& row, int index);

// The summary card: complete, over, pillLabel, pillTone, urgency, totalText,
// meta, segments [{percent, colour}], emptyStretch, strength, weights (a list,
// or null when there are none), shares [{name, percentText}].
QVariantMap peopleSummaryVariant(const std::vector<PeopleRow>& rows, std::string_view languageCode);

}  // namespace zelvane
