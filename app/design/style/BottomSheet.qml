// The bottom sheet (a control the toolkit lacks): a white sheet from the
// bottom edge with top corners of radius 28 and square bottom corners, a
// 36 × 4 drag handle, over the ink barrier at 40 %.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.Drawer {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSettings: zdsTheme.components.bottomSheet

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
    }

    T.Overlay.modal: Rectangle {
        objectName: "barrier"
        color: control.zdsSettings.barrier
    }
    T.Overlay.modeless: Rectangle {
        color: "transparent"
    }
}
