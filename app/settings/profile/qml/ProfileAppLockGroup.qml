// The quick app unlock group: the unavailable pill while the controller is
// not initialised or the device has no device authentication, else the
// switch (disabled while a change waits).
import QtQuick
import QtQuick.Controls
import Zelvane

ProfileGroup {
    id: group

    property QtObject page
    property QtObject controller

    objectName: "profile-app-lock-group"
    rightToLeft: page ? page.rightToLeft : false
    title: controller ? controller.title : ""

    ProfileListRow {
        objectName: "profile-app-lock-row"
        glyph: "lock"
        title: group.controller ? group.controller.rowTitle : ""
        subtitle: group.controller ? group.controller.subtitle : ""
        trailing: group.controller && group.controller.available ? lockSwitch : unavailablePill
    }
    Component {
        id: unavailablePill
        ProfilePill {
            objectName: "profile-app-lock-unavailable"
            label: group.controller.unavailableLabel
            tone: 0
        }
    }
    Component {
        id: lockSwitch
        Switch {
            objectName: "profile-app-lock-switch"
            checked: group.controller.enabled
            enabled: !group.controller.busy
            onToggled: {
                const wanted = checked;
                // The controller's flag stays what the switch shows.
                checked = Qt.binding(() => group.controller.enabled);
                group.controller.toggle(wanted);
            }
        }
    }
}
