// The cloud-shaped gauge: a liquid fills it to `fraction`, rising once when it first shows,
// its surface travelling and the cloud floating a while each time the window comes to the
// front (Ambient), unless motion is reduced or in a picture.
import QtQuick
import QtQuick.Window
import Brevanto.Look

Item {
    id: gauge
    property real fraction: 0
    property string label: ""
    property bool filled: shell.commandRun
    readonly property real start: Look.seconds()
    readonly property real seconds: start + sway.seconds
    implicitWidth: 400
    implicitHeight: 268
    Accessible.role: Accessible.Indicator
    Accessible.name: label

    GaugePainter {
        id: painter
        anchors.fill: parent
        level: Look.gaugeLevel(gauge.fraction, gauge.filled)
        // A level that moves by less than a point is drawn at once.
        Behavior on level {
            id: rising
            enabled: !shell.still && Math.abs(rising.targetValue - painter.level) >= 1
            SequentialAnimation {
                PauseAnimation { duration: gauge.filled && painter.level >= 151 ? 350 : 0 }
                NumberAnimation { duration: 1800; easing.type: Easing.Bezier; easing.bezierCurve: [0.2, 0.9, 0.2, 1.0, 1, 1] }
            }
        }
        shift: Look.gaugeShift(gauge.seconds, shell.still)
        transform: Translate { y: Look.gaugeBob(gauge.seconds, shell.still) }
        glow: !shell.commandRun
        liquidTop: shell.theme.gaugeTop
        liquidBottom: shell.theme.gaugeBottom
        body: shell.theme.gaugeBody
    }
    Ambient {
        id: sway
        wanted: gauge.visible
        ticks: true
    }
    Component.onCompleted: filled = true
}
