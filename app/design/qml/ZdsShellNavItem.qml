// One destination in the rail (glyph above a short label) or the sidebar
// (glyph beside its label): one button with its selected state and spoken
// label, the label as its tooltip.
import QtQuick
import QtQuick.Controls
import Zelvane

Item {
    id: item
    property ZdsDestination destination
    property bool rail: false
    property double labelSize: 12
    property bool selected: false
    property bool rightToLeft: false
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    signal activated()

    readonly property color tint: selected ? "#FF0E0D0B" : "#FF4B4740"
    readonly property string styleName: rail ? "railLabel" : "navLabel"

    objectName: destination && destination.semanticsIdentifier !== "" ? destination.semanticsIdentifier : ""
    Accessible.role: Accessible.Button
    Accessible.name: destination ? destination.semanticsLabel : ""
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.onPressAction: activated()

    ZdsTapTarget {
        id: tap
        objectName: "navTap"
        anchors.fill: parent
        tappable: true
        radius: 10
        focusRingOffset: -2
        onTapped: item.activated()

        Column {
            visible: item.rail
            x: 6
            y: 8
            width: parent.width - 12
            spacing: 4
            Item {
                width: parent.width
                height: 32
                ZdsIcon {
                    anchors.centerIn: parent
                    glyph: item.destination ? item.destination.glyph : ""
                    size: 20
                    color: item.tint
                    rightToLeft: item.rightToLeft
                }
            }
            Text {
                objectName: "label"
                width: parent.width
                visible: item.rail
                text: item.destination ? item.destination.label : ""
                font: ZdsShellRules.labelFont(Zds.theme, item.styleName, item.labelSize, item.selected ? 600 : 500,
                                              Zds.textScale)
                color: item.tint
                lineHeightMode: Text.FixedHeight
                lineHeight: ZdsShellRules.labelLineHeight(Zds.theme, item.styleName, item.labelSize, Zds.textScale)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                Accessible.ignored: true
            }
        }
        Row {
            visible: !item.rail
            x: 10
            width: parent.width - 20
            height: parent.height
            spacing: 10
            ZdsIcon {
                anchors.verticalCenter: parent.verticalCenter
                glyph: item.destination ? item.destination.glyph : ""
                size: 18
                color: item.tint
                rightToLeft: item.rightToLeft
            }
            Text {
                objectName: "sidebarLabel"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 28
                text: item.destination ? item.destination.label : ""
                font: ZdsShellRules.labelFont(Zds.theme, item.styleName, item.labelSize, item.selected ? 600 : 500,
                                              Zds.textScale)
                color: item.tint
                lineHeightMode: Text.FixedHeight
                lineHeight: ZdsShellRules.labelLineHeight(Zds.theme, item.styleName, item.labelSize, Zds.textScale)
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                Accessible.ignored: true
            }
        }
    }
    // One of a vertical list: the tooltip stands beside it, over no neighbour.
    readonly property bool zdsTooltipBeside: true
    ToolTip.visible: tap.hovered && item.destination !== null
    ToolTip.text: item.destination ? item.destination.label : ""
}
