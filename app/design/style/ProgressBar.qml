// The linear progress indicator: a 2 px dark bar on the fill track, growing
// from the start edge (the right one when the layout is mirrored); the
// indeterminate bar runs unless motion is reduced.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.ProgressBar {
    id: control

    readonly property var zdsSettings: ZdsStyle.theme.components.progressIndicator

    implicitWidth: 200
    implicitHeight: zdsSettings.linearMinHeight

    contentItem: Item {
        clip: true
        Rectangle {
            objectName: "bar"
            visible: !control.indeterminate
            // visualPosition is already mirrored (1 - position), which only
            // suits a handle's place; the bar's length is the position itself.
            width: control.position * parent.width
            x: control.mirrored ? parent.width - width : 0
            height: parent.height
            color: control.zdsSettings.color
        }
        Rectangle {
            id: runner
            visible: control.indeterminate
            width: parent.width * 0.4
            height: parent.height
            color: control.zdsSettings.color
            NumberAnimation on x {
                running: control.indeterminate && control.visible && !control.Zds.reduced
                loops: Animation.Infinite
                from: -runner.width
                to: runner.parent.width
                duration: 1800
            }
        }
    }

    background: Rectangle {
        objectName: "track"
        implicitWidth: 200
        implicitHeight: control.zdsSettings.linearMinHeight
        color: control.zdsSettings.linearTrack
    }
}
