// The sheet's icon: a violet tile with sparkles that breathe while the model is at work.
import QtQuick
import "../search"

Rectangle {
    id: tile
    property real size: 44
    property bool thinking: false
    implicitWidth: size
    implicitHeight: size
    radius: size * 0.27
    gradient: Gradient {
        GradientStop { position: 0; color: "#9B8AFF" }
        GradientStop { position: 1; color: "#5552EE" }
    }
    Accessible.ignored: true
    SearchSymbol {
        anchors.centerIn: parent
        size: tile.size / 2
        symbol: "sparkles"
        color: "white"
        property real pulse: 1
        opacity: tile.thinking ? pulse : 1
        SequentialAnimation on pulse {
            running: tile.thinking && !shell.still
            loops: Animation.Infinite
            NumberAnimation { to: 0.4; duration: 600 }
            NumberAnimation { to: 1; duration: 600 }
        }
    }
}
