// Page changes in the platform's transition (fade-forwards on Linux and
// Windows, a horizontal slide on Apple platforms, the predictive-back zoom on
// Android). Under reduced motion there is no transition: a pushed page shows
// in its final place at once and the page below does not move.
import QtQuick
import QtQuick.Templates as T
import Zelvane

T.StackView {
    id: control

    readonly property var zdsTheme: ZdsStyle.theme
    readonly property bool zdsReduced: Zds.reduced
    readonly property string zdsKind: zdsTheme.general.pageTransition
    readonly property int zdsDuration: zdsTheme.pageTransitionMs(zdsReduced)
    readonly property real zdsShift: zdsKind === "horizontalSlide" ? 1.0 : zdsKind === "fadeForwards" ? 0.25 : 0.0
    readonly property real zdsDirection: mirrored ? -1 : 1

    pushEnter: zdsReduced ? null : enterForward
    pushExit: zdsReduced ? null : exitForward
    popEnter: zdsReduced ? null : enterBack
    popExit: zdsReduced ? null : exitBack
    replaceEnter: zdsReduced ? null : enterForward
    replaceExit: zdsReduced ? null : exitForward

    Transition {
        id: enterForward
        ParallelAnimation {
            XAnimator { from: control.zdsDirection * control.zdsShift * control.width; to: 0; duration: control.zdsDuration; easing.type: Easing.OutCubic }
            OpacityAnimator { from: control.zdsKind === "horizontalSlide" ? 1 : 0; to: 1; duration: control.zdsDuration; easing.type: Easing.OutCubic }
            ScaleAnimator { from: control.zdsKind === "predictiveBack" ? 0.9 : 1; to: 1; duration: control.zdsDuration; easing.type: Easing.OutCubic }
        }
    }
    Transition {
        id: exitForward
        ParallelAnimation {
            XAnimator { from: 0; to: -control.zdsDirection * control.zdsShift * control.width / (control.zdsKind === "horizontalSlide" ? 3 : 1); duration: control.zdsDuration; easing.type: Easing.OutCubic }
            OpacityAnimator { from: 1; to: control.zdsKind === "horizontalSlide" ? 1 : 0; duration: control.zdsDuration; easing.type: Easing.OutCubic }
        }
    }
    Transition {
        id: enterBack
        ParallelAnimation {
            XAnimator { from: -control.zdsDirection * control.zdsShift * control.width / (control.zdsKind === "horizontalSlide" ? 3 : 1); to: 0; duration: control.zdsDuration; easing.type: Easing.OutCubic }
            OpacityAnimator { from: control.zdsKind === "horizontalSlide" ? 1 : 0; to: 1; duration: control.zdsDuration; easing.type: Easing.OutCubic }
        }
    }
    Transition {
        id: exitBack
        ParallelAnimation {
            XAnimator { from: 0; to: control.zdsDirection * control.zdsShift * control.width; duration: control.zdsDuration; easing.type: Easing.OutCubic }
            OpacityAnimator { from: 1; to: control.zdsKind === "horizontalSlide" ? 1 : 0; duration: control.zdsDuration; easing.type: Easing.OutCubic }
            ScaleAnimator { from: 1; to: control.zdsKind === "predictiveBack" ? 0.9 : 1; duration: control.zdsDuration; easing.type: Easing.OutCubic }
        }
    }
}
