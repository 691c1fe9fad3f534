// A text in a named style: display sizes (24 and more) grow with the text
// scale only up to 1.35; `fit` keeps one line, shrunk to the width.
import QtQuick
import Zelvane

Text {
    id: root
    property var textStyle: null
    property bool fit: false
    readonly property double baseSize: textStyle && textStyle.font.pixelSize > 0 ? textStyle.font.pixelSize : 14
    readonly property double scale: ZdsComponents.textScale(baseSize, Zds.textScale)
    font: textStyle ? ZdsComponents.resized(textStyle.font, baseSize * scale) : Qt.font({ pixelSize: 14 * scale })
    color: textStyle ? textStyle.color : "#FF0E0D0B"
    lineHeightMode: Text.FixedHeight
    lineHeight: (textStyle ? textStyle.lineHeight : baseSize * 1.3) * scale
    textFormat: Text.PlainText
    wrapMode: fit ? Text.NoWrap : Text.Wrap
    maximumLineCount: fit ? 1 : 100000
    fontSizeMode: fit ? Text.HorizontalFit : Text.FixedSize
    minimumPixelSize: 1
    verticalAlignment: Text.AlignVCenter
}
