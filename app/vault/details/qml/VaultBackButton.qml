// A text button with a backward arrow before its label (the glyph set's
// forward arrow turned half round, so it points back in either direction).
import QtQuick
import Zelvane

Item {
    id: button

    property string label
    property bool rightToLeft: Zds.rightToLeft
    signal activated()

    implicitWidth: content.implicitWidth + 24
    implicitHeight: 44
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (enabled) activated()

    ZdsTapTarget {
        anchors.fill: parent
        tappable: button.enabled
        radius: height / 2
        circle: false
        focusRingOffset: 2
        onTapped: button.activated()
    }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6
        LayoutMirroring.enabled: button.rightToLeft
        ZdsIcon {
            glyph: "arrowRight"
            rightToLeft: button.rightToLeft
            rotation: 180
            size: 18
            color: "#FF0E0D0B"
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: button.label
            textFormat: Text.PlainText
            font: Zds.theme.style("bodyStrong").font
            color: "#FF0E0D0B"
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
