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
    property bool rightToLeft: Zds.rightToLeft
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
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
            spacing: 0
            Loader {
                id: leadingView
                sourceComponent: root.leading
                anchors.verticalCenter: parent.verticalCenter
            }
            Item { width: root.leading ? 12 : 0; height: 1 }
            // Text block and trailing view: one run spread to both ends, the
            // trailing view on a second line (6 px below) when both do not fit.
            Item {
                id: run
                objectName: "rowRun"
                readonly property double available: body.width - leadingView.width - (root.leading ? 12 : 0) - chevronBox.width
                readonly property double textsWidth: Math.max(titleText.implicitWidth, subtitleText.implicitWidth)
                readonly property bool wraps: root.trailing !== null
                                              && ZdsComponents.wraps(available, textsWidth, trailingView.width, 12)
                width: available
                height: wraps ? texts.height + 6 + trailingView.height : Math.max(texts.height, trailingView.height)
                anchors.verticalCenter: parent.verticalCenter
                Column {
                    id: texts
                    objectName: "rowTexts"
                    width: run.wraps || root.trailing === null ? run.width : run.width - trailingView.width - 12
                    x: root.rightToLeft ? run.width - width : 0
                    y: run.wraps ? 0 : (run.height - height) / 2
                    spacing: 2
                    ZdsText {
                        id: titleText
                        width: parent.width
                        text: root.title
                        textStyle: Zds.theme.style("bodyStrong")
                        color: root.hero ? "white" : textStyle.color
                        horizontalAlignment: Text.AlignLeft
                    }
                    ZdsText {
                        id: subtitleText
                        objectName: "rowSubtitle"
                        visible: root.subtitle !== ""
                        width: parent.width
                        text: root.subtitle
                        textStyle: Zds.theme.style("secondary")
                        color: root.hero ? "#FFC9C0B0" : textStyle.color
                        maximumLineCount: root.geometry.subtitleUnlimited ? 100000 : root.subtitleMaxLines
                        elide: root.geometry.subtitleUnlimited ? Text.ElideNone : Text.ElideRight
                        horizontalAlignment: Text.AlignLeft
                    }
                }
                Loader {
                    id: trailingView
                    objectName: "rowTrailing"
                    sourceComponent: root.trailing
                    x: run.wraps ? (root.rightToLeft ? run.width - width : 0) : (root.rightToLeft ? 0 : run.width - width)
                    y: run.wraps ? texts.height + 6 : (run.height - height) / 2
                }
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
