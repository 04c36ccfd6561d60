// The switch of a view's ambient motion (drifting glows, a floating cloud, a creeping light):
// it plays for `span` milliseconds each time its window comes to the front, then rests, so a
// window that nobody is using draws nothing. Never under reduced motion or in pictures, never
// while the window is hidden or (unless `inFront` says otherwise) behind another. Motion that
// reads a clock reads `seconds`, which stands while the motion rests and goes on from there.
import QtQuick
import QtQuick.Window

Item {
    id: ambient
    property int span: 5000
    // The owner's own condition (the item shown, its tab chosen).
    property bool wanted: true
    // Whether the window counts as in front: active, as a window the person works in is (a
    // panel that never takes the keyboard says `shown` instead).
    property bool inFront: Window.active
    readonly property bool shown: Window.visibility !== Window.Hidden
                                  && Window.visibility !== Window.Minimized
    readonly property bool woken: wanted && shown && inFront && !shell.still
    property bool awake: false
    readonly property bool playing: woken && awake
    // Whether anything reads `seconds` (a clock-driven owner); otherwise nothing ticks.
    property bool ticks: false
    // How often `seconds` moves: each tick is a frame of the whole window.
    property int ticksPerSecond: 30
    property real seconds: 0

    visible: false
    onWokenChanged: if (woken) wake()
    Component.onCompleted: if (woken) wake()
    function wake() {
        awake = true
        rest.restart()
    }
    Timer {
        id: rest
        interval: ambient.span
        onTriggered: ambient.awake = false
    }
    Timer {
        interval: 1000 / ambient.ticksPerSecond
        repeat: true
        running: ambient.playing && ambient.ticks
        property double last: 0
        onRunningChanged: last = Date.now()
        onTriggered: {
            const now = Date.now()
            ambient.seconds += Math.min(0.1, (now - last) / 1000)
            last = now
        }
    }
}
