// The panel card's sky: a violet gradient from top to bottom with a soft glow drifting across
// its top once a minute, a while after the panel shows; still at phase 0.3 under reduced motion
// or in a render. Hidden from accessibility.
import QtQuick
import Brevanto.Look
import ".."

Item {
    id: sky
    clip: true
    Accessible.ignored: true
    property real phase: shell.still ? 0.3 : (Look.seconds() % 60) / 60
    // The card's corner radius, and the colour around the card that rounds the glow's corners.
    property real radius: 0
    property color cornerColour: "transparent"

    function mix(a, b, t) {
        return Qt.rgba(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1)
    }

    Rectangle {
        // The gradient's ends lie a tenth beyond the view's top and bottom.
        anchors.fill: parent
        radius: sky.radius
        gradient: Gradient {
            GradientStop { position: 0; color: sky.mix(shell.theme.panelSkyTop, shell.theme.panelSkyMiddle, 0.0833 / 0.48) }
            GradientStop { position: (0.48 * 1.2 - 0.1); color: shell.theme.panelSkyMiddle }
            GradientStop { position: 1; color: sky.mix(shell.theme.panelSkyMiddle, shell.theme.panelSkyBottom, (0.9167 - 0.48) / 0.52) }
        }
    }

    Item {
        id: glow
        width: 244
        height: 114
        x: sky.width * (sky.phase - 0.5) + (2.2 * sky.phase - 0.6) * 190
        y: -19
        // Concentric ellipses stand in for the glow's radial gradient.
        Repeater {
            model: 32
            Rectangle {
                readonly property real f: 1 - index / 32
                anchors.centerIn: parent
                width: glow.width * f
                height: glow.height * f
                radius: height / 2
                color: shell.theme.panelGlow
                opacity: (f > 0.74 ? 0.2 * (1 - (f - 0.74) / 0.26)
                         : f > 0.42 ? 0.2 + 0.5 * (0.74 - f) / 0.32
                         : 0.7 + 0.3 * (0.42 - f) / 0.42) / 8
            }
        }
    }

    Canvas {
        // Rounds the glow's corners with the colour around the card.
        anchors.fill: parent
        visible: sky.radius > 0
        property color fill: sky.cornerColour
        onFillChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const c = getContext("2d");
            c.reset();
            c.fillStyle = fill;
            const r = sky.radius, w = width, h = height;
            c.beginPath();
            c.rect(0, 0, w, h);
            c.moveTo(r, 0);
            c.arcTo(w, 0, w, h, r);
            c.arcTo(w, h, 0, h, r);
            c.arcTo(0, h, 0, 0, r);
            c.arcTo(0, 0, w, 0, r);
            c.closePath();
            c.fillRule = Qt.OddEvenFill;
            c.fill();
        }
    }

    readonly property real start: Look.seconds()
    Ambient {
        // The panel takes no part in the window order: shown is in front.
        inFront: true
        wanted: sky.visible
        ticks: true
        onSecondsChanged: sky.phase = ((sky.start + seconds) % 60) / 60
    }
}
