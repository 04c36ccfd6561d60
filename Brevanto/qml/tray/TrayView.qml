// The content of the drop tray's panel: the tray's canvas, the drop target over the whole
// canvas (the tiles answer through the model's hit test), the clicks that answer the ask
// stage's question and, on a folder tile of a tray opened from the menu, a right-click that
// pins or unpins it. A window cut at the screen's edge shows the canvas from `shift` on: the
// panel is told canvas coordinates.
import QtQuick
import Brevanto.Tray

Item {
    id: root
    required property QtObject tray
    required property QtObject panel
    property real shift: 0

    implicitWidth: 680
    implicitHeight: tray.canvasHeight

    TrayCanvas {
        anchors.fill: parent
        tray: root.tray
        shift: root.shift
    }

    DropArea {
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => { drag.accepted = root.panel.dragEntered(drag.x + root.shift, drag.y) }
        onPositionChanged: (drag) => {
            drag.accepted = root.panel.dragMoved(drag.x + root.shift, drag.y)
        }
        onExited: root.panel.dragExited()
        onDropped: (drop) => {
            if (root.panel.dropped(drop.x + root.shift, drop.y, drop.urls)) drop.acceptProposedAction()
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton | Qt.LeftButton
        hoverEnabled: true
        onPositionChanged: (mouse) => root.panel.hover(mouse.x + root.shift, mouse.y)
        onClicked: (mouse) => root.panel.clicked(mouse.x + root.shift, mouse.y,
                                                 mouse.button === Qt.RightButton)
    }
}
