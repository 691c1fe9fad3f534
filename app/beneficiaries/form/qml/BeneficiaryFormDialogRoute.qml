// The beneficiary form as a dialog (windows 900 px wide and more): a white
// card 24 px inside the window on every side, at most 640 wide and 92 % of
// the window's height, holding BeneficiaryFormContent. Escape closes it
// without a result.
import QtQuick
import QtQuick.Controls
import Zelvane

Rectangle {
    id: root

    property QtObject controller
    property QtObject route
    readonly property double inset: 24
    // The window's overlay, which the navigator's popups cover.
    readonly property Item overlay: Overlay.overlay
    readonly property double windowWidth: overlay ? overlay.width : 0
    readonly property double windowHeight: overlay ? overlay.height : 0

    objectName: "beneficiary-form-dialog"
    implicitWidth: Math.max(0, Math.min(640, windowWidth - 2 * inset))
    implicitHeight: Math.max(0, Math.min(formContent.implicitHeight, windowHeight * 0.92, windowHeight - 2 * inset))
    color: "#FFFFFFFF"
    radius: 20
    focus: true
    Keys.onEscapePressed: if (root.controller) root.controller.dismiss()

    BeneficiaryFormContent {
        id: formContent
        anchors.fill: parent
        controller: root.controller
    }
}
