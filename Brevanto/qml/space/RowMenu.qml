// A row's menu on a secondary click: one entry per {text, path}; picking one reveals its path.
// It fills the row it is put in and draws its popup where the click was.
import QtQuick

Item {
    id: rowMenu
    property var entries: []
    signal picked(string path)
    z: 10

    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: rowMenu.entries.length > 0
        onTapped: (point) => {
            popup.x = point.position.x
            popup.y = point.position.y
            popup.visible = true
        }
    }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        enabled: popup.visible
        onTapped: popup.visible = false
    }
    Rectangle {
        id: popup
        visible: false
        width: column.implicitWidth + 8
        height: column.implicitHeight + 8
        radius: 6
        color: shell.theme.sheet
        border.width: 1
        border.color: shell.theme.cardEdge
        Column {
            id: column
            x: 4; y: 4
            Repeater {
                model: rowMenu.entries
                Rectangle {
                    required property var modelData
                    width: Math.max(entry.implicitWidth + 16, 180)
                    height: 24
                    radius: 4
                    color: hover.hovered ? shell.theme.wash : "transparent"
                    Text { id: entry; x: 8; anchors.verticalCenter: parent.verticalCenter; text: modelData.text; font.pixelSize: 12; color: shell.theme.ink }
                    HoverHandler { id: hover }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            popup.visible = false
                            rowMenu.picked(modelData.path)
                        }
                    }
                }
            }
        }
    }
}
