// Destination 6: the support tickets, under the support title. The shell
// hands the section in (built with its API client and session runtime).
import QtQuick
import Zelvane

ShellChromeSectionPage {
    objectName: "support-ticket-page"
    property ShellChromeModel model
    title: model ? model.supportLabel : ""
}
