// One titled group of the profile pages: the section header (title and an
// optional trailing view), a surface holding either the rows (a list whose
// dividers start after the row glyph) or a prebuilt view that replaces them,
// and, only when given, a 12 px gap and the footer below the surface.
import QtQuick
import Zelvane

Column {
    id: root

    property string title
    property Component headerTrailing: null
    default property alias rows: rowList.rows
    property Component prebuiltList: null
    property Component footer: null
    property bool rightToLeft: Zds.rightToLeft

    width: parent ? parent.width : 360
    spacing: 0
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    ZdsSectionHeader {
        objectName: "profileGroupHeader"
        width: root.width
        title: root.title
        trailing: root.headerTrailing
        rightToLeft: root.rightToLeft
    }
    ZdsSurface {
        id: surface

        objectName: "profileGroupSurface"
        width: root.width
        height: (root.prebuiltList ? prebuilt.height : rowList.implicitHeight) + insetTop + insetBottom
        elevation: 1
        radius: 12
        insetLeft: 16
        insetRight: 16
        insetTop: root.prebuiltList ? 16 : 0
        insetBottom: root.prebuiltList ? 16 : 0

        ZdsList {
            id: rowList

            objectName: "profileGroupRows"
            width: surface.width - surface.insetLeft - surface.insetRight
            visible: root.prebuiltList === null
            insetDividers: true
        }
        Loader {
            id: prebuilt

            objectName: "profileGroupPrebuilt"
            width: surface.width - surface.insetLeft - surface.insetRight
            active: root.prebuiltList !== null
            sourceComponent: root.prebuiltList
        }
    }
    Item {
        objectName: "profileGroupFooterGap"
        width: root.width
        height: 12
        visible: root.footer !== null
    }
    Loader {
        objectName: "profileGroupFooter"
        width: root.width
        active: root.footer !== null
        visible: active
        sourceComponent: root.footer
    }
}
