// One section of the profile page by its name: the page's own four groups,
// or a hosted section's view with its controller.
import QtQuick
import Zelvane

Loader {
    id: slot

    property string name
    property QtObject page

    objectName: "profile-section-" + name
    Component {
        id: devices
        ProfileDevicesSection {
            page: slot.page
        }
    }
    Component {
        id: contacts
        ProfileContactsSection {
            page: slot.page
        }
    }
    Component {
        id: appLock
        ProfileAppLockGroup {
            page: slot.page
            controller: slot.page ? slot.page.appLock : null
        }
    }
    Component {
        id: sync
        ProfileSyncSection {
            page: slot.page
        }
    }
    Component.onCompleted: {
        if (name === "authorizedDevices")
            sourceComponent = devices;
        else if (name === "recoveryContacts")
            sourceComponent = contacts;
        else if (name === "appLock")
            sourceComponent = appLock;
        else if (name === "syncAndExport")
            sourceComponent = sync;
        else if (page && page.sectionView(name).toString() !== "")
            setSource(page.sectionView(name), {
                    "controller": page.sectionController(name)
                });
    }
}
