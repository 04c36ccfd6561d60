// The sheet's icon: a violet tile with a light edge at the top and sparkles that pulse while
// the model is at work; still in pictures and with reduced motion.
import QtQuick
import "../search"

Item {
    id: tile
    property real size: 44
    property bool thinking: false
    readonly property real radius: size * 12 / 44
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: tile.radius
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(155 / 255, 138 / 255, 1, 1) }
            GradientStop { position: 1; color: Qt.rgba(85 / 255, 82 / 255, 238 / 255, 1) }
        }
    }
    // The light edge lies inside the shape and fades out by the middle, in two steps.
    Repeater {
        model: 2
        Item {
            y: index * tile.size / 4
            width: tile.size
            height: tile.size / 4
            clip: true
            opacity: index === 0 ? 1 : 0.5
            Rectangle {
                y: -parent.y
                width: tile.size
                height: tile.size
                radius: tile.radius
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.5)
            }
        }
    }
    SearchSymbol {
        id: sparkles
        objectName: "sparkles"
        anchors.centerIn: parent
        size: tile.size / 2
        symbol: "sparkles"
        color: "white"
        property real pulse: 1
        opacity: pulse
        SequentialAnimation on pulse {
            objectName: "thinking"
            running: tile.thinking && !shell.still
            loops: Animation.Infinite
            NumberAnimation { to: 0.4; duration: 600; easing.type: Easing.InOutQuad }
            NumberAnimation { to: 1; duration: 600; easing.type: Easing.InOutQuad }
            onRunningChanged: if (!running) sparkles.pulse = 1
        }
    }
}
