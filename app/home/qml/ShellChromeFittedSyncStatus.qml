// The top bar's sync status: a tone dot and the sync label. Every word of the
// label is measured in the dot's text style; when the widest word and the dot
// do not fit the width, the whole status is shrunk onto one line, aligned to
// the start, so no word is ever broken. Otherwise it shows at its own size,
// wrapping between words.
import QtQuick
import Zelvane

Item {
    id: root
    property ShellChromeModel model
    readonly property string label: model ? model.syncLabel : ""
    readonly property bool complete: model ? model.syncComplete : false
    property bool rightToLeft: Zds.rightToLeft
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    readonly property double widestWord: {
        var widest = 0;
        var words = root.label.split(/\s+/);
        for (var i = 0; i < words.length; ++i)
            widest = Math.max(widest, metrics.advanceWidth(words[i]));
        return widest;
    }
    readonly property double naturalWidth: 18 + labelText.implicitWidth
    readonly property double fitScale: model ? model.fittedSyncScale(widestWord, naturalWidth, width) : 1
    readonly property bool scaledDown: fitScale < 1

    implicitHeight: status.height * fitScale

    FontMetrics {
        id: metrics
        font: labelText.font
    }

    Row {
        id: status
        objectName: "fittedSyncStatus"
        spacing: 6
        scale: root.fitScale
        transformOrigin: root.rightToLeft ? Item.Right : Item.Left
        x: root.rightToLeft ? root.width - width : 0
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            objectName: "fittedSyncDot"
            width: 12
            height: 12
            anchors.verticalCenter: parent.verticalCenter
            color: "transparent"
            Rectangle {
                width: 8
                height: 8
                radius: 4
                anchors.centerIn: parent
                color: Zds.theme.tone(root.complete ? 2 : 3).foreground
            }
        }
        ZdsText {
            id: labelText
            objectName: "fittedSyncLabel"
            text: root.label
            textStyle: Zds.theme.style("caption")
            color: "#FF4B4740"
            width: root.scaledDown ? implicitWidth : Math.min(implicitWidth, Math.max(0, root.width - 18))
            wrapMode: root.scaledDown ? Text.NoWrap : Text.WordWrap
            horizontalAlignment: Text.AlignLeft
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.StatusBar
            Accessible.name: root.label
        }
    }
}
