// Trimming and blankness against Qt's own trimming (which the shortcuts must
// agree with, malformed UTF-8 included), and the record writer's refusal of
// texts that are not UTF-8.
#include "app/records/record_text.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "app/core/errors.h"

namespace zelvane {
namespace {

// trimText as Qt alone computes it.
std::string qtTrimmed(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toUtf8().toStdString();
}

TEST(RecordText, TrimmingAndBlanknessAgreeWithQt) {
  const std::vector<std::string> texts = {
      "",
      "plain",
      "  both ends  ",
      "\t\n\v\f\r",
      "x",
      "{\"userId\":\"u\"}",
      std::string("nul\0inside", 10),
      "\x1f",
      "\xc2\xa0nbsp around\xc2\xa0",
      "\xe3\x80\x80",
      "\xe2\x80\x8b",
      "caf\xc3\xa9",
      "a\xff"
      "b",  // malformed inside: Qt's round trip replaces it
      "\xff",
      "a\xc3",           // truncated at the end
      "\xed\xa0\x80 x",  // a surrogate
      "x \xe2\x80\xa8",  // line separator at the end
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(trimText(text), qtTrimmed(text));
    EXPECT_EQ(isBlankText(text), qtTrimmed(text).empty());
  }
}

TEST(RecordText, RecordJsonWithATextThatIsNotUtf8FailsWithTheRecordsMessage) {
  Json record = Json::object();
  record["name"] = "caf\xc3\xa9";
  EXPECT_EQ(writeRecordJson(record, "Bad record text."), "{\"name\":\"caf\xc3\xa9\"}");
  record["note"] = std::string("\xc3");
  try {
    writeRecordJson(record, "Bad record text.");
    ADD_FAILURE() << "written";
  } catch (const FormatException& e) {
    EXPECT_EQ(e.text(), "FormatException: Bad record text.");
  }
}

}  // namespace
}  // namespace zelvane
