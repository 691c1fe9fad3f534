// The window's content over the root view's states, from the outside in: the
// design system's app scope, the client-update notice and the blocking update
// overlay, the session admission gate, the app lock gate, the idle warning,
// and the navigator with the window's message host.
import QtQuick
import Zelvane

Item {
    id: root

    // A ZelvaneRootView.
    required property QtObject view

    objectName: "zelvaneRootView"
    LayoutMirroring.enabled: view.rightToLeft
    LayoutMirroring.childrenInherit: true

    ZdsAppScope {
        anchors.fill: parent

        ZelvaneClientUpdateNotice {
            objectName: "rootClientUpdateNotice"
            anchors.fill: parent
            controller: root.view.clientUpdate

            ZelvaneClientUpdateOverlay {
                objectName: "rootClientUpdateOverlay"
                anchors.fill: parent
                controller: root.view.clientUpdate

                SessionAdmissionGate {
                    id: admission

                    objectName: "rootAdmissionGate"
                    anchors.fill: parent
                    gate: root.view.admissionGate

                    // The layers inside the gate are made once it shows more
                    // than the loading view (from the session bootstrap's
                    // start on, for good), so the first frame draws the
                    // loading view alone.
                    Loader {
                        objectName: "rootAppLayers"
                        anchors.fill: parent
                        active: admission.showsApp
                        sourceComponent: appLayers
                    }
                }
            }
        }
    }

    Component {
        id: appLayers

        AppLockGate {
            objectName: "rootAppLockGate"
            gate: root.view.appLockGate

            SessionIdleWarningOverlay {
                objectName: "rootIdleWarning"
                anchors.fill: parent
                warning: root.view.idleWarning

                RootNavigatorView {
                    objectName: "rootNavigatorView"
                    anchors.fill: parent
                    navigator: root.view.navigator
                    messenger: root.view.messenger
                }
            }
        }
    }
}
