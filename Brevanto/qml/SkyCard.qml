// A frosted card that lifts a little under the pointer; its content fills it.
import QtQuick
import Brevanto.Look

Item {
    id: card
    property real radius: 20
    readonly property bool over: hover.hovered
    default property alias content: face.data

    HoverHandler { id: hover }

    SoftShadow {
        id: shadow
        property real spread: card.over ? 22 : 15
        x: -spread
        y: -spread + (card.over ? 18 : 10) + lift.y
        width: card.width + 2 * spread
        height: card.height + 2 * spread
        blur: spread
        radius: card.radius
        color: shell.theme.frostShadow
        Behavior on spread { enabled: !shell.commandRun; NumberAnimation { duration: 350; easing.type: Easing.Bezier; easing.bezierCurve: [0.2, 0.9, 0.2, 1.0, 1, 1] } }
    }
    Rectangle {
        id: face
        width: card.width
        height: card.height
        transform: Translate {
            id: lift
            y: card.over && !shell.reduceMotion ? -4 : 0
            Behavior on y { enabled: !shell.commandRun; NumberAnimation { duration: 350; easing.type: Easing.Bezier; easing.bezierCurve: [0.2, 0.9, 0.2, 1.0, 1, 1] } }
        }
        radius: card.radius
        color: shell.theme.frostFill
        border.width: 1
        border.color: shell.theme.frostEdge
    }
}
