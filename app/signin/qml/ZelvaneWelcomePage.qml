// The welcome page before any account: what the product does, the notice of
// a recovery waiting on this installation (when one does), "Start" (to the
// trust page) and "I already have an account". Binds to a ZelvanePreAuthPage
// (C++) of the welcome kind; holds no state.
import QtQuick
import ZdsStyle
import Zelvane

ZelvanePublicPage {
    id: root
    property QtObject controller

    objectName: "pre-auth-welcome-page"
    pageWidth: ZelvanePublicPageRules.Form

    topBar: ZelvaneGlobalTopBar {
        locale: root.controller.localeTag
        variant: "unauth"
        rightToLeft: root.controller.rightToLeft
        secondaryLabel: root.controller.skipLabel
        secondaryAction: function () { root.controller.skip() }
        onLocaleSelected: (tag) => root.controller.changeLocale(tag)
    }

    ZelvanePublicTitle {
        objectName: "pre-auth-welcome-title"
        title: root.controller.title
    }
    Item { width: 1; height: 12 }
    ZdsText {
        objectName: "pre-auth-welcome-body"
        text: root.controller.body
        textStyle: Zds.theme.style("body")
    }
    Item { width: 1; height: 28 }
    ZelvanePendingRecoveryNotice {
        notice: root.controller.pendingRecovery
        rightToLeft: root.controller.rightToLeft
    }
    Item { width: 1; height: 16; visible: root.controller.pendingRecovery.shown }
    ZdsButton {
        objectName: "pre-auth-welcome-start"
        label: root.controller.primaryLabel
        leading: "arrowRight"
        variant: 0
        expand: true
        rightToLeft: root.controller.rightToLeft
        onActivated: root.controller.primary()
    }
    Item { width: 1; height: 10 }
    ZdsButton {
        objectName: "pre-auth-welcome-sign-in"
        label: root.controller.signInLabel
        leading: "user"
        variant: 3
        expand: true
        rightToLeft: root.controller.rightToLeft
        onActivated: root.controller.signIn()
    }
}
