// The scope the application root puts around its navigator: from the outside
// in, the motion scope, the density scope, the controls theme of (ramp,
// reduced motion, script, targets) and the living scope with its 20 s rest,
// so that every route, dialog and sheet sees the design tokens. Its children
// are the subtree (`child`).
import QtQuick
import Zelvane

ZdsMotionScope {
    id: root

    default property alias child: living.data
    property alias theme: themeScope.theme

    ZdsDensityScope {
        objectName: "appDensityScope"
        anchors.fill: parent

        ZdsMaterialThemeScope {
            id: themeScope
            objectName: "appThemeScope"
            anchors.fill: parent
            theme: ZdsTheme.light(Zds.ramp, Zds.reduced, Zds.theme.script, Zds.targets)

            ZdsLivingScope {
                id: living
                objectName: "appLivingScope"
                anchors.fill: parent
                rest: 20000
            }
        }
    }
}
