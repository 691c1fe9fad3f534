// The bottom sheet (a control the toolkit lacks): a white sheet from the
// bottom edge with top corners of radius 28 and square bottom corners, a
// 36 × 4 drag handle, over the ink barrier at 40 %. The owner closes it by
// its close control (top trailing corner), Escape, the handle dragged down
// past a third of the sheet or a tap outside, all through a ZdsCloseGuard:
// never while `closable` is false, asking first when `typedInput` is set.
// The toolkit's own close policy stays off. `closeTexts` holds the texts the
// guard shows. The wheel over a modal sheet scrolls its content.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.Drawer {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSettings: zdsTheme.components.bottomSheet
    property bool closable: true
    property bool typedInput: false
    property var closeTexts: ({})
    property bool rightToLeft: false

    // What every way of closing calls.
    function requestClose() {
        closeGuard.request()
    }

    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)
    topPadding: zdsSettings.showDragHandle ? 48 : 16
    leftPadding: 24
    rightPadding: 24
    bottomPadding: 24
    font: zdsTheme.data.style("body").font
    palette.windowText: "#FF0E0D0B"
    closePolicy: T.Popup.NoAutoClose

    enter: Transition {
        NumberAnimation { property: "position"; to: 1.0; duration: control.Zds.duration(250); easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "position"; to: 0.0; duration: control.Zds.duration(200); easing.type: Easing.InCubic }
    }

    background: Item {
        objectName: "sheet"
        Rectangle {
            anchors.fill: parent
            radius: control.zdsSettings.topRadius
            color: control.modal ? control.zdsSettings.modalBackground : control.zdsSettings.background
        }
        // Squares the bottom corners.
        Rectangle {
            width: parent.width
            height: Math.min(parent.height, control.zdsSettings.topRadius)
            anchors.bottom: parent.bottom
            color: control.modal ? control.zdsSettings.modalBackground : control.zdsSettings.background
        }
        Rectangle {
            objectName: "dragHandle"
            visible: control.zdsSettings.showDragHandle
            width: control.zdsSettings.dragHandleWidth
            height: control.zdsSettings.dragHandleHeight
            radius: height / 2
            anchors.horizontalCenter: parent.horizontalCenter
            y: 22
            color: control.zdsSettings.dragHandleColor
        }
        // The strip above the content, over the sheet (the background lies
        // under the popup's own items): the handle's drag area and the close
        // control.
        Item {
            parent: control.contentItem ? control.contentItem.parent : null
            z: 2
            width: parent ? parent.width : 0
            height: control.topPadding

            // Dragging it down moves the sheet with the pointer; let go past
            // a third of the sheet's height, it closes, else it springs back.
            MouseArea {
                objectName: "sheetHandleArea"
                width: parent.width
                height: control.topPadding
                enabled: control.closable && !closeGuard.asking
                cursorShape: Qt.OpenHandCursor
                property double startY: 0

                onPressed: mouse => startY = mapToItem(null, mouse.x, mouse.y).y
                onPositionChanged: mouse => {
                    const down = mapToItem(null, mouse.x, mouse.y).y - startY
                    control.position = Math.max(0, Math.min(1, 1 - down / Math.max(1, control.height)))
                }
                onReleased: {
                    const closing = control.position < 2 / 3
                    control.position = 1
                    if (closing)
                        control.requestClose()
                }
                onCanceled: control.position = 1
            }
            ZdsIconButton {
                objectName: "sheet-close"
                visible: control.closable
                glyph: "close"
                tooltip: control.closeTexts.close || ""
                anchors.top: parent.top
                anchors.topMargin: 4
                anchors.right: control.rightToLeft ? undefined : parent.right
                anchors.left: control.rightToLeft ? parent.left : undefined
                anchors.rightMargin: 8
                anchors.leftMargin: 8
                onActivated: control.requestClose()
            }
        }
        // A tap outside a modal sheet, and the wheel over it for its content.
        ZdsSheetInput {
            anchors.fill: parent
            enabled: control.modal && control.opened
            wheelTarget: control.contentItem
            onPressedOutside: control.requestClose()
        }
        ZdsCloseGuard {
            id: closeGuard
            active: control.closable && control.opened
            typedInput: control.typedInput
            texts: control.closeTexts
            rightToLeft: control.rightToLeft
            onClosing: control.close()
        }
    }

    T.Overlay.modal: Rectangle {
        objectName: "barrier"
        color: control.zdsSettings.barrier
    }
    T.Overlay.modeless: Rectangle {
        color: "transparent"
    }
}
