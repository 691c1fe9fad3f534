// A tone-coloured label with a 6 px dot; one accessibility node.
import QtQuick
import Zelvane

Rectangle {
    id: root
    property string label
    property int tone: 0
    property bool plain: false
    property bool rightToLeft: Zds.rightToLeft
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    readonly property var colors: ZdsComponents.pill(tone, Zds.hero, plain, Zds.theme)
    implicitWidth: row.implicitWidth + colors.startInset + colors.endInset
    implicitHeight: Math.max(colors.minHeight, row.implicitHeight + 6)
    width: implicitWidth
    height: implicitHeight
    radius: colors.background.a > 0 ? Math.min(999, height / 2) : 0
    color: colors.background
    Accessible.role: Accessible.StaticText
    Accessible.name: label

    Row {
        id: row
        x: root.rightToLeft ? root.colors.endInset : root.colors.startInset
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Rectangle {
            width: 6
            height: 6
            radius: 3
            color: root.colors.dot
            anchors.verticalCenter: parent.verticalCenter
        }
        ZdsText {
            text: root.label
            textStyle: Zds.theme.style("pill")
            color: root.colors.text
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
