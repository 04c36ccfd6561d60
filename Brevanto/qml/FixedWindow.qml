// The root of a window of fixed size whose content runs under the title bar: the window's size
// less the title bar's height (at least 120 points). The window draws its own title bar
// (WindowLights, with the buttons at `lights`), so no title bar is added above the content and
// `bar` stays at its first value (0 here); a window the manager decorates gets its bar above.
import QtQuick

Item {
    id: fixed
    property size size: Qt.size(800, 620)
    property point lights: Qt.point(30, 32)
    property bool tall: false
    property real bar: 0
    default property alias content: holder.data
    implicitWidth: size.width
    implicitHeight: Math.max(size.height - bar, 120)

    Item {
        id: holder
        anchors.fill: parent
    }
    WindowLights {
        objectName: "windowLights"
        centre: fixed.lights
        tall: fixed.tall
    }
}
