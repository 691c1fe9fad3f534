/*
 * Converts values in both directions between QVariant and ChannelValue, recursing through lists
 * and maps so that a nested value follows the same rules as a top-level one. On the way to the
 * runner the QVariant's type id picks the form, and integers narrow to 32 bits where they fit. On
 * the way back the kind held by the ChannelValue picks the QVariant type, with no narrowing. An
 * unsupported value anywhere in a nested structure throws, so the caller gets no partial copy.
 */
#include "runner/channels/standard_codec_copy.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <limits>

#include "app/core/errors.h"

namespace zelvane {

namespace {

// Being noreturn lets copyToNative end its switch here without a return value. A type without a
// name is reported as "unknown".
[[noreturn]] void throwUnsupported(const QVariant& value) {
  throw ArgumentError("value", std::string("The standard method codec cannot carry a value of type ") +
                                   (value.metaType().name() != nullptr ? value.metaType().name() : "unknown") + ".");
}

// Both limits are included: 2147483647 goes as 32 bits, 2147483648 as 64.
ChannelValue integer(qlonglong value) {
  if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()) {
    return ChannelValue(static_cast<std::int32_t>(value));
  }
  return ChannelValue(static_cast<std::int64_t>(value));
}

ChannelValue text(const QString& value) {
  const QByteArray utf8 = value.toUtf8();
  // The explicit length keeps zero characters inside the text, where a bare pointer would end at
  // the first one.
  return ChannelValue(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace

ChannelValue copyToNative(const QVariant& value);

namespace {

template <typename QtMap>
ChannelValue mapCopy(const QtMap& source) {
  ChannelMap map;
  for (auto it = source.begin(); it != source.end(); ++it) {
    map.emplace(it.key().toUtf8().toStdString(), copyToNative(it.value()));
  }
  return ChannelValue(std::move(map));
}

}  // namespace

ChannelValue copyToNative(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
      return ChannelValue();
    case QMetaType::Bool:
      return ChannelValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    // Character types go as numbers, not as text.
    case QMetaType::Char:
    case QMetaType::SChar:
      return integer(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
    case QMetaType::ULongLong: {
      const qulonglong unsignedValue = value.toULongLong();
      // Checked before the cast: 2^63 - 1 passes, while 2^63 would turn negative as a signed
      // number.
      if (unsignedValue > static_cast<qulonglong>(std::numeric_limits<qlonglong>::max())) throwUnsupported(value);
      return integer(static_cast<qlonglong>(unsignedValue));
    }
    case QMetaType::Double:
    case QMetaType::Float:
      return ChannelValue(value.toDouble());
    case QMetaType::QString:
      return text(value.toString());
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      return ChannelValue(Bytes(bytes.begin(), bytes.end()));
    }
    case QMetaType::QStringList: {
      ChannelList list;
      for (const QString& item : value.toStringList()) list.push_back(text(item));
      return ChannelValue(std::move(list));
    }
    case QMetaType::QVariantList: {
      ChannelList list;
      for (const QVariant& item : value.toList()) list.push_back(copyToNative(item));
      return ChannelValue(std::move(list));
    }
    case QMetaType::QVariantMap:
      return mapCopy(value.toMap());
    case QMetaType::QVariantHash:
      return mapCopy(value.toHash());
    default:
      throwUnsupported(value);
  }
}

QVariant copyToApp(const ChannelValue& value) {
  if (value.isNull()) return QVariant();
  if (const auto* flag = value.get<bool>()) return QVariant(*flag);
  // The width stays visible to the app: a 64-bit 7 comes back as a qlonglong, although
  // copyToNative would send that same qlonglong as 32 bits.
  if (const auto* small = value.get<std::int32_t>()) return QVariant::fromValue<int>(*small);
  if (const auto* large = value.get<std::int64_t>()) return QVariant::fromValue<qlonglong>(*large);
  if (const auto* number = value.get<double>()) return QVariant(*number);
  if (const auto* utf8 = value.get<std::string>()) {
    return QVariant(QString::fromUtf8(utf8->data(), static_cast<qsizetype>(utf8->size())));
  }
  if (const auto* bytes = value.get<Bytes>()) {
    return QVariant(QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
  }
  if (const auto* list = value.get<ChannelList>()) {
    QVariantList copy;
    copy.reserve(static_cast<qsizetype>(list->size()));
    for (const auto& item : *list) copy.push_back(copyToApp(item));
    return QVariant(copy);
  }
  // What is left is taken to be a map, so a new kind of ChannelValue needs a branch above this;
  // without one the null pointer from get would be read.
  QVariantMap copy;
  for (const auto& [key, item] : *value.get<ChannelMap>()) {
    copy.insert(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())), copyToApp(item));
  }
  return QVariant(copy);
}

}  // namespace zelvane
