// The small upload mark: an arrow rising and fading through an accent disc every 1.6 s.
import QtQuick
import Brevanto.Look

Rectangle {
    id: arrow
    property var model
    property var motion: model ? model.arrow(Look.seconds(), shell.still) : ({ offset: 0, opacity: 1 })
    width: 18
    height: 18
    radius: 9
    color: shell.theme.accent
    clip: true
    Accessible.ignored: true

    SymbolIcon {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: arrow.motion.offset
        width: 11
        height: 11
        // Not read while hidden (hidden items are still painted).
        symbol: arrow.visible ? "arrow.up" : ""
        color: "white"
        opacity: arrow.motion.opacity
    }
    Timer {
        interval: 1000 / 30
        repeat: true
        running: !shell.still && arrow.visible && arrow.model
        onTriggered: arrow.motion = arrow.model.arrow(Look.seconds(), false)
    }
}
