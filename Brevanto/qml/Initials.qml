// A round badge with the initials of a name (or an address) on a diagonal gradient.
import QtQuick
import Brevanto.Look

Item {
    id: badge
    property string name: ""
    property real size: 30
    property var colours: ["#8E7BFF", "#5552EE"]
    property color ink: "white"
    readonly property string letters: Look.letters(name)
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    GradientDisc {
        anchors.fill: parent
        colours: badge.colours
    }
    Text {
        anchors.centerIn: parent
        text: badge.letters
        color: badge.ink
        font.pixelSize: 0.37 * badge.size
        font.weight: Font.DemiBold
    }
}
