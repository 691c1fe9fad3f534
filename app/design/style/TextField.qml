// The outlined text field: white fill, a border of the density's radius
// (muted, hairline when disabled, ink 2 px when focused, error 2 px with an
// error), a label that floats onto the border when focused or filled, a hint
// while focused and empty, and up to 3 lines of helper or error text under it.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.TextField {
    id: control

    property string label
    property string helperText
    property string errorText
    readonly property bool hasError: errorText !== ""

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsData: zdsTheme.data
    readonly property var zdsSpec: zdsTheme.components.inputDecoration
    readonly property int zdsStates: (enabled ? 0 : ZdsControlState.Disabled) | (activeFocus ? ZdsControlState.Focused : 0)
                                     | (hasError ? ZdsControlState.Error : 0) | (hovered ? ZdsControlState.Hovered : 0)
    readonly property real fieldHeight: zdsSpec.contentPaddingVertical * 2 + 22
    readonly property bool floating: activeFocus || length > 0 || preeditText !== ""
    readonly property string assistive: hasError ? errorText : helperText

    implicitWidth: 280
    implicitHeight: fieldHeight + bottomInset
    bottomInset: assistive === "" ? 0 : assistiveText.implicitHeight + 4
    leftPadding: zdsSpec.contentPaddingHorizontal
    rightPadding: zdsSpec.contentPaddingHorizontal
    topPadding: zdsSpec.contentPaddingVertical
    bottomPadding: zdsSpec.contentPaddingVertical + bottomInset
    verticalAlignment: TextInput.AlignVCenter
    font: zdsData.style(zdsSpec.labelStyle).font
    color: enabled ? "#FF0E0D0B" : "#FF8A857C"
    selectionColor: zdsTheme.components.textSelection.selection
    selectedTextColor: "#FF0E0D0B"
    placeholderTextColor: zdsSpec.hintColor

    cursorDelegate: Rectangle {
        width: 2
        color: control.zdsTheme.components.textSelection.cursor
        visible: control.activeFocus && control.selectionStart === control.selectionEnd
    }

    // The hint (placeholder text): shown while empty, and while focused when a
    // label is set.
    Text {
        objectName: "hint"
        x: control.leftPadding
        y: control.topPadding
        width: control.width - control.leftPadding - control.rightPadding
        height: 22
        verticalAlignment: Text.AlignVCenter
        text: control.placeholderText
        textFormat: Text.PlainText
        font: control.zdsData.style(control.zdsSpec.hintStyle).font
        color: control.zdsSpec.hintColor
        elide: Text.ElideRight
        visible: control.length === 0 && control.preeditText === "" && (control.label === "" || control.activeFocus)
    }

    // The label: inside the field while empty, on the border when floating.
    Rectangle {
        objectName: "labelBox"
        visible: control.label !== ""
        x: control.floating ? control.leftPadding - 4 : control.leftPadding
        y: control.floating ? -height / 2 : control.topPadding + (22 - height) / 2
        width: labelText.implicitWidth + (control.floating ? 8 : 0)
        height: labelText.implicitHeight
        color: control.floating ? control.zdsSpec.fillColor : "transparent"
        Text {
            id: labelText
            objectName: "label"
            anchors.centerIn: parent
            text: control.label
            textFormat: Text.PlainText
            font: control.floating ? control.zdsData.style(control.zdsSpec.floatingLabelStyle).font
                                   : control.zdsData.style(control.zdsSpec.labelStyle).font
            color: control.hasError && control.enabled ? control.zdsSpec.errorColor
                 : control.floating && control.activeFocus ? "#FF0E0D0B" : control.zdsSpec.labelColor
        }
    }

    Text {
        id: assistiveText
        objectName: "assistive"
        visible: control.assistive !== ""
        x: control.leftPadding
        y: control.fieldHeight + 4
        width: control.width - control.leftPadding - control.rightPadding
        text: control.assistive
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: control.hasError ? control.zdsSpec.errorMaxLines : control.zdsSpec.helperMaxLines
        elide: Text.ElideRight
        font: control.zdsData.style(control.hasError ? control.zdsSpec.errorStyle : control.zdsSpec.helperStyle).font
        color: control.hasError ? control.zdsSpec.errorColor : control.zdsData.style(control.zdsSpec.helperStyle).color
    }

    background: Rectangle {
        objectName: "fieldBox"
        implicitWidth: 280
        implicitHeight: control.fieldHeight
        radius: control.zdsSpec.radius
        color: control.zdsSpec.fillColor
        border.color: control.zdsTheme.stateColor("inputDecoration.border", control.zdsStates)
        border.width: control.enabled && (control.activeFocus || control.hasError) ? control.zdsSpec.focusedBorderWidth
                                                                                    : control.zdsSpec.borderWidth
    }
}
