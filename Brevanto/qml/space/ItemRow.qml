// One clean-up candidate: tick box, name and folder (or note), and its size or its state in a
// run; a failed item says why on a second line.
import QtQuick
import QtQuick.Layouts
import ".."

Item {
    id: itemRow
    property var row: ({})
    property var model
    Layout.fillWidth: true
    implicitHeight: lines.implicitHeight + 14

    ColumnLayout {
    id: lines
    spacing: 2
    x: 14
    y: 7
    width: itemRow.width - 28

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        CheckBox {
            mark: itemRow.row.mark || "off"
            label: itemRow.row.name || ""
            enabled: itemRow.row.enabled === true
            onToggled: (value) => itemRow.model.chooseItem(itemRow.row.path, value)
        }
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Text { text: itemRow.row.name || ""; font.pixelSize: 12; color: shell.theme.ink; elide: Text.ElideMiddle; Layout.fillWidth: true }
            Text { visible: (itemRow.row.detail || "") !== ""; text: itemRow.row.detail || ""; font.pixelSize: 11; color: shell.theme.inkSoft; elide: Text.ElideMiddle; Layout.fillWidth: true }
        }
        SmallSpinner { visible: itemRow.row.state === "busy"; size: 12 }
        Text {
            visible: itemRow.row.state === "size" || itemRow.row.state === "waiting" || itemRow.row.state === "busy"
            text: itemRow.row.stateText || ""
            font.pixelSize: 12
            color: shell.theme.inkSoft
        }
        SpaceSymbol {
            visible: itemRow.row.state === "done" || itemRow.row.state === "failed"
            name: itemRow.row.state === "done" ? "checkmark.circle.fill" : "exclamationmark.triangle.fill"
            color: itemRow.row.state === "done" ? "#34C759" : "#FF9F0A"
            Layout.preferredWidth: 13
            Layout.preferredHeight: 13
            Accessible.ignored: false
            Accessible.name: itemRow.row.stateText || ""
        }
    }
    Text {
        visible: itemRow.row.failure !== undefined
        text: itemRow.row.failure || ""
        font.pixelSize: 11
        color: shell.theme.inkSoft
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
        Layout.leftMargin: 26
    }
    }
    // The row's menu on a secondary click: "Show in File Manager" and, for a duplicate, the
    // copy that is kept.
    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: itemRow.row.menu !== undefined && itemRow.row.menu.length > 0
        onTapped: (point) => {
            menu.x = point.position.x
            menu.y = point.position.y
            menu.visible = true
        }
    }
    Rectangle {
        id: menu
        visible: false
        z: 10
        width: menuColumn.implicitWidth + 8
        height: menuColumn.implicitHeight + 8
        radius: 6
        color: shell.theme.sheet
        border.width: 1
        border.color: shell.theme.cardEdge
        Column {
            id: menuColumn
            x: 4; y: 4
            Repeater {
                model: itemRow.row.menu || []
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
                            menu.visible = false
                            itemRow.model.reveal(modelData.path)
                        }
                    }
                }
            }
        }
    }
}
