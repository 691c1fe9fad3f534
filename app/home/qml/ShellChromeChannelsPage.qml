// Destination 5: the verified channels, under the channels title. The shell
// hands the section in (built with its API client and session runtime).
import QtQuick
import Zelvane

ShellChromeSectionPage {
    objectName: "channels-notifications-page"
    property ShellChromeModel model
    title: model ? model.channelsLabel : ""
}
