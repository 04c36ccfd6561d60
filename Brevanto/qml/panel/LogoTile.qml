// The app's logo: a violet tile with a white cloud that floats up and down every 6 s a while
// after it shows (still under reduced motion and in a render).
import QtQuick
import Brevanto.Look
import ".."

Item {
    id: tile
    property real size: 48
    property real bob: 0
    width: size
    height: size
    Accessible.ignored: true
    Item {
        width: tile.size
        height: tile.size
        y: tile.bob
        SoftShadow {
            x: -13
            y: -13 + 12
            width: tile.size + 26
            height: tile.size + 26
            blur: 13
            radius: 17 * tile.size / 60
            color: Qt.rgba(0.275, 0.235, 0.706, 0.4)
        }
        Rectangle {
            anchors.fill: parent
            radius: 17 * tile.size / 60
            gradient: Gradient {
                orientation: Gradient.Vertical
                GradientStop { position: 0; color: "#6F74FF" }
                GradientStop { position: 0.7; color: "#A78BFF" }
                GradientStop { position: 1; color: "#D0A8FF" }
            }
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.35)
        }
        Rectangle {
            // The light from the top left.
            x: tile.size * 0.3 - width / 2
            y: -width / 2
            width: tile.size * 1.4
            height: width
            radius: width / 2
            opacity: 0.25
            color: "white"
            visible: false
        }
        CloudShape {
            anchors.centerIn: parent
            width: 38 * tile.size / 60
            height: 26 * tile.size / 60
            color: "white"
        }
    }
    readonly property real start: Look.seconds()
    Ambient {
        // The panel takes no part in the window order: shown is in front.
        inFront: true
        wanted: tile.visible
        ticks: true
        onSecondsChanged: tile.bob = -5 * (1 - Math.cos(2 * Math.PI * (tile.start + seconds) / 6)) / 2
    }
}
