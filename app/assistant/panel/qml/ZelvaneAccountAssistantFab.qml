// The assistant's floating button: a column at the trailing edge holding,
// while open, the panel and a 12-point gap above the extended button (spark
// glyph and the label of the current language). Pressing the button opens
// or closes the panel. Binds to ZelvaneAccountAssistantFab (`controller`).
import QtQuick
import Zelvane

Item {
    id: root

    property QtObject controller
    readonly property bool open: controller ? controller.open : false
    // The window's room for the panel above the button.
    property double availableWidth: (Window.width > 0 ? Window.width : 480) - 32
    // The button's height: the column's at rest, which the pages stay clear of.
    readonly property double restingHeight: button.height

    objectName: "global-account-assistant"
    implicitWidth: Math.max(button.width, open ? panel.width : 0)
    implicitHeight: button.height + (open ? panel.height + 12 : 0)
    width: implicitWidth
    height: implicitHeight
    LayoutMirroring.enabled: controller ? controller.rightToLeft : false
    LayoutMirroring.childrenInherit: true

    AccountAssistantPanel {
        id: panel
        anchors.right: parent.right
        y: 0
        width: Math.min(400, root.availableWidth)
        height: implicitHeight
        maxHeight: (root.Window.height > 0 ? root.Window.height : 800) * 0.7
        visible: root.open
        model: root.controller ? root.controller.panel : null
        fab: root.controller
    }

    ZdsButton {
        id: button
        objectName: "global-account-assistant-fab"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        label: root.controller ? root.controller.label : ""
        leading: "spark"
        variant: 0
        rightToLeft: root.controller ? root.controller.rightToLeft : false
        onActivated: if (root.controller) root.controller.toggle()
    }
}
