// A section title with an optional action (a trailing view, else a small
// ghost button with an arrow), 8 px above what follows.
import QtQuick
import Zelvane

Item {
    id: root
    property string title
    property string actionLabel
    property Component trailing: null
    property bool rightToLeft: false
    signal action()
    readonly property bool hasAction: trailing !== null || actionLabel !== ""
    implicitHeight: Math.max(heading.implicitHeight, actionView.height) + 8
    width: parent ? parent.width : implicitWidth

    ZdsText {
        id: heading
        width: root.width - (root.hasAction ? actionView.width + 12 : 0)
        x: root.rightToLeft ? root.width - width : 0
        anchors.verticalCenter: actionView.height > 0 ? actionView.verticalCenter : undefined
        text: root.title
        textStyle: Zds.theme.style("sectionTitle")
        fit: true
        horizontalAlignment: root.rightToLeft ? Text.AlignRight : Text.AlignLeft
        Accessible.role: Accessible.Heading
        Accessible.name: root.title
    }
    Loader {
        id: actionView
        x: root.rightToLeft ? 0 : root.width - width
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
