// The segmented button (a control the toolkit lacks): a stadium row of
// segments inside a 3 px side of the fill colour; the selected segment is a
// dark stadium of its own with a white label. The segments share the track
// equally (each at least as wide as the widest label needs), so a button
// given more than its implicit width fills it. `segments` are the labels;
// `currentIndex` the selected one.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.Control {
    id: control

    property var segments: []
    property int currentIndex: 0
    signal activated(int index)

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property var zdsSettings: zdsTheme.components.segmentedButton
    readonly property real zdsHeight: zdsSettings.minimumHeight

    // The width each segment asks for: the widest label's.
    readonly property real zdsSegmentWidth: {
        var widest = zdsSettings.minimumWidth;
        for (var i = 0; i < row.children.length; ++i) {
            var child = row.children[i];
            if (child.zdsNeededWidth !== undefined)
                widest = Math.max(widest, child.zdsNeededWidth);
        }
        return widest;
    }

    implicitWidth: segments.length * zdsSegmentWidth + Math.max(0, segments.length - 1) * zdsSettings.borderWidth
                   + 2 * zdsSettings.borderWidth
    implicitHeight: Math.max(zdsTheme.data.metrics.minTarget, zdsHeight)
    topInset: (implicitHeight - zdsHeight) / 2
    bottomInset: topInset
    font: zdsTheme.data.style(zdsSettings.textStyle).font
    focusPolicy: Qt.NoFocus

    background: Rectangle {
        objectName: "segmentsBox"
        radius: height / 2
        color: control.zdsSettings.borderColor
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        Row {
            id: row
            objectName: "segmentsRow"
            // Each segment's share of the track inside the side.
            readonly property real share: control.segments.length > 0
                                          ? Math.max(0, (control.width - 2 * control.zdsSettings.borderWidth
                                                         - (control.segments.length - 1) * spacing)
                                                        / control.segments.length)
                                          : 0
            x: control.zdsSettings.borderWidth
            y: control.topInset + control.zdsSettings.borderWidth
            spacing: control.zdsSettings.borderWidth
            Repeater {
                model: control.segments
                delegate: T.AbstractButton {
                    id: segment
                    objectName: "segment" + index
                    required property int index
                    required property var modelData
                    readonly property bool selected: control.currentIndex === index
                    readonly property int zdsStates: (enabled ? 0 : ZdsControlState.Disabled)
                                                     | (selected ? ZdsControlState.Selected : 0)
                                                     | (hovered ? ZdsControlState.Hovered : 0)
                                                     | (visualFocus ? ZdsControlState.Focused : 0)
                                                     | (down ? ZdsControlState.Pressed : 0)
                    readonly property real side: control.zdsHeight - 2 * control.zdsSettings.borderWidth
                    readonly property real zdsNeededWidth: label.implicitWidth + 32 + 22
                    text: modelData
                    enabled: control.enabled
                    focusPolicy: Qt.StrongFocus
                    // Room for the check mark whether or not it shows, so a
                    // change of selection moves nothing.
                    implicitWidth: Math.max(control.zdsSettings.minimumWidth, zdsNeededWidth)
                    implicitHeight: side
                    width: row.share
                    Accessible.role: Accessible.RadioButton
                    Accessible.checkable: true
                    Accessible.checked: selected
                    onClicked: {
                        control.currentIndex = index
                        control.activated(index)
                    }
                    background: Item {
                        // Every segment is a stadium: the selected one shows
                        // as a whole pill on the track, never a half one.
                        Rectangle {
                            objectName: "segmentFill"
                            anchors.fill: parent
                            radius: height / 2
                            color: control.zdsTheme.stateColor("segmentedButton.background", segment.zdsStates)
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: height / 2
                            color: control.zdsTheme.stateColor(segment.selected ? "segmentedButton.overlay.selected"
                                                                                : "segmentedButton.overlay",
                                                               segment.zdsStates & ~ZdsControlState.Selected)
                        }
                        Ripple {
                            anchors.fill: parent
                            pressable: segment
                            leftCornerRadius: height / 2
                            rightCornerRadius: height / 2
                            color: control.zdsTheme.stateColor(segment.selected ? "segmentedButton.overlay.selected"
                                                                                : "segmentedButton.overlay",
                                                               ZdsControlState.Pressed)
                        }
                        FocusRing {
                            visible: segment.visualFocus
                            offset: 0
                            boxRadius: parent.height / 2
                        }
                    }
                    contentItem: Row {
                        spacing: 6
                        Item {
                            width: Math.max(0, (segment.availableWidth - label.implicitWidth - (check.visible ? check.width + 6 : 0)) / 2)
                            height: 1
                        }
                        ZdsIcon {
                            id: check
                            anchors.verticalCenter: parent.verticalCenter
                            visible: segment.selected
                            glyph: "check"
                            size: 16
                            color: control.zdsTheme.stateColor("segmentedButton.foreground", segment.zdsStates)
                        }
                        Text {
                            id: label
                            anchors.verticalCenter: parent.verticalCenter
                            text: segment.text
                            textFormat: Text.PlainText
                            font: control.font
                            color: control.zdsTheme.stateColor("segmentedButton.foreground", segment.zdsStates)
                        }
                    }
                }
            }
        }
    }
}
