// The content of the drop tray's panel: the tray's canvas, the drop target over the whole
// canvas (the tiles answer through the model's hit test) and, on a folder tile of a tray
// opened from the menu, a right-click that pins or unpins it.
import QtQuick
import Brevanto.Tray

Item {
    id: root
    required property QtObject tray
    required property QtObject panel

    implicitWidth: 680
    implicitHeight: tray.canvasHeight

    TrayCanvas {
        anchors.fill: parent
        tray: root.tray
    }

    DropArea {
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => { drag.accepted = root.panel.dragEntered(drag.x, drag.y) }
        onPositionChanged: (drag) => { drag.accepted = root.panel.dragMoved(drag.x, drag.y) }
        onExited: root.panel.dragExited()
        onDropped: (drop) => {
            if (root.panel.dropped(drop.x, drop.y, drop.urls)) drop.acceptProposedAction()
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton | Qt.LeftButton
        hoverEnabled: true
        onPositionChanged: (mouse) => root.panel.hover(mouse.x, mouse.y)
        onClicked: (mouse) => root.panel.clicked(mouse.x, mouse.y, mouse.button === Qt.RightButton)
    }
}
