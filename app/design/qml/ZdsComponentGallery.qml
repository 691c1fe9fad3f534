// The components on the canvas and on the dark hero panel: the seven button
// variants in three sizes, enabled and disabled; list rows; notices and pills
// in every tone; the segment ring's states; brand mark, wordmark, avatars and
// glyph tiles.
import QtQuick
import Zelvane

Rectangle {
    id: root
    readonly property var variantNames: ["primary", "gold", "onDark", "secondary", "ghost", "destructive", "danger"]
    readonly property var toneNames: ["neutral", "brand", "success", "warning", "critical", "info"]
    color: "#FFF5F4F0"
    width: page.implicitWidth + 48
    height: page.implicitHeight + 48

    component ButtonGrid: Column {
        id: grid
        property string prefix
        spacing: 10
        Repeater {
            model: 7
            Row {
                id: variantRow
                required property int index
                spacing: 12
                Text {
                    width: 80
                    text: root.variantNames[variantRow.index]
                    font.pixelSize: 11
                    color: Zds.hero ? "#FFC9C0B0" : "#FF65615A"
                    anchors.verticalCenter: parent.verticalCenter
                }
                Repeater {
                    model: 6
                    ZdsButton {
                        required property int index
                        objectName: grid.prefix + "-" + variantRow.index + "-" + (index % 3) + (index < 3 ? "-on" : "-off")
                        label: ["Small", "Regular", "Large"][index % 3]
                        variant: variantRow.index
                        size: index % 3
                        enabled: index < 3
                        trailing: variantRow.index === 4 ? "arrowRight" : ""
                        leading: variantRow.index === 1 ? "shieldCheck" : ""
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
    }

    Column {
        id: page
        x: 24
        y: 24
        spacing: 24

        Row {
            spacing: 24
            ZdsWordmark { objectName: "wordmark"; anchors.verticalCenter: parent.verticalCenter }
            ZdsBrandMark { objectName: "brandMark"; size: 64 }
            ZdsBrandMark { size: 22; color: "#FF0E0D0B" }
            Repeater {
                model: ["Anna Maria Rossi", "jean-luc.picard@example.org", "Élodie", "", "😀 Smile", "e\u0301mile zola"]
                ZdsAvatar {
                    required property string modelData
                    name: modelData
                    size: 44
                }
            }
            ZdsGlyphTile { glyph: "wallet"; size: 40 }
            ZdsGlyphTile { objectName: "bareTile"; glyph: "key" }
            Column {
                ZdsText { objectName: "fitLong"; width: 90; fit: true; text: "A long fitted title"; textStyle: Zds.theme.style("sectionTitle") }
                ZdsText { objectName: "fitShort"; width: 90; fit: true; text: "Short"; textStyle: Zds.theme.style("sectionTitle") }
            }
            ZdsIconButton { objectName: "iconButton"; glyph: "bellRing"; tooltip: "Notifications" }
        }

        Row {
            spacing: 24
            ButtonGrid { objectName: "canvasButtons"; prefix: "canvas" }
            ZdsHeroScope {
                objectName: "heroPanel"
                width: heroContent.implicitWidth + 32
                height: heroContent.implicitHeight + 32
                Rectangle { anchors.fill: parent; radius: 20; color: "#FF17120B" }
                Column {
                    id: heroContent
                    x: 16
                    y: 16
                    spacing: 16
                    ButtonGrid { prefix: "hero" }
                    Row {
                        spacing: 8
                        Repeater {
                            model: 6
                            ZdsStatusPill { required property int index; label: root.toneNames[index]; tone: index; plain: true }
                        }
                    }
                    Row {
                        spacing: 24
                        ZdsSegmentRing { objectName: "heroRing"; size: 140; lit: 10; total: 30; checkInState: 1 }
                        ZdsSegmentRing { size: 140; lit: 22; total: 30; checkInState: 0 }
                        Column {
                            spacing: 8
                            width: 200
                            ZdsProgressFilament { width: 200; value: 0.5 }
                            ZdsGlyphTile { glyph: "shield"; size: 40 }
                            ZdsButton { label: "Disabled primary"; variant: 0; enabled: false }
                        }
                    }
                }
            }
        }

        Row {
            spacing: 24
            ZdsSurface {
                objectName: "listSurface"
                width: 420
                height: list.implicitHeight + 32
                insetTop: 16
                insetBottom: 16
                ZdsList {
                    id: list
                    width: parent.width
                    insetDividers: true
                    ZdsListRow {
                        title: "Digital wallets"
                        subtitle: "3 items · updated today"
                        leading: Component { ZdsGlyphTile { glyph: "wallet" } }
                        trailing: Component { ZdsStatusPill { label: "Synced"; tone: 2 } }
                        tappable: true
                        chevron: true
                    }
                    ZdsListRow {
                        title: "Documents"
                        subtitle: "A long subtitle that runs over more than two lines so that the row cuts it with an ellipsis at the end of the second line"
                        leading: Component { ZdsGlyphTile { glyph: "file" } }
                        tappable: true
                        chevron: true
                    }
                    ZdsListRow {
                        title: "Personal wishes"
                        leading: Component { ZdsGlyphTile { glyph: "scroll" } }
                    }
                }
            }
            Column {
                spacing: 8
                width: 420
                ZdsSectionHeader { width: 420; title: "Beneficiaries"; actionLabel: "Add" }
                ZdsSectionHeader {
                    objectName: "narrowHeader"
                    width: 160
                    title: "Recovery contacts"
                    actionLabel: "Manage"
                }
                ZdsSurface {
                    width: 200
                    height: narrowList.implicitHeight + 32
                    ZdsList {
                        id: narrowList
                        width: parent.width
                        ZdsListRow {
                            objectName: "narrowRow"
                            title: "Identity verification"
                            trailing: Component { ZdsStatusPill { label: "In review"; tone: 3 } }
                        }
                    }
                }
                Repeater {
                    model: 6
                    ZdsNotice {
                        required property int index
                        objectName: "notice-" + index
                        width: 420
                        tone: index
                        title: root.toneNames[index]
                        message: "A notice of the " + root.toneNames[index] + " tone."
                    }
                }
            }
            Column {
                spacing: 12
                ZdsEyebrow { text: "STATUS" }
                Row {
                    spacing: 8
                    Repeater {
                        model: 6
                        ZdsStatusPill { required property int index; label: root.toneNames[index]; tone: index }
                    }
                }
                Row {
                    spacing: 8
                    Repeater {
                        model: 6
                        ZdsStatusPill { required property int index; label: root.toneNames[index]; tone: index; plain: true }
                    }
                }
                Row {
                    spacing: 12
                    Repeater {
                        model: 3
                        ZdsStatusDot { required property int index; label: root.toneNames[index + 2]; tone: index + 2 }
                    }
                }
                ZdsProgressFilament { width: 300; value: 0.75 }
                Row {
                    spacing: 16
                    ZdsSegmentRing { objectName: "idleRing"; size: 120; lit: 10; total: 30; checkInState: 0 }
                    ZdsSegmentRing { objectName: "pendingRing"; size: 120; lit: 10; total: 30; checkInState: 1 }
                    ZdsSegmentRing { objectName: "fullRing"; size: 120; lit: 30; total: 30; checkInState: 2 }
                }
                ZdsEmptyState { width: 300; message: "No beneficiaries yet." }
                ZdsSnackBar {
                    objectName: "snackBar"
                    width: 380
                    message: "Pair this device to unlock the vault."
                    actionLabel: "Pair"
                    Component.onCompleted: show()
                }
                ZdsSnackBar {
                    width: 380
                    message: "Saved."
                    Component.onCompleted: show()
                }
            }
        }
    }
}
