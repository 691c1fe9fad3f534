// A multi-line field with the text field's border, fill and insets.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.TextArea {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSettings: zdsTheme.components.inputDecoration
    readonly property int zdsStates: (enabled ? 0 : ZdsControlState.Disabled) | (activeFocus ? ZdsControlState.Focused : 0)

    implicitWidth: Math.max(contentWidth + leftPadding + rightPadding, implicitBackgroundWidth + leftInset + rightInset)
    implicitHeight: Math.max(contentHeight + topPadding + bottomPadding, implicitBackgroundHeight + topInset + bottomInset)
    leftPadding: zdsSettings.contentPaddingHorizontal
    rightPadding: zdsSettings.contentPaddingHorizontal
    topPadding: zdsSettings.contentPaddingVertical
    bottomPadding: zdsSettings.contentPaddingVertical
    font: zdsTheme.data.style(zdsSettings.labelStyle).font
    color: enabled ? "#FF0E0D0B" : "#FF8A857C"
    selectionColor: zdsTheme.components.textSelection.selection
    selectedTextColor: "#FF0E0D0B"
    placeholderTextColor: zdsSettings.hintColor
    wrapMode: TextEdit.Wrap

    Text {
        x: control.leftPadding
        y: control.topPadding
        width: control.width - control.leftPadding - control.rightPadding
        text: control.placeholderText
        textFormat: Text.PlainText
        font: control.font
        color: control.placeholderTextColor
        visible: control.length === 0 && control.preeditText === ""
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 280
        implicitHeight: control.zdsSettings.contentPaddingVertical * 2 + 22
        radius: control.zdsSettings.radius
        color: control.zdsSettings.fillColor
        border.color: control.zdsTheme.stateColor("inputDecoration.border", control.zdsStates)
        border.width: control.enabled && control.activeFocus ? control.zdsSettings.focusedBorderWidth : control.zdsSettings.borderWidth
    }
}
