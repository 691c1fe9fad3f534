// The heading of a signed-out page: the title style, a heading of its own
// for assistive tools.
import QtQuick
import Zelvane

ZdsText {
    property string title
    objectName: "zelvane-public-title"
    text: title
    textStyle: Zds.theme.style("title")
    Accessible.role: Accessible.Heading
    Accessible.name: title
}
