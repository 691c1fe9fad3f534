// The overview card on the living card (compact form, key mark beside the
// content with 180 px kept for it): Protected and Drafts, on desktop also
// Assigned and Unassigned, side by side and wrapped when narrow. Each metric
// is one accessibility node: its count in the large figure style, in white,
// and its label below.
import QtQuick
import Zelvane

ZdsLivingCard {
    id: card

    property QtObject presentation
    property bool desktop: false
    readonly property var metrics: presentation ? (desktop ? presentation.desktopMetrics : presentation.compactMetrics) : []

    objectName: "vault-overview-surface"
    compact: true
    shape: 1
    urgency: 0
    checkInState: 0
    minContentWidth: 180
    intensity: presentation ? presentation.particleIntensity : 0.4

    Flow {
        objectName: "vault-overview-metrics"
        width: parent.width
        spacing: 24
        Repeater {
            model: card.metrics
            Column {
                objectName: "vault-overview-metric-" + index
                spacing: 2
                Accessible.role: Accessible.StaticText
                Accessible.name: modelData.count + " " + modelData.label
                ZdsText {
                    objectName: "vault-overview-count-" + index
                    text: String(modelData.count)
                    textStyle: Zds.theme.style("heroFigure")
                    color: "white"
                    Accessible.ignored: true
                }
                ZdsText {
                    text: modelData.label
                    textStyle: Zds.theme.style("heroLabel")
                    color: "#FFC9C0B0"
                    Accessible.ignored: true
                }
            }
        }
    }
}
