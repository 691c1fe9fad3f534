// The app-lock gate: an empty surface until the lock is initialised, the
// signed-in app (the default content) while unlocked or while the shared
// pairing retains the navigator, and otherwise the lock screen: a centred,
// scrollable column with the tile, the title and body, the quick-unlock
// button when offered, the password field or the "Use password" button, and
// the failure text.
import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane

Item {
    id: root

    required property var gate
    default property alias content: app.data

    readonly property bool showsApp: gate.initialized && (gate.retainsApp || !gate.locked)
    readonly property bool showsLock: gate.initialized && !showsApp

    Rectangle {
        anchors.fill: parent
        color: Zds.theme.colors.canvas
    }

    Item {
        id: app
        objectName: "appLockChild"
        anchors.fill: parent
        visible: root.showsApp
        enabled: root.showsApp
    }

    Flickable {
        id: lockScreen
        objectName: "appLockScreen"
        anchors.fill: parent
        visible: root.showsLock
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 64)
        clip: true

        Column {
            id: column
            width: Math.min(lockScreen.width - 48, 400)
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(32, (lockScreen.height - implicitHeight) / 2)
            spacing: 16

            ZdsGlyphTile {
                objectName: "appLockTile"
                anchors.horizontalCenter: parent.horizontalCenter
                glyph: root.gate.quickUnlockAvailable ? "fingerprint" : "lock"
                size: 56
                Accessible.ignored: true
            }
            ZdsText {
                objectName: "appLockTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.gate.title
                wrapMode: Text.Wrap
                textStyle: Zds.theme.style("title")
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ZdsText {
                objectName: root.gate.quickUnlockAvailable ? "appLockBody" : "appLockPasswordBody"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.gate.body
                wrapMode: Text.Wrap
                textStyle: Zds.theme.style("body")
            }
            ZdsButton {
                objectName: "local-unlock-biometric"
                visible: root.gate.quickUnlockAvailable
                anchors.horizontalCenter: parent.horizontalCenter
                variant: 0
                leading: "lockOpen"
                label: root.gate.unlockLabel
                enabled: !root.gate.busy
                onActivated: root.gate.attemptQuick()
            }
            TextField {
                id: passwordField
                objectName: "local-unlock-password"
                visible: root.gate.showPassword
                width: parent.width
                label: root.gate.passwordLabel
                echoMode: TextInput.Password
                passwordCharacter: "\u2022"
                inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                                  | Qt.ImhNoAutoUppercase
                text: root.gate.password
                onTextEdited: root.gate.password = text
                onAccepted: root.gate.attemptPassword()
            }
            ZdsButton {
                objectName: "local-unlock-submit-password"
                visible: root.gate.showPassword
                anchors.horizontalCenter: parent.horizontalCenter
                variant: 0
                label: root.gate.usePasswordLabel
                enabled: !root.gate.busy
                onActivated: root.gate.attemptPassword()
            }
            ZdsButton {
                objectName: "local-unlock-cancel"
                visible: root.gate.showPassword
                anchors.horizontalCenter: parent.horizontalCenter
                variant: 4
                label: root.gate.cancelLabel
                enabled: !root.gate.busy
                onActivated: root.gate.cancelPassword()
            }
            ZdsButton {
                objectName: "local-unlock-use-password"
                visible: !root.gate.showPassword
                anchors.horizontalCenter: parent.horizontalCenter
                variant: 4
                label: root.gate.usePasswordLabel
                enabled: !root.gate.busy
                onActivated: root.gate.beginPassword()
            }
            ZdsText {
                objectName: "authVaultUnlockError"
                visible: root.gate.failed
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.gate.failureText
                wrapMode: Text.Wrap
                textStyle: Zds.theme.style("body")
                color: Zds.theme.colors.error
            }
        }
    }
}
