// The two-point band under the search field that moves while the query is being read: a
// gradient twice as wide as the band travelling right to left once every 1.4 s. It fades in
// and out with `on`; under reduced motion (and in renders) it stands still on its middle.
import QtQuick

Item {
    id: root
    property bool on: false
    readonly property bool calm: shell.still
    property real phase: 0.5
    implicitHeight: 2
    clip: true
    opacity: on ? 1 : 0
    Behavior on opacity {
        NumberAnimation { duration: 250; easing.type: Easing.OutCubic }
    }
    Accessible.ignored: true

    NumberAnimation on phase {
        from: 0
        to: 1
        duration: 1400
        loops: Animation.Infinite
        running: root.on && !root.calm
        onStopped: root.phase = 0.5
    }

    Rectangle {
        width: root.width * 2
        height: root.height
        x: (1 - 3 * root.phase) * root.width
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.00; color: Qt.rgba(85 / 255, 82 / 255, 238 / 255, 0) }
            GradientStop { position: 0.25; color: Qt.rgba(111 / 255, 107 / 255, 1, 1) }
            GradientStop { position: 0.50; color: Qt.rgba(199 / 255, 155 / 255, 1, 1) }
            GradientStop { position: 0.75; color: Qt.rgba(1, 159 / 255, 198 / 255, 1) }
            GradientStop { position: 1.00; color: Qt.rgba(1, 159 / 255, 198 / 255, 0) }
        }
    }
}
