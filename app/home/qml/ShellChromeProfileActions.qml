// The profile page's card of narrow windows (language, channels, support);
// the rail and the sidebar carry these controls in wider windows, so beyond
// the compact layout the card takes no space.
import QtQuick
import Zelvane

Item {
    id: root
    objectName: "shellChromeProfileActions"
    property ShellChromeModel model
    signal localeChosen(string tag)
    signal selectChannels()
    signal selectSupport()

    readonly property var shellScope: parent, ZdsShellRules.shellScopeOf(root)
    readonly property bool shown: shellScope !== null && shellScope.isCompact

    visible: shown
    implicitHeight: shown && card.item ? card.item.implicitHeight : 0
    width: parent ? parent.width : 0
    height: implicitHeight

    Loader {
        id: card
        width: root.width
        active: root.shown
        sourceComponent: cardComponent
    }

    Component {
        id: cardComponent
    ZdsSurface {
        id: surface
        elevation: 1
        radius: 12
        insetLeft: 16
        insetRight: 16
        insetTop: 0
        insetBottom: 16

        ZdsList {
            width: surface.width - 32
            ZdsListRow {
                objectName: "profile-language-row"
                title: root.model ? root.model.languageTitle : ""
                leading: Component { ZdsGlyphTile { glyph: "globe" } }
                trailing: Component {
                    ShellChromeLanguageDropdown {
                        objectName: "global-mobile-language-dropdown"
                        model: root.model
                        width: 160
                        onLocaleChosen: (tag) => root.localeChosen(tag)
                    }
                }
            }
            ZdsListRow {
                objectName: "profile-open-channels-row"
                title: root.model ? root.model.channelsLabel : ""
                leading: Component { ZdsGlyphTile { glyph: "bellRing" } }
                tappable: true
                chevron: true
                onActivated: root.selectChannels()
            }
            ZdsListRow {
                objectName: "global-mobile-support-button"
                title: root.model ? root.model.supportLabel : ""
                leading: Component { ZdsGlyphTile { glyph: "lifeBuoy" } }
                tappable: true
                chevron: true
                onActivated: root.selectSupport()
            }
        }
    }
    }
}
