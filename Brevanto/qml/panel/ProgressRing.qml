// A thin ring: the track and, from the top clockwise, the part done (at least a sliver).
import QtQuick
import Brevanto.Panel

Item {
    id: ring
    property real part: 0
    property string label: ""
    implicitWidth: 22
    implicitHeight: 22
    Accessible.role: Accessible.ProgressBar
    Accessible.name: label
    Ring {
        id: painter
        x: 1.5
        y: 1.5
        width: 19
        height: 19
        part: ring.part
        track: Qt.rgba(shell.theme.primary.r, shell.theme.primary.g, shell.theme.primary.b, 0.12)
        arc: shell.theme.accent
        // A step of less than a degree of the ring is drawn at once; the spring settles within
        // a tenth of one.
        Behavior on part {
            id: turning
            enabled: !shell.still && Math.abs(turning.targetValue - painter.part) >= 1 / 360
            SpringAnimation { spring: 3; damping: 1; epsilon: 1 / 3600 }
        }
    }
}
