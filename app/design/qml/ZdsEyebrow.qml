// The small monospace kicker above a title, shown as written.
import QtQuick
import Zelvane

ZdsText {
    textStyle: Zds.theme.style("eyebrow")
    color: Zds.hero ? "#FFC9C0B0" : textStyle.color
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
