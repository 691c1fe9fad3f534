// The shell's language menu: the offered locales by their own names, the
// selected one the shell's locale resolved to an offered locale. In full form
// the button takes the width it is given and shows the selected language's
// own name; in compact form it takes its own width and shows the language
// code. A choice leaves through `localeChosen`; an empty one does nothing.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Item {
    id: root
    property ShellChromeModel model
    property bool compact: false
    property bool rightToLeft: ZdsComponents.rightToLeftOf(root)
    signal localeChosen(string tag)

    readonly property var labelStyle: Zds.theme.style("label")
    readonly property Item button: button

    implicitWidth: compact ? button.implicitWidth : 160
    implicitHeight: button.height

    function choose(tag) {
        if (root.model && root.model.isChoice(tag))
            root.localeChosen(tag);
    }

    Rectangle {
        id: button
        objectName: root.compact ? "" : "global-language-dropdown"
        implicitWidth: buttonRow.implicitWidth + 20
        width: root.compact ? implicitWidth : root.width
        height: Math.max(40, buttonRow.implicitHeight + 12)
        radius: 10
        color: "#FFFFFFFF"
        border.color: "#1F0E0D0B"
        border.width: 1
        Accessible.role: Accessible.ComboBox
        Accessible.name: root.model ? root.model.languageTitle + ", " + root.model.localeAutonym : ""
        Accessible.onPressAction: menu.open()

        Row {
            id: buttonRow
            x: 10
            width: parent.width - 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            // Laid out left to right: the window's mirroring turns it for
            // right-to-left languages.
            layoutDirection: Qt.LeftToRight
            Text {
                objectName: "selectedLocale"
                width: root.compact ? implicitWidth : Math.max(0, buttonRow.width - 20)
                text: root.model ? (root.compact ? root.model.localeCode : root.model.localeAutonym) : ""
                font: root.labelStyle.font
                color: "#FF0E0D0B"
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: root.rightToLeft ? Text.ElideLeft : Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                anchors.verticalCenter: parent.verticalCenter
                Accessible.ignored: true
            }
            ZdsIcon {
                objectName: "languageChevron"
                glyph: "chevronDown"
                size: 16
                color: "#FF0E0D0B"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: menu.open()
        }

        Menu {
            id: menu
            objectName: "languageMenu"
            y: button.height + 4
            // Kept inside the window: near its bottom the menu opens upwards.
            margins: 8
            background: Rectangle {
                implicitWidth: 200
                color: "#FFFFFFFF"
                radius: 10
                border.color: "#1F0E0D0B"
            }
            Repeater {
                model: root.model ? root.model.localeEntries : []
                MenuItem {
                    objectName: "language-" + modelData.tag
                    text: modelData.autonym
                    checkable: true
                    checked: root.model !== null && modelData.tag === root.model.localeTag
                    rightPadding: 40
                    onTriggered: root.choose(modelData.tag)
                    ZdsIcon {
                        objectName: "selectedMark"
                        visible: parent.checked
                        glyph: "check"
                        size: 16
                        color: "#FF0E0D0B"
                        x: parent.mirrored ? 12 : parent.width - width - 12
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
    }
}
