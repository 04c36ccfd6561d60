// A tooltip for the item it sits in: shown after the pointer has rested on it, under it, or
// over it where the window ends below. The bubble lies over the whole window, so that neither a
// later sibling nor the window's edge hides it.
import QtQuick

Item {
    id: tip
    property string text: ""
    anchors.fill: parent
    z: 100

    HoverHandler { id: hover; enabled: tip.text !== "" }
    Timer { id: wait; interval: 700; running: hover.hovered; onTriggered: bubble.show() }
    Connections { target: hover; function onHoveredChanged() { if (!hover.hovered) bubble.visible = false } }
    Rectangle {
        id: bubble
        objectName: "hoverTip"
        readonly property string text: tip.text
        visible: false
        parent: tip.Window.contentItem ? tip.Window.contentItem : tip
        z: 1000
        // A long help wraps rather than run out of a narrow window.
        readonly property real widest: Math.max(40, Math.min(280, parent.width - 16))
        width: Math.min(label.implicitWidth, widest) + 16
        height: label.implicitHeight + 8
        radius: 6
        color: shell.theme.paper
        border.width: 1
        border.color: shell.theme.hairline
        function show() {
            const area = parent
            const at = tip.mapToItem(area, 0, 0)
            const below = at.y + tip.height + 6
            y = below + height <= area.height ? below : Math.max(0, at.y - height - 6)
            // Its right edge at the item's where it is wider, and inside the window.
            x = Math.max(0, Math.min(at.x + Math.min(0, tip.width - width), area.width - width))
            visible = true
        }
        Text {
            id: label
            anchors.centerIn: parent
            width: parent.width - 16
            text: tip.text
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: shell.theme.ink
        }
    }
}
