// Text in the font and text colour it inherits.
import QtQuick
import QtQuick.Templates as T

T.Label {
    color: palette.windowText
    linkColor: palette.link
    textFormat: Text.PlainText
}
