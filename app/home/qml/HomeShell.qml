// The home shell: the seven destinations in the adaptive scaffold with the
// chrome around them. Binds to HomeShellController; `snackBarMessenger` is the
// window's messenger whose bars float over the pages.
import QtQuick
import QtQuick.Controls
import Zelvane

Item {
    id: root
    objectName: "home-shell"

    property QtObject controller
    property ZdsSnackBarMessenger snackBarMessenger: null
    property var insets: ({
            "left": 0,
            "top": 0,
            "right": 0,
            "bottom": 0
        })
    readonly property var destinationData: controller ? controller.destinations : []
    readonly property ShellChromeModel chrome: controller ? controller.chrome : null
    // Where the window's snack bars lie over the shell: the scaffold's page area.
    readonly property rect snackBarArea: scaffold.snackBarArea

    LayoutMirroring.enabled: controller ? controller.rightToLeft : false
    LayoutMirroring.childrenInherit: true

    function destinationAt(index) {
        return destinationData.length > index ? destinationData[index] : ({
                "label": "",
                "semanticLabel": "",
                "glyph": ""
            });
    }

    // The sections of the channels and support pages from the factory table.
    function sectionOf(index) {
        if (!root.controller || root.controller.pageView(index).toString() === "")
            return null;
        return index === 5 ? channelsSection : supportSection;
    }

    // The profile page with the shell's account actions and sign-out views.
    Component {
        id: profileHosted
        HomeShellDestinationPage {
            objectName: "home-shell-profile-page"
            shell: root.controller
            index: 4
            onLoaded: {
                item.accountActions = profileActions;
                item.signOut = profileSignOut;
                item.bottomClearance = Qt.binding(() => scaffold.pageStack.pageInsets.bottom);
            }
        }
    }
    Component {
        id: profileActions
        ShellChromeProfileActions {
            model: root.chrome
            onLocaleChosen: (tag) => root.controller.chooseLocale(tag)
            onSelectChannels: root.controller.selectDestination(5)
            onSelectSupport: root.controller.selectDestination(6)
        }
    }
    Component {
        id: profileSignOut
        Item {
            implicitHeight: signOutButton.height
            height: implicitHeight
            ShellChromeProfileSignOut {
                id: signOutButton
                model: root.chrome
                onSignOut: root.controller.signOut()
            }
        }
    }
    // Without a page: the destination's title, then (compact only) the card
    // and the sign-out button, in one scroll whose end clears the floating dock.
    Component {
        id: profileFallback
        Item {
            Flickable {
                id: profile
                objectName: "home-shell-profile-page"
                anchors.fill: parent
                clip: true
                contentWidth: width
                contentHeight: profileColumn.height + profile.bottomClearance
                boundsBehavior: Flickable.StopAtBounds
                flickableDirection: Flickable.VerticalFlick
                readonly property double bottomClearance: scaffold.pageStack.pageInsets.bottom
                ScrollBar.vertical: ScrollBar {}
                Column {
                    id: profileColumn
                    width: profile.width
                    HomeShellDestinationPage {
                        id: profileDestination
                        // The page shows whole inside this scroll, and
                        // fills what the controls below leave free.
                        readonly property double contentExtent: item ? (item.contentHeight !== undefined
                                                                        ? item.contentHeight
                                                                        : item.implicitHeight) : 0
                        width: parent.width
                        height: Math.max(contentExtent, profile.height - actions.height - signOut.height
                                         - profile.bottomClearance)
                        shell: root.controller
                        index: 4
                        onLoaded: if (item.interactive !== undefined)
                            item.interactive = false
                    }
                    ShellChromeProfileActions {
                        id: actions
                        model: root.chrome
                        onLocaleChosen: (tag) => root.controller.chooseLocale(tag)
                        onSelectChannels: root.controller.selectDestination(5)
                        onSelectSupport: root.controller.selectDestination(6)
                    }
                    ShellChromeProfileSignOut {
                        id: signOut
                        x: 16
                        model: root.chrome
                        onSignOut: root.controller.signOut()
                    }
                }
            }
        }
    }

    ZdsAdaptiveScaffold {
        id: scaffold
        objectName: "home-shell-scaffold"
        anchors.fill: parent
        currentIndex: root.controller ? root.controller.selectedIndex : 0
        onSelect: (index) => root.controller.selectDestination(index)
        snackBarMessenger: root.snackBarMessenger
        // The root's floating action (the assistant's button), when it gave one.
        floatingAction: Loader {
            objectName: "home-shell-floating-action"
            readonly property double restingHeight: item && item.restingHeight !== undefined ? item.restingHeight
                                                                                             : height
            active: root.controller !== null && root.controller.floatingActionView.toString() !== ""
            source: active ? root.controller.floatingActionView : ""
            onLoaded: item.controller = root.controller.floatingActionController()
        }
        compactBreakpoint: 900
        dockKey: "zelvane-bottom-nav"
        railKey: "zelvane-desktop-rail"
        destinations: [
            ZdsDestination {
                label: root.destinationAt(0).label
                semanticLabel: root.destinationAt(0).semanticLabel
                semanticsIdentifier: "home-shell-home-navigation"
                glyph: root.destinationAt(0).glyph
            },
            ZdsDestination {
                label: root.destinationAt(1).label
                semanticLabel: root.destinationAt(1).semanticLabel
                glyph: root.destinationAt(1).glyph
            },
            ZdsDestination {
                label: root.destinationAt(2).label
                semanticLabel: root.destinationAt(2).semanticLabel
                glyph: root.destinationAt(2).glyph
            },
            ZdsDestination {
                label: root.destinationAt(3).label
                semanticLabel: root.destinationAt(3).semanticLabel
                glyph: root.destinationAt(3).glyph
            },
            ZdsDestination {
                label: root.destinationAt(4).label
                semanticLabel: root.destinationAt(4).semanticLabel
                glyph: root.destinationAt(4).glyph
            },
            ZdsDestination {
                label: root.destinationAt(5).label
                glyph: root.destinationAt(5).glyph
                secondary: true
                parentIndex: 4
            },
            ZdsDestination {
                label: root.destinationAt(6).label
                glyph: root.destinationAt(6).glyph
                secondary: true
                parentIndex: 4
            }
        ]
        pages: [
            Component {
                HomeShellPage {
                    HomeDashboardScreen {
                        anchors.fill: parent
                        controller: root.controller.dashboard
                    }
                }
            },
            Component {
                HomeShellPage {
                    HomeShellDestinationPage {
                        anchors.fill: parent
                        shell: root.controller
                        index: 1
                    }
                }
            },
            Component {
                HomeShellPage {
                    HomeShellDestinationPage {
                        anchors.fill: parent
                        shell: root.controller
                        index: 2
                    }
                }
            },
            Component {
                HomeShellPage {
                    HeartbeatScreen {
                        anchors.fill: parent
                        controller: root.controller.heartbeat
                    }
                }
            },
            Component {
                HomeShellPage {
                    // Profile: the page from the table, which hosts the
                    // account actions and the sign-out button itself; the
                    // destination's title page when the table has none.
                    Loader {
                        anchors.fill: parent
                        sourceComponent: root.controller && root.controller.pageView(4).toString() !== ""
                                         ? profileHosted : profileFallback
                    }
                }
            },
            Component {
                HomeShellPage {
                    ShellChromeChannelsPage {
                        anchors.fill: parent
                        model: root.chrome
                        section: root.sectionOf(5)
                    }
                }
            },
            Component {
                HomeShellPage {
                    ShellChromeSupportPage {
                        anchors.fill: parent
                        model: root.chrome
                        section: root.sectionOf(6)
                    }
                }
            }
        ]
        accountSummary: ShellChromeAccountSummary {
            model: root.chrome
            onTap: root.controller.selectDestination(4)
        }
        railBrand: Component {
            ZdsBrandMark {
                objectName: "zelvane-logo-tile"
                size: 28
            }
        }
        sidebarBrand: Component {
            ZdsWordmark {
                objectName: "zelvane-logo-tile"
                markSize: 20
            }
        }
        compactBar: Component {
            ShellChromeCompactBar {
                model: root.chrome
                insets: root.insets
                onSelectProfile: root.controller.selectDestination(4)
                onSelectChannels: root.controller.selectDestination(5)
            }
        }
        syncStatus: Component {
            ShellChromeSyncStatus {
                model: root.chrome
            }
        }
        sidebarFooter: Component {
            ShellChromeSidebarFooter {
                model: root.chrome
                onLocaleChosen: (tag) => root.controller.chooseLocale(tag)
                onSignOut: root.controller.signOut()
            }
        }
        railFooter: Component {
            ShellChromeRailFooter {
                model: root.chrome
                onLocaleChosen: (tag) => root.controller.chooseLocale(tag)
                onSignOut: root.controller.signOut()
            }
        }
    }

    Component {
        id: channelsSection
        HomeShellDestinationPage {
            shell: root.controller
            index: 5
        }
    }
    Component {
        id: supportSection
        HomeShellDestinationPage {
            shell: root.controller
            index: 6
        }
    }
}
