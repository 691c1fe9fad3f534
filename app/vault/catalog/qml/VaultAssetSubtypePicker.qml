// The subtype step's picker: the subtypes of one category as tiles without a
// leading glyph, 10 px apart, sized to its content. A tap hands the subtype
// to the model's select(row), once; nothing stays selected. Binds to
// VaultAssetSubtypePickerModel.
import QtQuick
import Zelvane

Column {
    id: picker

    property QtObject model
    property bool rightToLeft: Zds.rightToLeft

    objectName: "vault-subtype-picker"
    spacing: 10

    Repeater {
        model: picker.model
        delegate: VaultCatalogTile {
            required property int index
            required property var model
            objectName: "vault-subtype-" + model.entry
            width: picker.width
            title: model.title
            description: model.description
            glyph: ""
            rightToLeft: picker.rightToLeft
            onActivated: picker.model.select(index)
        }
    }
}
