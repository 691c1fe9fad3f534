// A status pill of the profile pages: a success pill is the dot and the label
// only, every other tone has its tinted capsule.
import QtQuick
import Zelvane

ZdsStatusPill {
    // ZdsTone: 0 neutral, 1 brand, 2 success, 3 warning, 4 critical, 5 info.
    plain: tone === 2
}
