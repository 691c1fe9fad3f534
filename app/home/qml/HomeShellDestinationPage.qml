// A destination's page from the shell's factory table: the page's view with
// its controller, or the destination's title when the table has none.
import QtQuick
import Zelvane

Loader {
    id: root
    property QtObject shell
    property int index: 0
    readonly property url view: shell ? shell.pageView(index) : ""

    Component {
        id: placeholder
        HomeShellPlaceholderPage {
            title: root.shell ? root.shell.destinationTitle(root.index) : ""
        }
    }
    Component.onCompleted: {
        if (root.view.toString() !== "")
            root.setSource(root.view, {
                    "controller": root.shell.pageController(root.index),
                    "shell": root.shell
                });
        else
            root.sourceComponent = placeholder;
    }
}
