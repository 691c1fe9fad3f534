// The popup menu: white, the density's radius, elevation 6 with a dark shadow
// at 25 %, items in the body style.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.Menu {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSettings: zdsTheme.components.popupMenu

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)
    margins: 0
    verticalPadding: 8
    font: zdsTheme.data.style(zdsSettings.textStyle).font

    delegate: MenuItem {}

    contentItem: ListView {
        implicitHeight: contentHeight
        model: control.contentModel
        interactive: Window.window ? contentHeight + control.topPadding + control.bottomPadding > Window.window.height : false
        clip: true
        currentIndex: control.currentIndex
        ScrollIndicator.vertical: ScrollIndicator {}
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0.0; to: 1.0; duration: control.Zds.duration(120) }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1.0; to: 0.0; duration: control.Zds.duration(75) }
    }

    background: Rectangle {
        objectName: "menuBox"
        implicitWidth: 200
        implicitHeight: 40
        radius: control.zdsSettings.radius
        color: control.zdsSettings.background
        Shadow {
            z: -1
            radius: parent.radius
            elevation: control.zdsSettings.elevation
            color: control.zdsSettings.shadow
        }
    }
}
