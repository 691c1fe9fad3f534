// The app's entry view: the root view of the app's C++ side (its `app`,
// given when the engine starts it), on the canvas colour; the brand's name
// alone while there is none.
import QtQuick
import Zelvane

Rectangle {
    id: entry

    // The app's C++ side; its `rootView` is the root view's state.
    property QtObject app: null
    readonly property QtObject rootView: app !== null && app.rootView !== undefined ? app.rootView : null

    objectName: "zelvaneEntry"
    color: "#f5f4f0"

    Text {
        anchors.centerIn: parent
        visible: entry.rootView === null
        text: "Zelvane"
        textFormat: Text.PlainText
        color: "#0e0d0b"
        font.pixelSize: 48
    }

    Loader {
        objectName: "zelvaneRootViewLoader"
        anchors.fill: parent
        active: entry.rootView !== null
        sourceComponent: Component {
            ZelvaneRootView {
                view: entry.rootView
            }
        }
    }
}
