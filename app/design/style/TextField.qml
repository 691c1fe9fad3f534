// The outlined text field: white fill, a border of the density's radius
// (muted, hairline when disabled, ink 2 px when focused, error 2 px with an
// error), a label that floats onto the border when focused or filled, a hint
// while focused and empty, and up to 3 lines of helper or error text under it.
// In a mirrored (right-to-left) layout the label starts at the right edge and
// the texts align to the right; `endPadding` keeps room at the end edge (the
// left one when mirrored) for a control anchored there.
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
    readonly property var zdsSettings: zdsTheme.components.inputDecoration
    readonly property int zdsStates: (enabled ? 0 : ZdsControlState.Disabled) | (activeFocus ? ZdsControlState.Focused : 0)
                                     | (hasError ? ZdsControlState.Error : 0) | (hovered ? ZdsControlState.Hovered : 0)
    readonly property real fieldHeight: zdsSettings.contentPaddingVertical * 2 + 22
    readonly property bool floating: activeFocus || length > 0 || preeditText !== ""
    readonly property string assistive: hasError ? errorText : helperText
    property real endPadding: zdsSettings.contentPaddingHorizontal
    // Whether the layout is mirrored here (set on the field or inherited).
    readonly property bool mirrored: LayoutMirroring.enabled
    // The x of an item `itemWidth` wide that starts `inset` past the start padding.
    function startX(itemWidth, inset) {
        return mirrored ? width - rightPadding - inset - itemWidth : leftPadding + inset
    }

    implicitWidth: 280
    implicitHeight: fieldHeight + bottomInset
    bottomInset: assistive === "" ? 0 : assistiveText.implicitHeight + 4
    leftPadding: mirrored ? endPadding : zdsSettings.contentPaddingHorizontal
    rightPadding: mirrored ? zdsSettings.contentPaddingHorizontal : endPadding
    topPadding: zdsSettings.contentPaddingVertical
    bottomPadding: zdsSettings.contentPaddingVertical + bottomInset
    verticalAlignment: TextInput.AlignVCenter
    font: zdsData.style(zdsSettings.labelStyle).font
    color: enabled ? "#FF0E0D0B" : "#FF8A857C"
    selectionColor: zdsTheme.components.textSelection.selection
    selectedTextColor: "#FF0E0D0B"
    placeholderTextColor: zdsSettings.hintColor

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
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        text: control.placeholderText
        textFormat: Text.PlainText
        font: control.zdsData.style(control.zdsSettings.hintStyle).font
        color: control.zdsSettings.hintColor
        elide: Text.ElideRight
        visible: control.length === 0 && control.preeditText === "" && (control.label === "" || control.activeFocus)
    }

    // The label: inside the field while empty, on the border when floating.
    Rectangle {
        objectName: "labelBox"
        visible: control.label !== ""
        x: control.startX(width, control.floating ? -4 : 0)
        y: control.floating ? -height / 2 : control.topPadding + (22 - height) / 2
        width: labelText.implicitWidth + (control.floating ? 8 : 0)
        height: labelText.implicitHeight
        color: control.floating ? control.zdsSettings.fillColor : "transparent"
        Text {
            id: labelText
            objectName: "label"
            anchors.centerIn: parent
            text: control.label
            textFormat: Text.PlainText
            font: control.floating ? control.zdsData.style(control.zdsSettings.floatingLabelStyle).font
                                   : control.zdsData.style(control.zdsSettings.labelStyle).font
            color: control.hasError && control.enabled ? control.zdsSettings.errorColor
                 : control.floating && control.activeFocus ? "#FF0E0D0B" : control.zdsSettings.labelColor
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
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.Wrap
        maximumLineCount: control.hasError ? control.zdsSettings.errorMaxLines : control.zdsSettings.helperMaxLines
        elide: Text.ElideRight
        font: control.zdsData.style(control.hasError ? control.zdsSettings.errorStyle : control.zdsSettings.helperStyle).font
        color: control.hasError ? control.zdsSettings.errorColor : control.zdsData.style(control.zdsSettings.helperStyle).color
    }

    background: Rectangle {
        objectName: "fieldBox"
        implicitWidth: 280
        implicitHeight: control.fieldHeight
        radius: control.zdsSettings.radius
        color: control.zdsSettings.fillColor
        border.color: control.zdsTheme.stateColor("inputDecoration.border", control.zdsStates)
        border.width: control.enabled && (control.activeFocus || control.hasError) ? control.zdsSettings.focusedBorderWidth
                                                                                    : control.zdsSettings.borderWidth
    }
}
