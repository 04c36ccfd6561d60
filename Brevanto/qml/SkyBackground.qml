// The sky behind a window: the tilted gradient and up to three glows drifting left to right a
// while each time the window comes to the front, then resting (Ambient). Still under reduced
// motion and in pictures.
import QtQuick
import QtQuick.Window
import Brevanto.Look

Item {
    id: sky
    property int clouds: 2
    // Where the glows stand when they first show: the wall clock's, as every sky shares.
    readonly property real start: Look.seconds()
    clip: true
    Accessible.ignored: true

    SkyPainter {
        id: painter
        anchors.fill: parent
        clouds: sky.clouds
        still: shell.still
        dark: shell.dark
        glow: shell.theme.cloudGlow
        seconds: sky.start + drift.seconds
    }
    Ambient {
        id: drift
        wanted: sky.clouds > 0
        ticks: true
    }
}
