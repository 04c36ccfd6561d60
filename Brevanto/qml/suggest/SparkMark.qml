// The small sparkle before a proposed name: it pulses between a dim, small look and a bright,
// full one; pictures and reduced motion show the full mark, still.
import QtQuick
import ".."
import "../search"

SearchSymbol {
    id: mark
    // 0: dim and small, 1: bright and full.
    property real bright: shell.still ? 1 : 0
    size: 11
    symbol: "sparkle"
    color: shell.theme.accentInk
    opacity: 0.55 + 0.45 * bright
    scale: 0.92 + 0.14 * bright
    transformOrigin: Item.Center

    // It pulses a while each time the window comes to the front.
    SequentialAnimation on bright {
        objectName: "pulse"
        running: !shell.still
        paused: running && !pulsing.playing
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: 1; duration: 1300; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 1; to: 0; duration: 1300; easing.type: Easing.InOutQuad }
    }
    // At rest it shows the full mark, as pictures do.
    Ambient {
        id: pulsing
        span: 2600
        onPlayingChanged: if (!playing) mark.bright = 1
    }
}
