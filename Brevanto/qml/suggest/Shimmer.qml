// A busy bar that stands in for text still being made: a band of light sweeps across a faint
// capsule from just outside its left end to just outside its right end, again and again.
// Pictures and reduced motion show the still capsule alone.
import QtQuick

Rectangle {
    id: bar
    implicitHeight: 10
    radius: height / 2
    color: shell.dark ? Qt.rgba(1, 1, 1, 0.10) : Qt.rgba(23 / 255, 22 / 255, 59 / 255, 0.07)
    clip: true
    Accessible.ignored: true
    Rectangle {
        id: band
        objectName: "band"
        // Where the band's centre sits: from 35 points left of the bar to 35 points right of it.
        property real across: 0
        width: 70
        height: bar.height
        x: -70 + across * (bar.width + 70)
        visible: !shell.still
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 0.5; color: Qt.rgba(shell.theme.accent.r, shell.theme.accent.g, shell.theme.accent.b, 0.35) }
            GradientStop { position: 1; color: "transparent" }
        }
        NumberAnimation on across {
            running: !shell.still
            from: 0; to: 1
            duration: 1250
            easing.type: Easing.InOutQuad
            loops: Animation.Infinite
        }
    }
}
