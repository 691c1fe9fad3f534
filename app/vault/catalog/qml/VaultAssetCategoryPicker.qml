// The category step's picker: the ten catalog categories as tiles, in their
// fixed order, 10 px apart, sized to its content. A tap hands the category
// to the model's select(row), once; nothing stays selected. Binds to
// VaultAssetCategoryPickerModel.
import QtQuick
import Zelvane

Column {
    id: picker

    property QtObject model
    property bool rightToLeft: Zds.rightToLeft

    objectName: "vault-category-picker"
    spacing: 10

    Repeater {
        model: picker.model
        delegate: VaultCatalogTile {
            required property int index
            required property var model
            objectName: "vault-category-" + model.entry
            width: picker.width
            title: model.title
            description: model.description
            glyph: model.glyph
            rightToLeft: picker.rightToLeft
            onActivated: picker.model.select(index)
        }
    }
}
