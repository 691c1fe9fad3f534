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

    BeneficiaryFormContent {
        id: formContent
        anchors.fill: parent
        controller: root.controller
    }
    ZdsIconButton {
        objectName: "dialog-close"
        readonly property bool rightToLeft: root.controller ? root.controller.rightToLeft : false
        visible: closeGuard.active
        glyph: "close"
        tooltip: closeGuard.texts.close || ""
        anchors.top: parent.top
        anchors.topMargin: 8
        anchors.right: rightToLeft ? undefined : parent.right
        anchors.left: rightToLeft ? parent.left : undefined
        anchors.rightMargin: 8
        anchors.leftMargin: 8
        onActivated: closeGuard.request()
    }
    ZdsCloseGuard {
        id: closeGuard
        active: root.controller ? !root.controller.busy : false
        typedInput: root.controller ? root.controller.typedInput : false
        texts: root.controller ? root.controller.closeTexts : ({})
        rightToLeft: root.controller ? root.controller.rightToLeft : false
        onClosing: if (root.controller) root.controller.dismiss()
    }
}
