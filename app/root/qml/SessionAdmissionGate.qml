// The gate between the window and the app: the full-window loading view
// (a centred progress indicator) alone until the session bootstrap has
// started; then the app, which while blocked takes no pointer input or
// focus, is hidden from accessibility and lies under the same loading view.
import QtQuick
import ZdsStyle
import Zelvane

Item {
    id: root

    required property var gate
    default property alias content: app.data

    readonly property bool showsApp: !gate.showsOnlyLoading
    readonly property bool appBlocked: gate.showsOnlyLoading || gate.blocksApp

    Rectangle {
        anchors.fill: parent
        color: Zds.theme.colors.canvas
    }

    Item {
        id: app
        objectName: "sessionAdmissionApp"
        anchors.fill: parent
        visible: root.showsApp
        enabled: root.showsApp && !root.appBlocked
        Accessible.ignored: root.appBlocked
    }

    Item {
        objectName: "session-admission-loading"
        anchors.fill: parent
        visible: root.appBlocked

        // Swallows every pointer event meant for the app below.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true
            onWheel: wheel => wheel.accepted = true
        }
        BusyIndicator {
            objectName: "sessionAdmissionProgress"
            anchors.centerIn: parent
            running: parent.visible
            width: 40
            height: 40
        }
    }
}
