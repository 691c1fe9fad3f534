// The navigation list of the rail and the sidebar: every destination, the
// secondary ones after a separator, in a vertically scrolling view with the
// selection fill behind the selected row and the gold filament in front. A
// new selection scrolls its row into view over 240 ms.
import QtQuick
import Zelvane

Flickable {
    id: list
    property var scaffold
    property bool rail: false
    property var column
    readonly property int selectedIndex: scaffold.currentIndex
    readonly property bool rightToLeft: scaffold.rightToLeft
    readonly property bool hasRow: selectedIndex >= 0 && selectedIndex < column.rowTops.length
    readonly property double selectedTop: hasRow ? column.rowTops[selectedIndex] : 0
    readonly property double selectedHeight: hasRow ? column.rowHeights[selectedIndex] : 0
    property int shownIndex: -1

    clip: true
    contentWidth: width
    contentHeight: column.listHeight
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick

    function reveal() {
        if (!list.hasRow)
            return;
        var target = ZdsShellRules.revealTarget(list.selectedTop, list.selectedHeight, list.contentY, list.height,
                                                Math.max(0, list.contentHeight - list.height));
        if (target === null || target === undefined)
            return;
        scroll.stop();
        var duration = Zds.duration(240);
        if (duration === 0) {
            list.contentY = target;
            return;
        }
        scroll.from = list.contentY;
        scroll.to = target;
        scroll.duration = duration;
        scroll.start();
    }
    onSelectedIndexChanged: {
        // The first build never scrolls; later ones after their frame.
        if (list.shownIndex !== -1)
            Qt.callLater(list.reveal);
        list.shownIndex = list.selectedIndex;
    }
    Component.onCompleted: list.shownIndex = list.selectedIndex
    NumberAnimation {
        id: scroll
        target: list
        property: "contentY"
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.2, 0.0, 0.0, 1.0, 1.0, 1.0]
    }

    ZdsShellSelectionFill {
        objectName: "selectionFill"
        width: list.contentWidth
        height: list.contentHeight
        visible: list.hasRow
        rightToLeft: list.rightToLeft
        fillTop: list.rail ? list.selectedTop + 8 : list.selectedTop + 2
        startOffset: list.rail ? 12 : 0
        fillWidth: list.rail ? 56 : -1
        fillHeight: list.rail ? 32 : list.selectedHeight - 4
        radius: list.rail ? 999 : 10
    }
    Rectangle {
        objectName: "separator"
        visible: list.rail && list.column.separatorTop !== undefined && list.column.separatorTop !== null
        x: (list.width - 24) / 2
        y: (visible ? list.column.separatorTop : 0) + (list.column.separatorHeight - 1) / 2
        width: 24
        height: 1
        color: "#FFE3E0DA"
    }
    Repeater {
        model: list.scaffold.destinations
        ZdsShellNavItem {
            required property int index
            required property var modelData
            destination: modelData
            y: list.column.rowTops[index]
            width: list.width
            height: list.column.rowHeights[index]
            rail: list.rail
            labelSize: list.column.labelSize
            selected: index === list.selectedIndex
            rightToLeft: list.rightToLeft
            onActivated: list.scaffold.requestSelect(index)
        }
    }
    ZdsShellFilament {
        objectName: "filament"
        width: list.contentWidth
        height: list.contentHeight
        visible: list.hasRow
        vertical: true
        rightToLeft: list.rightToLeft
        crossOffset: 0
        length: list.rail ? 20 : 16
        target: list.rail ? list.selectedTop + 14 : list.selectedTop + (list.selectedHeight - 16) / 2
        z: 2
    }
}
