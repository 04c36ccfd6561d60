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
    // The row's menu: "Show in File Manager" and, for a duplicate, the copy that is kept.
    RowMenu {
        anchors.fill: parent
        entries: itemRow.row.menu || []
        onPicked: (path) => itemRow.model.reveal(path)
    }
}
