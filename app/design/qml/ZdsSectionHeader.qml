// A section title with an optional action (a trailing view, else a small
// ghost button with an arrow), 8 px above what follows.
import QtQuick
import Zelvane

Item {
    id: root
    property string title
    property string actionLabel
    property Component trailing: null
    property bool rightToLeft: Zds.rightToLeft
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    signal action()
    readonly property bool hasAction: trailing !== null || actionLabel !== ""
    // Title and action share a line when both fit, else the action drops below.
    readonly property bool wraps: hasAction && ZdsComponents.wraps(width, heading.implicitWidth, actionView.width, 12)
    implicitHeight: (wraps ? heading.height + actionView.height : Math.max(heading.height, actionView.height)) + 8
    width: parent ? parent.width : implicitWidth

    ZdsText {
        id: heading
        width: root.hasAction && !root.wraps ? root.width - actionView.width - 12 : root.width
        x: root.rightToLeft ? root.width - width : 0
        y: root.wraps ? 0 : (Math.max(height, actionView.height) - height) / 2
        text: root.title
        textStyle: Zds.theme.style("sectionTitle")
        fit: true
        horizontalAlignment: Text.AlignLeft
        Accessible.role: Accessible.Heading
        Accessible.name: root.title
    }
    Loader {
        id: actionView
        x: root.wraps ? (root.rightToLeft ? root.width - width : 0) : (root.rightToLeft ? 0 : root.width - width)
        y: root.wraps ? heading.height : (Math.max(heading.height, height) - height) / 2
        sourceComponent: root.trailing !== null ? root.trailing : (root.actionLabel !== "" ? button : null)
    }
    Component {
        id: button
        ZdsButton {
            label: root.actionLabel
            variant: 4
            size: 0
            trailing: "arrowRight"
            rightToLeft: root.rightToLeft
            onActivated: root.action()
        }
    }
}
