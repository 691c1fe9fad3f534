// The stadium text button: hit area (when the body is below the minimum
// target), press scale, tap target, the face and its content. Disabled when
// `enabled` is false (no action). At most `maxWidth` wide: a longer label
// wraps onto further lines at word breaks instead of leaving the place.
import QtQuick
import Zelvane

Item {
    id: root
    property string label
    property int variant: 0
    property int size: 1
    property string leading
    property string trailing
    property bool expand: false
    property bool autofocus: false
    property bool rightToLeft: Zds.rightToLeft
    property double maxWidth: Infinity
    signal activated()

    readonly property var buttonLayout: ZdsComponents.button(variant, size, Zds.theme, Zds.hero, enabled)
    readonly property var labelStyle: Zds.theme ? Zds.theme.style(buttonLayout.labelStyle) : null
    readonly property int colourMs: Zds.duration(100)

    implicitWidth: hit.implicitWidth
    implicitHeight: hit.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (enabled) activated()

    ZdsHitArea {
        id: hit
        objectName: "hitArea"
        width: root.expand ? root.width : implicitWidth
        height: implicitHeight
        minWidth: root.expand ? root.width : 0
        minHeight: root.buttonLayout.hitMinHeight
        tappable: root.enabled
        onTapped: root.activated()

        ZdsPressable {
            id: pressable
            objectName: "pressable"
            width: face.width
            height: face.height
            pressedScale: 0.97
            scales: root.enabled

            ZdsTapTarget {
                id: tap
                objectName: "tapTarget"
                width: face.width
                height: face.height
                tappable: root.enabled
                radius: root.buttonLayout.height
                circle: false
                focusRingOffset: 2
                autofocus: root.autofocus
                onTapped: root.activated()

                ZdsButtonFace {
                    id: face
                    objectName: "face"
                    width: root.expand ? root.width
                                       : Math.max(content.implicitWidth + 2 * root.buttonLayout.horizontalInset, root.buttonLayout.height)
                    height: Math.max(content.implicitHeight + 2 * root.buttonLayout.verticalInset, root.buttonLayout.height)
                    fill: root.buttonLayout.background
                    gradient: root.buttonLayout.gradient
                    Behavior on fill { ColorAnimation { duration: root.colourMs } }

                    // The icons and the label in the button's direction; the
                    // button itself stands where its place's direction puts it.
                    Row {
                        id: content
                        anchors.centerIn: parent
                        LayoutMirroring.enabled: root.rightToLeft
                        LayoutMirroring.childrenInherit: true
                        ZdsIcon {
                            visible: root.leading !== ""
                            glyph: root.leading
                            size: root.buttonLayout.glyphSize
                            color: text.color
                            rightToLeft: root.rightToLeft
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Item { width: root.leading !== "" ? 8 : 0; height: 1 }
                        Text {
                            id: text
                            objectName: "label"
                            // The room the face leaves beside its glyphs.
                            readonly property double room: root.maxWidth - 2 * root.buttonLayout.horizontalInset
                                                           - (root.leading !== "" ? root.buttonLayout.glyphSize + 8 : 0)
                                                           - (root.trailing !== "" ? root.buttonLayout.glyphSize + 6 : 0)
                            width: Math.min(implicitWidth, Math.max(0, room))
                            wrapMode: Text.WordWrap
                            text: root.label
                            font: ZdsComponents.underlined(root.labelStyle ? root.labelStyle.font : Qt.font({}),
                                                           root.buttonLayout.underlineOnHover && tap.hovered)
                            color: root.buttonLayout.foreground
                            horizontalAlignment: Text.AlignHCenter
                            textFormat: Text.PlainText
                            anchors.verticalCenter: parent.verticalCenter
                            Behavior on color { ColorAnimation { duration: root.colourMs } }
                        }
                        Item { width: root.trailing !== "" ? 6 : 0; height: 1 }
                        ZdsIcon {
                            visible: root.trailing !== ""
                            glyph: root.trailing
                            size: root.buttonLayout.glyphSize
                            color: text.color
                            rightToLeft: root.rightToLeft
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
                // The gloss of an enabled gold button lies over its content.
                ZdsButtonFace {
                    visible: root.buttonLayout.gloss
                    width: face.width
                    height: face.height
                    gloss: true
                }
            }
        }
    }
}
