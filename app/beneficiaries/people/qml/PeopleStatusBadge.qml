// The package status of a beneficiary: a neutral pill, the same for every status.
import QtQuick
import Zelvane

ZdsStatusPill {
    property var copy: ({})
    label: copy.inlineAwaitingRelease || ""
    tone: 0
}
