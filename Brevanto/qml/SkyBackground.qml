// The sky behind a window: the tilted gradient and up to three glows drifting left to right.
// Still under reduced motion and in pictures; frozen while the window is not active.
import QtQuick
import QtQuick.Window
import Brevanto.Look

Item {
    id: sky
    property int clouds: 2
    clip: true
    Accessible.ignored: true

    SkyPainter {
        id: painter
        anchors.fill: parent
        clouds: sky.clouds
        still: shell.still
        dark: shell.dark
        glow: shell.theme.cloudGlow
        seconds: Look.seconds()
    }
    Timer {
        interval: 1000 / 30
        repeat: true
        running: !shell.still && sky.clouds > 0 && sky.Window.active
        onTriggered: painter.seconds = Look.seconds()
    }
}
