// One slot of the dock: the glyph over its label, one button with its
// selected state and spoken label, the label as its tooltip. The glyph's
// colour fades over 160 ms, the label's changes at once.
import QtQuick
import QtQuick.Controls
import Zelvane

Item {
    id: item
    property ZdsDestination destination
    property bool selected: false
    property double labelSize: 11
    property int lines: 1
    property bool rightToLeft: false
    signal activated()

    readonly property color tint: selected ? "#FF0E0D0B" : "#FF65615A"

    objectName: destination && destination.semanticsIdentifier !== "" ? destination.semanticsIdentifier : ""
    Accessible.role: Accessible.Button
    Accessible.name: destination ? destination.semanticsLabel : ""
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.onPressAction: activated()

    ZdsTapTarget {
        id: tap
        objectName: "dockTap"
        anchors.fill: parent
        tappable: true
        radius: 24
        focusRingOffset: -3
        onTapped: item.activated()

        Column {
            x: 3
            y: 10
            width: parent.width - 6
            spacing: 4
            Item {
                width: parent.width
                height: 24
                ZdsIcon {
                    objectName: "dockGlyph"
                    anchors.centerIn: parent
                    glyph: item.destination ? item.destination.glyph : ""
                    size: 24
                    color: item.tint
                    rightToLeft: item.rightToLeft
                    Behavior on color {
                        ColorAnimation {
                            duration: Zds.duration(160)
                            easing.type: Easing.Linear
                        }
                    }
                }
            }
            Text {
                objectName: "dockLabel"
                width: parent.width
                text: item.destination ? item.destination.label : ""
                font: ZdsShellRules.labelFont(Zds.theme, "dockLabel", item.labelSize, item.selected ? 600 : 500,
                                              Zds.textScale)
                color: item.tint
                lineHeightMode: Text.FixedHeight
                lineHeight: ZdsShellRules.labelLineHeight(Zds.theme, "dockLabel", item.labelSize, Zds.textScale)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: item.lines
                textFormat: Text.PlainText
                Accessible.ignored: true
            }
        }
    }
    ToolTip.visible: tap.hovered && item.destination !== null
    ToolTip.text: item.destination ? item.destination.label : ""
}
