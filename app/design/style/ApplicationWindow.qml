// The window on the scaffold background, in the body style.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.ApplicationWindow {
    color: "#FFF5F4F0"
    palette.windowText: "#FF0E0D0B"
}
