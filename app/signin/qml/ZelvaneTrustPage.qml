// The trust page before any account: three security promises in a card, then
// "Create my account" and "I already have an account". Binds to a
// ZelvanePreAuthPage (C++) of the trust kind; holds no state.
import QtQuick
import ZdsStyle
import Zelvane

ZelvanePublicPage {
    id: root
    property QtObject controller

    objectName: "pre-auth-trust-page"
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
        objectName: "pre-auth-trust-title"
        title: root.controller.title
    }
    Item { width: 1; height: 12 }
    ZdsText {
        objectName: "pre-auth-trust-body"
        text: root.controller.body
        textStyle: Zds.theme.style("body")
    }
    Item { width: 1; height: 24 }
    ZdsSurface {
        objectName: "pre-auth-trust-card"
        elevation: 1
        radius: 12
        insetLeft: 16
        insetRight: 16
        insetTop: 0
        insetBottom: 0
        ZdsList {
            width: parent ? parent.width : 0
            Repeater {
                model: root.controller.trustSignals
                // One promise: its glyph on a tile, the title and the text; not pressable.
                ZdsListRow {
                    objectName: "pre-auth-trust-signal-" + index
                    title: modelData.title
                    subtitle: modelData.text
                    subtitleMaxLines: 4
                    tappable: false
                    rightToLeft: root.controller.rightToLeft
                    leading: Component { ZdsGlyphTile { glyph: modelData.glyph } }
                }
            }
        }
    }
    Item { width: 1; height: 24 }
    ZdsButton {
        objectName: "pre-auth-trust-create-account"
        label: root.controller.primaryLabel
        leading: "userPlus"
        variant: 0
        expand: true
        rightToLeft: root.controller.rightToLeft
        onActivated: root.controller.primary()
    }
    Item { width: 1; height: 8 }
    ZdsButton {
        objectName: "pre-auth-trust-sign-in"
        label: root.controller.signInLabel
        variant: 4
        expand: true
        rightToLeft: root.controller.rightToLeft
        onActivated: root.controller.signIn()
    }
}
