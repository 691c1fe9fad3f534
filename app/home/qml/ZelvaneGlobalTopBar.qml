// The top bar of the signed-out screens: the logo tile, the wordmark taking
// the free width (cut with an ellipsis before anything else moves), the
// language menu and, with both a label and an action, a compact secondary
// button. Drawing only: a chosen language leaves through `localeSelected`.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Item {
    id: root
    objectName: "zelvane-global-topbar"

    // The current locale's tag ("it", "en", "pt-BR", ...).
    property string locale: "it"
    // ZelvaneGlobalTopBarVariant: the only one, unauth.
    property string variant: "unauth"
    property string secondaryLabel
    property var secondaryAction
    property bool rightToLeft: Zds.rightToLeft
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    signal localeSelected(string tag)

    readonly property var measures: ZelvanePublicPageRules.bar()
    readonly property double textScale: ZelvanePublicPageRules.barScale(Zds.textScale)
    readonly property double wordmarkScale: ZelvanePublicPageRules.wordmarkScale(Zds.textScale)
    readonly property var menu: ZelvanePublicPageRules.localeMenu(locale)
    readonly property bool showsSecondary: ZelvanePublicPageRules.showsSecondary(secondaryLabel, secondaryAction)
    readonly property var labelStyle: Zds.theme.style("label")

    implicitWidth: 360
    implicitHeight: measures.topBarTopGap + row.height

    Row {
        id: row
        y: root.measures.topBarTopGap
        width: root.width
        height: Math.max(root.measures.topBarMinHeight, localeButton.height, secondary.visible ? secondary.height : 0)
        // The logo tile: the brand mark at its start.
        Item {
            objectName: "zelvane-logo-tile"
            width: root.measures.logoTileSide
            height: root.measures.logoTileSide
            anchors.verticalCenter: parent.verticalCenter
            ZdsBrandMark {
                objectName: "zelvane-logo-mark"
                size: root.measures.logoMarkSide
                x: root.rightToLeft ? parent.width - width : 0
                anchors.verticalCenter: parent.verticalCenter
                decorative: true
            }
        }

        // The wordmark: whatever width the other parts leave.
        Text {
            id: wordmark
            objectName: "zelvane-wordmark"
            readonly property var nameStyle: Zds.theme.style("wordmark")
            width: Math.max(0, row.width - root.measures.logoTileSide - root.measures.wordmarkGap - localeButton.width
                                 - (secondary.visible ? root.measures.secondaryGap + secondary.width : 0))
            anchors.verticalCenter: parent.verticalCenter
            text: "Zelvane <font color=\"" + ZelvanePublicPageRules.accent() + "\">AI</font>"
            textFormat: Text.StyledText
            font: ZdsComponents.resized(nameStyle.font, nameStyle.font.pixelSize * root.wordmarkScale)
            color: nameStyle.color
            wrapMode: Text.NoWrap
            maximumLineCount: 1
            elide: root.rightToLeft ? Text.ElideLeft : Text.ElideRight
            horizontalAlignment: Text.AlignLeft
            Accessible.role: Accessible.StaticText
            Accessible.name: "Zelvane AI"
        }

        Item { width: root.measures.wordmarkGap; height: 1 }

        // The language menu's button: the current language's code and a chevron.
        Rectangle {
            id: localeButton
            objectName: "zelvane-topbar-locale-button"
            width: localeRow.width + 24
            height: Math.max(root.measures.controlMinHeight, localeRow.height + 12)
            anchors.verticalCenter: parent.verticalCenter
            radius: 12
            color: "#FFFFFFFF"
            border.color: "#1F0E0D0B"
            border.width: 1
            Accessible.role: Accessible.Button
            Accessible.name: root.menu.title
            Accessible.onPressAction: localeMenu.open()
            ToolTip.text: root.menu.title
            ToolTip.visible: localeArea.containsMouse
            ToolTip.delay: 500
            // A stop of the Tab chain: Space or Enter opens the menu.
            activeFocusOnTab: true
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    localeMenu.open();
                    event.accepted = true;
                }
            }

            Rectangle {
                objectName: "zelvane-topbar-locale-focus"
                visible: localeButton.activeFocus && !localeMenu.visible
                anchors.fill: parent
                anchors.margins: -4
                radius: localeButton.radius + 4
                color: "transparent"
                border.width: 2
                border.color: "#FF0E0D0B"
            }

            Row {
                id: localeRow
                anchors.centerIn: parent
                spacing: 4
                Text {
                    objectName: "zelvane-topbar-locale-code"
                    text: root.menu.buttonCode
                    font: ZdsComponents.resized(root.labelStyle.font, root.labelStyle.font.pixelSize * root.textScale)
                    color: "#FF0E0D0B"
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.ignored: true
                }
                ZdsIcon {
                    glyph: "chevronDown"
                    size: 16 * root.textScale
                    color: "#FF0E0D0B"
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            MouseArea {
                id: localeArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: localeMenu.open()
            }

            Menu {
                id: localeMenu
                objectName: "zelvane-topbar-locale-menu"
                y: localeButton.height + 4
                Repeater {
                    model: root.menu.entries
                    MenuItem {
                        objectName: "zelvane-topbar-locale-" + modelData.tag
                        text: modelData.autonym
                        height: root.measures.menuItemHeight
                        checkable: true
                        checked: modelData.selected
                        rightPadding: 40
                        // The menu closes first: the choice may rebuild the
                        // entries, and the menu with them would stay open.
                        onTriggered: {
                            const tag = modelData.tag;
                            localeMenu.close();
                            root.localeSelected(tag);
                        }
                        // The current language carries a check mark at the end.
                        ZdsIcon {
                            objectName: "selectedMark"
                            visible: parent.checked
                            glyph: "check"
                            size: 18
                            color: "#FF0E0D0B"
                            x: parent.mirrored ? 12 : parent.width - width - 12
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
        }

        Item { visible: secondary.visible; width: root.measures.secondaryGap; height: 1 }

        // The compact secondary text button.
        Rectangle {
            id: secondary
            objectName: "zelvane-topbar-secondary-action"
            visible: root.showsSecondary
            width: secondaryText.implicitWidth + 24
            height: Math.max(root.measures.controlMinHeight, secondaryText.implicitHeight + 12)
            anchors.verticalCenter: parent.verticalCenter
            radius: height / 2
            color: secondaryArea.pressed ? "#140E0D0B" : "transparent"
            Accessible.role: Accessible.Button
            Accessible.name: root.secondaryLabel
            Accessible.onPressAction: if (root.showsSecondary) root.secondaryAction()
            Text {
                id: secondaryText
                anchors.centerIn: parent
                text: root.secondaryLabel
                font: ZdsComponents.resized(root.labelStyle.font, root.labelStyle.font.pixelSize * root.textScale)
                color: "#FF0E0D0B"
                textFormat: Text.PlainText
                Accessible.ignored: true
            }
            MouseArea {
                id: secondaryArea
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: if (root.showsSecondary) root.secondaryAction()
            }
        }
    }
}
