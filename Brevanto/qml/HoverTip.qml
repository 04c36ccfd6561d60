// A tooltip for the item it sits in: shown under it after the pointer has rested on it.
import QtQuick

Item {
    id: tip
    property string text: ""
    anchors.fill: parent
    z: 100

    HoverHandler { id: hover }
    Timer { id: wait; interval: 700; running: hover.hovered; onTriggered: bubble.visible = true }
    Connections { target: hover; function onHoveredChanged() { if (!hover.hovered) bubble.visible = false } }
    Rectangle {
        id: bubble
        visible: false
        y: tip.height + 6
        x: Math.min(0, tip.width - width)
        width: label.implicitWidth + 16
        height: label.implicitHeight + 8
        radius: 6
        color: shell.theme.paper
        border.width: 1
        border.color: shell.theme.hairline
        Text { id: label; anchors.centerIn: parent; text: tip.text; font.pixelSize: 12; color: shell.theme.ink }
    }
}
