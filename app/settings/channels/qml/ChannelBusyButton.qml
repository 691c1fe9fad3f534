// A button of the channels page that shows a 16 by 16 spinner in place of
// its glyph while its action runs.
import QtQuick
import QtQuick.Controls
import Zelvane

Row {
    id: root

    property string label
    property string glyph
    property int variant: 0
    property bool busy: false
    property bool rightToLeft: Zds.rightToLeft

    signal activated()

    spacing: 8
    layoutDirection: rightToLeft ? Qt.RightToLeft : Qt.LeftToRight

    BusyIndicator {
        objectName: "busySpinner"
        width: 16
        height: 16
        anchors.verticalCenter: parent.verticalCenter
        visible: root.busy
        running: root.busy
    }
    ZdsButton {
        objectName: "button"
        label: root.label
        leading: root.busy ? "" : root.glyph
        variant: root.variant
        enabled: root.enabled
        rightToLeft: root.rightToLeft
        onActivated: root.activated()
    }
}
