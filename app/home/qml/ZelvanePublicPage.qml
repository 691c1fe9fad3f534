// The frame of the signed-out screens: one vertical scroll holding the top
// bar, a gap, then the page's content centred in a column whose width the page
// width caps. The measures come from ZelvanePublicPageRules.
import QtQuick
import Zelvane

Flickable {
    id: root

    // The bar (a ZelvaneGlobalTopBar) shown above the content.
    property Item topBar
    // ZelvanePublicPageRules.Full, .Readable or .Form.
    property int pageWidth: ZelvanePublicPageRules.Form
    // The key of the scroll list, given as its object name when set.
    property string scrollKey
    default property alias content: column.data

    readonly property var geometry: ZelvanePublicPageRules.page(width, pageWidth)
    readonly property alias contentColumn: column

    objectName: scrollKey !== "" ? scrollKey : "zelvane-public-page"
    clip: true
    contentWidth: width
    contentHeight: inner.height + geometry.topPadding + geometry.bottomPadding
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick

    onTopBarChanged: if (topBar) topBar.parent = barHolder

    Item {
        id: inner
        x: root.geometry.sideMargin
        y: root.geometry.topPadding
        width: Math.max(0, root.width - 2 * root.geometry.sideMargin)
        height: barHolder.height + gap.height + column.height

        Item {
            id: barHolder
            objectName: "zelvane-public-page-bar"
            width: parent.width
            height: root.topBar ? root.topBar.implicitHeight : 0
            onChildrenChanged: {
                for (let i = 0; i < children.length; ++i) children[i].width = Qt.binding(() => barHolder.width)
            }
        }
        Item {
            id: gap
            objectName: "zelvane-public-page-gap"
            y: barHolder.height
            width: 1
            height: root.geometry.gapBelowBar
        }
        Column {
            id: column
            objectName: "zelvane-public-page-content"
            y: barHolder.height + gap.height
            width: root.geometry.contentWidth
            anchors.horizontalCenter: parent.horizontalCenter
            // Each view of the content is stretched to the column.
            onChildrenChanged: {
                for (let i = 0; i < children.length; ++i) children[i].width = Qt.binding(() => column.width)
            }
        }
    }
}
