// One row of a list: leading view, title and subtitle, trailing view and, on
// the touch ramp, a chevron. With `tappable` it is a button on a tap target
// whose focus ring runs 1 px inside its edge.
import QtQuick
import Zelvane

Item {
    id: root
    property string title
    property string subtitle
    property Component leading: null
    property Component trailing: null
    property bool tappable: false
    property bool chevron: false
    property int subtitleMaxLines: 2
    property bool rightToLeft: false
    signal activated()
    signal hoverChanged(bool hovered)

    // The geometry of the enclosing list: the bleed is 0 outside a list.
    readonly property var list: parent && parent.listGeometry !== undefined ? parent.listGeometry : null
    readonly property double bleed: list ? list.bleed : 0
    readonly property bool divided: list !== null && !Positioner.isFirstItem
    readonly property var geometry: ZdsComponents.row(Zds.theme, subtitle !== "", Zds.textScale)
    readonly property bool hero: Zds.hero
    readonly property bool touchRamp: Zds.ramp === 0

    width: parent ? parent.width : implicitWidth
    implicitHeight: (divided ? 1 : 0) + Math.max(geometry.minHeight, body.implicitHeight + 2 * geometry.verticalInset)
    Accessible.role: tappable ? Accessible.Button : Accessible.Grouping
    Accessible.name: subtitle !== "" ? title + ", " + subtitle : title
    Accessible.onPressAction: if (tappable) activated()

    ZdsHairline {
        visible: root.divided
        width: root.width
        indent: root.list ? root.list.dividerStart : 0
        endIndent: root.list ? root.list.dividerEnd : 0
        rightToLeft: root.rightToLeft
    }

    ZdsTapTarget {
        id: tap
        objectName: "tapTarget"
        y: root.divided ? 1 : 0
        width: root.width
        height: root.height - y
        tappable: root.tappable
        radius: root.geometry.radius
        circle: false
        focusRingOffset: -2
        onTapped: root.activated()
        onHoverChanged: function(hovered) { root.hoverChanged(hovered) }

        Row {
            id: body
            objectName: "rowBody"
            x: root.bleed
            width: parent.width - 2 * root.bleed
            anchors.verticalCenter: parent.verticalCenter
            layoutDirection: root.rightToLeft ? Qt.RightToLeft : Qt.LeftToRight
            spacing: 0
            Loader {
                id: leadingView
                sourceComponent: root.leading
                anchors.verticalCenter: parent.verticalCenter
            }
            Item { width: root.leading ? 12 : 0; height: 1 }
            Column {
                id: texts
                objectName: "rowTexts"
                width: body.width - leadingView.width - (root.leading ? 12 : 0) - trailingView.width
                       - (root.trailing ? 12 : 0) - chevronBox.width
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                ZdsText {
                    width: parent.width
                    text: root.title
                    textStyle: Zds.theme.style("bodyStrong")
                    color: root.hero ? "white" : textStyle.color
                    horizontalAlignment: root.rightToLeft ? Text.AlignRight : Text.AlignLeft
                }
                ZdsText {
                    objectName: "rowSubtitle"
                    visible: root.subtitle !== ""
                    width: parent.width
                    text: root.subtitle
                    textStyle: Zds.theme.style("secondary")
                    color: root.hero ? "#FFC9C0B0" : textStyle.color
                    maximumLineCount: root.geometry.subtitleUnlimited ? 100000 : root.subtitleMaxLines
                    elide: root.geometry.subtitleUnlimited ? Text.ElideNone : Text.ElideRight
                    horizontalAlignment: root.rightToLeft ? Text.AlignRight : Text.AlignLeft
                }
            }
            Item { width: root.trailing ? 12 : 0; height: 1 }
            Loader {
                id: trailingView
                sourceComponent: root.trailing
                anchors.verticalCenter: parent.verticalCenter
            }
            Item {
                id: chevronBox
                visible: root.chevron && root.touchRamp
                width: visible ? 20 : 0
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                ZdsIcon {
                    x: root.rightToLeft ? 0 : 4
                    glyph: "chevronRight"
                    size: 16
                    rightToLeft: root.rightToLeft
                    color: root.hero ? "#FFC9C0B0" : "#FF65615A"
                }
            }
        }
    }
}
