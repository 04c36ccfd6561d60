// The root of a window of fixed size: `size` less the title bar's height (at least 120 points).
// The desktop frames the window and draws its title bar above the content, so nothing is taken
// off (`bar` stays at its first value, 0 here). A screen too short for it gets a shorter window,
// whose content makes do with the height it has.
import QtQuick

Item {
    id: fixed
    property size size: Qt.size(800, 620)
    property real bar: 0
    default property alias content: holder.data
    implicitWidth: size.width
    implicitHeight: Math.max(size.height - bar, 120)

    Item {
        id: holder
        anchors.fill: parent
    }
}
