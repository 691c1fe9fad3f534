// The beneficiary form as a modal bottom sheet (windows narrower than
// 900 px): at most 640 wide, centred, at most 92 % of the window's height,
// holding BeneficiaryFormContent. Its close control, Escape, the handle and
// a tap outside close it without a result, asking first when something was
// typed, never while a save runs (the navigator's popup already dims what
// lies beneath, so the sheet does not dim again).
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Item {
    id: root

    property QtObject controller
    property QtObject route

    objectName: "beneficiary-form-sheet-route"

    BottomSheet {
        id: sheet
        objectName: "beneficiary-form-sheet"
        parent: Overlay.overlay
        dim: false
        modal: true
        interactive: false
        focus: true
        closable: root.controller ? !root.controller.busy : false
        typedInput: root.controller ? root.controller.typedInput : false
        closeTexts: root.controller ? root.controller.closeTexts : ({})
        rightToLeft: root.controller ? root.controller.rightToLeft : false
        width: parent ? Math.min(640, parent.width) : 0
        x: parent ? (parent.width - width) / 2 : 0
        leftPadding: 0
        rightPadding: 0
        bottomPadding: 0
        height: parent ? Math.min(parent.height * 0.92, formContent.implicitHeight + topPadding + bottomPadding) : 0

        contentItem: BeneficiaryFormContent {
            id: formContent
            controller: root.controller
        }
        Component.onCompleted: open()
        onClosed: {
            if (root.controller)
                root.controller.dismiss()
        }
    }
}
