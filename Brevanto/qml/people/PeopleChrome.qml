// The floating card of the people panels: 440 points wide on a transparent panel, 40 points
// in from the sides and 20 from the top, with a thin edge and a soft shadow; it grows in from
// 90 % while the model's `visible` holds and shrinks back when the panel closes. `opaque` (no
// compositing manager, whose blending the shadow and corners need) makes the card fill its
// window, square and unshadowed.
import QtQuick
import ".."

Item {
    id: root
    property QtObject model
    property bool fill: false
    property bool opaque: false
    default property alias content: holder.data
    property real contentHeight: 0
    readonly property var v: model ? model.view : ({})
    readonly property bool shown: v.visible === true || !fill
    implicitWidth: opaque ? card.width : 520
    implicitHeight: opaque ? card.height : card.height + 20 + 50

    Item {
        id: card
        x: root.opaque ? 0 : 40
        y: root.opaque ? 0 : 20
        width: 440
        height: root.contentHeight
        opacity: root.shown ? 1 : 0
        scale: root.shown ? 1 : 0.9
        transformOrigin: Item.Top
        Behavior on opacity { enabled: !shell.still; NumberAnimation { duration: 140; easing.type: Easing.OutCubic } }
        Behavior on scale {
            enabled: !shell.still
            NumberAnimation { duration: 420; easing.type: Easing.OutBack; easing.overshoot: 0.9 }
        }

        // The shadow, 20 points down.
        Repeater {
            model: root.opaque ? 0 : 8
            Rectangle {
                required property int index
                readonly property real spread: 3 * index - 6
                x: -spread
                y: 20 - spread
                width: card.width + 2 * spread
                height: card.height + 2 * spread - 20
                radius: 20 + spread
                color: Qt.rgba(0, 0, 0, root.shown ? 0.35 / 16 : 0)
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: root.opaque ? 0 : 20
            color: shell.theme.paper
            border.width: 0.5
            border.color: Qt.rgba(shell.theme.ink.r, shell.theme.ink.g, shell.theme.ink.b, 0.12)
        }
        Item {
            id: holder
            anchors.fill: parent
            clip: true
        }
    }
}
