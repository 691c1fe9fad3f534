// A destination whose screen is not part of this build: its title, in the
// page frame of the channels and support pages.
import QtQuick
import Zelvane

ShellChromeSectionPage {
    objectName: "home-shell-placeholder-page"
}
