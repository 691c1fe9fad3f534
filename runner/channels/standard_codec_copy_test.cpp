/*
 * Checks the copies in both directions by comparing kinds as well as values, since an equal number
 * of another width, or a byte list turned into a list, would change what the other side receives.
 * Each test builds its values in place and shares nothing with the others. One test also covers
 * wipeChannelValue, which clears byte lists inside a nested value.
 */
#include "runner/channels/standard_codec_copy.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <limits>

#include "app/core/errors.h"

namespace zelvane {
namespace {

TEST(StandardCodecCopyTest, AppIntegersTravelAs32BitWhenTheyFitElse64Bit) {
  struct Case {
    const char* name;
    QVariant value;
    ChannelValue expected;
  };
  // The cases sit on each side of both 32-bit limits: 2^31 - 1 and -2^31 stay at 32 bits, one step
  // further out takes 64. The source type does not matter, so a qlonglong of 5 is expected as 32
  // bits.
  const Case cases[] = {
      {"int", QVariant::fromValue<int>(5), ChannelValue(std::int32_t{5})},
      {"small qlonglong", QVariant::fromValue<qlonglong>(5), ChannelValue(std::int32_t{5})},
      {"2^31 - 1", QVariant::fromValue<qlonglong>(2'147'483'647LL), ChannelValue(std::int32_t{2'147'483'647})},
      {"2^31", QVariant::fromValue<qlonglong>(2'147'483'648LL), ChannelValue(std::int64_t{2'147'483'648LL})},
      {"-2^31", QVariant::fromValue<qlonglong>(-2'147'483'648LL), ChannelValue(std::int32_t{-2'147'483'647 - 1})},
      {"-2^31 - 1", QVariant::fromValue<qlonglong>(-2'147'483'649LL), ChannelValue(std::int64_t{-2'147'483'649LL})},
      {"unsigned", QVariant::fromValue<uint>(7u), ChannelValue(std::int32_t{7})},
      {"large unsigned", QVariant::fromValue<qulonglong>(1ULL << 40), ChannelValue(std::int64_t{1LL << 40})},
  };
  for (const auto& c : cases) {
    const ChannelValue copy = copyToNative(c.value);
    // The index names the kind held, so a failure here tells a wrong width from a wrong number.
    EXPECT_EQ(copy.index(), c.expected.index()) << c.name;
    EXPECT_TRUE(copy == c.expected) << c.name;
  }
}

TEST(StandardCodecCopyTest, BytesStayApartFromListsAndTextsFromBytes) {
  QVariantMap map;
  map.insert("bytes", QByteArray("\x01\x02", 2));
  map.insert("numbers", QVariantList{1, 2});
  map.insert("texts", QStringList{"a", "é"});
  map.insert("text", QStringLiteral("zelvane é"));
  map.insert("flag", true);
  map.insert("real", 1.5);
  map.insert("none", QVariant());
  // A byte above 0x7f inside a hash inside a map covers sign handling and the recursion through
  // both map types.
  map.insert("nested", QVariantHash{{"inner", QByteArray("\xff", 1)}});
  const ChannelValue copy = copyToNative(map);
  const ChannelMap expected{
      {"bytes", Bytes{1, 2}},
      {"numbers", ChannelList{std::int32_t{1}, std::int32_t{2}}},
      {"texts", ChannelList{"a", "\xc3\xa9"}},
      {"text", "zelvane \xc3\xa9"},
      {"flag", true},
      {"real", 1.5},
      {"none", ChannelValue()},
      {"nested", ChannelMap{{"inner", Bytes{0xff}}}},
  };
  EXPECT_TRUE(copy == ChannelValue(expected));
  EXPECT_TRUE(copyToNative(QVariant()).isNull());
  EXPECT_TRUE(copyToNative(QVariant::fromValue(nullptr)).isNull());
}

TEST(StandardCodecCopyTest, RefusesWhatTheCodecCannotCarry) {
  EXPECT_THROW(copyToNative(QVariant(QDateTime::currentDateTimeUtc())), ArgumentError);
  EXPECT_THROW(copyToNative(QVariant::fromValue<qulonglong>(std::numeric_limits<qulonglong>::max())), ArgumentError);
  // One bad item makes the whole list fail, instead of being left out or sent as null.
  EXPECT_THROW(copyToNative(QVariantList{QVariant(QDateTime::currentDateTimeUtc())}), ArgumentError);
}

TEST(StandardCodecCopyTest, RunnerValuesReachTheAppWithTheirKinds) {
  const ChannelValue value = ChannelMap{
      {"small", std::int32_t{7}},
      {"large", std::int64_t{7}},
      {"bytes", Bytes{9, 8}},
      {"list", ChannelList{std::int32_t{9}, std::int32_t{8}}},
      {"none", ChannelValue()},
      {"text", "\xc3\xa9"},
      {"flag", false},
      {"real", 0.25},
  };
  const QVariant copy = copyToApp(value);
  // Later checks read the map, so a wrong type ends the test here.
  ASSERT_EQ(copy.typeId(), QMetaType::QVariantMap);
  const QVariantMap map = copy.toMap();
  EXPECT_EQ(map.value("small").typeId(), QMetaType::Int);
  EXPECT_EQ(map.value("large").typeId(), QMetaType::LongLong);
  EXPECT_EQ(map.value("bytes").typeId(), QMetaType::QByteArray);
  EXPECT_EQ(map.value("bytes").toByteArray(), QByteArray("\x09\x08", 2));
  EXPECT_EQ(map.value("list").typeId(), QMetaType::QVariantList);
  EXPECT_FALSE(map.value("none").isValid());
  // value() gives an invalid QVariant for an absent key too, so only this shows that the null
  // entry was kept.
  EXPECT_TRUE(map.contains("none"));
  EXPECT_EQ(map.value("text").toString(), QString::fromUtf8("\xc3\xa9"));
  EXPECT_EQ(map.value("flag").typeId(), QMetaType::Bool);
  EXPECT_EQ(map.value("real").toDouble(), 0.25);
}

TEST(StandardCodecCopyTest, WipeZeroFillsEveryByteListAndKeepsTheShape) {
  ChannelValue value = ChannelMap{{"secret", Bytes{1, 2, 3}}, {"list", ChannelList{Bytes{4}, "text"}}};
  // The value is changed in place: three bytes become three zeros, the byte list within the list
  // is reached too, and the text stays.
  wipeChannelValue(value);
  const ChannelValue expected = ChannelMap{{"secret", Bytes{0, 0, 0}}, {"list", ChannelList{Bytes{0}, "text"}}};
  EXPECT_TRUE(value == expected);
}

}  // namespace
}  // namespace zelvane
