// The account in the rail: the avatar in a 48 px box, one button labelled
// with the account's spoken label, which is also its tooltip.
import QtQuick
import QtQuick.Controls
import Zelvane

Item {
    id: root
    property ZdsAccountSummary summary
    width: 48
    height: 48
    objectName: "railAccount"
    Accessible.role: Accessible.Button
    Accessible.name: summary ? summary.semanticLabel : ""
    Accessible.onPressAction: if (summary)
        summary.tap()

    ZdsTapTarget {
        id: tap
        anchors.fill: parent
        tappable: true
        circle: true
        radius: 12
        focusRingOffset: 2
        onTapped: if (root.summary)
            root.summary.tap()
        ZdsAvatar {
            anchors.centerIn: parent
            name: root.summary ? root.summary.displayName : ""
            size: 32
        }
    }
    // One of a vertical list: the tooltip stands beside it, over no neighbour.
    readonly property bool zdsTooltipBeside: true
    ToolTip.visible: tap.hovered && root.summary !== null
    ToolTip.text: root.summary ? root.summary.semanticLabel : ""
}
