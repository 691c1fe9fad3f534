// The product's shield mark in a square; an image labelled "Zelvane AI"
// unless decorative.
import QtQuick
import Zelvane

ZdsBrandMarkCanvas {
    property double size: 22
    property bool decorative: false
    width: size
    height: size
    Accessible.role: Accessible.Graphic
    Accessible.name: "Zelvane AI"
    Accessible.ignored: decorative
}
