// The notice shown while the vault is being restored on a newly paired
// device: a page without app bar, inside the safe area, with a centred
// column (24 px side padding, at most 420 wide) of a 28 px spinner, the title
// (a header for accessibility) 20 px below it and the body 8 px below that.
// It has no controls. Binds to DevicePairingRestoreProgress (C++).
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Rectangle {
    id: root

    property QtObject controller
    // The window's safe-area insets (none on the desktop).
    property var safeInsets: ({ "left": 0, "top": 0, "right": 0, "bottom": 0 })

    objectName: "device-pairing-restore-progress"
    color: Zds.theme.colors.canvas
    LayoutMirroring.enabled: controller ? controller.rightToLeft : false
    LayoutMirroring.childrenInherit: true

    Item {
        id: safeArea

        anchors.fill: parent
        anchors.leftMargin: root.safeInsets.left
        anchors.topMargin: root.safeInsets.top
        anchors.rightMargin: root.safeInsets.right
        anchors.bottomMargin: root.safeInsets.bottom

        Column {
            id: content

            objectName: "devicePairingRestoreContent"
            anchors.centerIn: parent
            width: Math.min(420, Math.max(0, safeArea.width - 2 * 24))
            spacing: 0

            BusyIndicator {
                objectName: "devicePairingRestoreSpinner"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 28
                height: 28
                running: root.visible
            }
            Item { width: 1; height: 20 }
            ZdsText {
                objectName: "devicePairingRestoreTitle"
                width: content.width
                text: root.controller ? root.controller.title : ""
                textStyle: Zds.theme.style("title")
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { width: 1; height: 8 }
            ZdsText {
                objectName: "devicePairingRestoreBody"
                width: content.width
                text: root.controller ? root.controller.body : ""
                textStyle: Zds.theme.style("body")
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
