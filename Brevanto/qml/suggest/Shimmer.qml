// A placeholder bar with a light sweeping across it while something is on its way.
import QtQuick

Rectangle {
    id: bar
    implicitHeight: 10
    radius: height / 2
    color: shell.theme.wash
    clip: true
    Accessible.ignored: true
    Rectangle {
        width: bar.width * 0.4
        height: bar.height
        property real sweep: -0.4
        x: sweep * bar.width
        visible: !shell.still
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 0.5; color: shell.theme.sheen }
            GradientStop { position: 1; color: "transparent" }
        }
        NumberAnimation on sweep { running: !shell.still; from: -0.4; to: 1; duration: 1400; loops: Animation.Infinite }
    }
}
