// A channel the owner cannot use here: the message glyph, its title, the
// reason as subtitle and the same reason as a neutral pill; no action.
import QtQuick
import Zelvane

ProfileListRow {
    id: root

    property string text

    glyph: "message"
    subtitle: root.text
    trailing: Component {
        ProfilePill {
            label: root.text
            tone: 0
        }
    }
}
