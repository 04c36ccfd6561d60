// Lets its target (its parent unless told) fade in and rise 16 points into place once, after
// `delay` seconds; under reduced motion a short fade, in pictures shown from the first frame.
// Invisible itself, so layouts leave it out.
import QtQuick

Item {
    id: rises
    property Item target: parent
    property real delay: 0
    property bool shown: shell.commandRun
    property real progress: shown ? 1 : 0
    visible: false
    width: 0
    height: 0

    Behavior on progress {
        enabled: !shell.commandRun
        NumberAnimation {
            duration: shell.reduceMotion ? 200 : 800
            easing.type: shell.reduceMotion ? Easing.OutQuad : Easing.Bezier
            easing.bezierCurve: [0.2, 0.9, 0.2, 1.0, 1, 1]
        }
    }
    Binding { target: rises.target; property: "opacity"; value: rises.progress }
    Translate { id: shift; y: shell.reduceMotion ? 0 : 16 * (1 - rises.progress) }
    Timer {
        interval: shell.reduceMotion ? 0 : rises.delay * 1000
        running: !rises.shown
        onTriggered: rises.shown = true
    }
    Component.onCompleted: if (target) target.transform = [shift]
}
