// A field for a 6-digit code. It filters instead of refusing: non-digits are
// dropped and a longer text (a paste) keeps its first six digits, so a typed
// "12 34 56" reads "123456". The text stays in the field until the dialog
// takes it on confirm, and is cleared when the field goes.
import QtQuick
import ZdsStyle
import Zelvane

TextField {
    id: field

    function filtered(value) {
        return value.replace(/[^0-9]/g, "").slice(0, 6)
    }

    inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
    // Codes read left to right in every language.
    LayoutMirroring.enabled: false
    horizontalAlignment: TextInput.AlignLeft
    onTextChanged: {
        const kept = filtered(text)
        if (kept !== text)
            text = kept
    }
    Component.onDestruction: clear()
}
