// A multi-line field with the text field's border, fill and insets.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.TextArea {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSpec: zdsTheme.components.inputDecoration
    readonly property int zdsStates: (enabled ? 0 : ZdsControlState.Disabled) | (activeFocus ? ZdsControlState.Focused : 0)

    implicitWidth: Math.max(contentWidth + leftPadding + rightPadding, implicitBackgroundWidth + leftInset + rightInset)
    implicitHeight: Math.max(contentHeight + topPadding + bottomPadding, implicitBackgroundHeight + topInset + bottomInset)
    leftPadding: zdsSpec.contentPaddingHorizontal
    rightPadding: zdsSpec.contentPaddingHorizontal
    topPadding: zdsSpec.contentPaddingVertical
    bottomPadding: zdsSpec.contentPaddingVertical
    font: zdsTheme.data.style(zdsSpec.labelStyle).font
    color: enabled ? "#FF0E0D0B" : "#FF8A857C"
    selectionColor: zdsTheme.components.textSelection.selection
    selectedTextColor: "#FF0E0D0B"
    placeholderTextColor: zdsSpec.hintColor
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
        implicitHeight: control.zdsSpec.contentPaddingVertical * 2 + 22
        radius: control.zdsSpec.radius
        color: control.zdsSpec.fillColor
        border.color: control.zdsTheme.stateColor("inputDecoration.border", control.zdsStates)
        border.width: control.enabled && control.activeFocus ? control.zdsSpec.focusedBorderWidth : control.zdsSpec.borderWidth
    }
}
