// The dialog: white, radius 20, no elevation, title in the title style,
// content in the body style in the secondary ink, over the scrim.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.Dialog {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSettings: zdsTheme.components.dialog

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding,
                            implicitHeaderWidth, implicitFooterWidth)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding
                             + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                             + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))
    padding: 24
    topPadding: 16
    font: zdsTheme.data.style(zdsSettings.contentStyle).font
    palette.windowText: zdsSettings.contentColor

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0.0; to: 1.0; duration: control.Zds.duration(150) }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1.0; to: 0.0; duration: control.Zds.duration(75) }
    }

    background: Rectangle {
        objectName: "dialogBox"
        color: control.zdsSettings.background
        radius: control.zdsSettings.radius
    }

    header: Text {
        visible: control.title !== ""
        text: control.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        font: control.zdsTheme.data.style(control.zdsSettings.titleStyle).font
        color: control.zdsTheme.data.style(control.zdsSettings.titleStyle).color
    }

    footer: DialogButtonBox {
        visible: count > 0
    }

    T.Overlay.modal: Rectangle {
        objectName: "scrim"
        color: control.zdsSettings.barrier
    }
    T.Overlay.modeless: Rectangle {
        color: "transparent"
    }
}
