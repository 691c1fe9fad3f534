// Copies of values between the app's side of a method channel (QVariant) and
// the runner's side (ChannelValue), made as the standard method codec would
// carry them from one side to the other.
#pragma once

#include <QVariant>

#include "runner/channels/channel_value.h"

namespace zelvane {

// The runner's copy of a value the app sends. An integer goes as a 32-bit
// integer when it fits, else as a 64-bit one (the codec writes the app's
// integers that way); QByteArray is a byte list, QVariantList and QStringList
// are lists, QVariantMap and QVariantHash are maps. Throws ArgumentError for a
// value the codec cannot carry (another type, an unsigned integer above the
// signed 64-bit range).
ChannelValue copyToNative(const QVariant& value);

// The app's copy of a value the runner sends: null is an invalid QVariant, a
// 32-bit integer an int, a 64-bit integer a qlonglong, a byte list a
// QByteArray, a list a QVariantList and a map a QVariantMap.
QVariant copyToApp(const ChannelValue& value);

}  // namespace zelvane
