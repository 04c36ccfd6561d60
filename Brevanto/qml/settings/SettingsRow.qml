// One row of a settings card: the tile, the label with its caption, and the trailing control
// the row's model names (a switch, a pop-up, a button, a text). Controls report through the
// signals with the row's id.
import QtQuick
import QtQuick.Layouts
import ".."

Item {
    id: r
    property var row: ({})
    signal switched(string id, bool on)
    signal chose(string id, int index)
    signal pressed(string id)
    // A trusted person's row shows the initials of the name in place of the tile.
    readonly property bool hasBadge: (row.initials || "") !== ""
    readonly property bool hasSymbol: (row.symbol || "") !== "" || hasBadge
    implicitHeight: Math.max(hasSymbol ? 54 : 44, layout.implicitHeight)
    implicitWidth: 480

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: r.hasSymbol ? 12 : 14
        anchors.rightMargin: 14
        spacing: 12
        Initials {
            visible: r.hasBadge
            name: r.row.initials || ""
            size: 28
        }
        SettingsTile {
            visible: r.hasSymbol && !r.hasBadge
            symbol: r.row.symbol || ""
            colour: r.row.colour || "grey"
            size: 28
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 1
            Text {
                Layout.fillWidth: true
                text: r.row.label || ""
                elide: Text.ElideMiddle
                font.pixelSize: 13
                color: shell.theme.ink
            }
            Text {
                Layout.fillWidth: true
                visible: text !== ""
                text: r.row.caption || ""
                wrapMode: r.hasBadge ? Text.NoWrap : Text.WordWrap
                elide: r.hasBadge ? Text.ElideMiddle : Text.ElideNone
                font.pixelSize: 11
                color: shell.theme.inkSoft
            }
        }
        Item { Layout.minimumWidth: 12; Layout.fillWidth: false }
        Text {
            visible: r.row.trailing === "text" || (r.row.trailing === "button" && (r.row.buttonTitle || "") !== "" && (r.row.value || "") !== "")
            text: r.row.value || ""
            font.pixelSize: 13
            color: shell.theme.inkSoft
            elide: Text.ElideMiddle
            // A value such as "Your own bucket my-drive-bucket on …" takes what the label leaves
            // of a wide row before it is cut; the label keeps at least a third.
            Layout.maximumWidth: Math.max(300, r.width * 0.65)
        }
        BoardSwitch {
            visible: r.row.trailing === "toggle"
            objectName: "switch:" + (r.row.id || "")
            label: r.row.label || ""
            on: r.row.on === true
            enabled: r.row.enabled !== false
            onToggled: (on) => r.switched(r.row.id, on)
        }
        SettingsPopup {
            visible: r.row.trailing === "popup"
            objectName: "popup:" + (r.row.id || "")
            title: r.row.label || ""
            current: r.row.value || ""
            items: r.row.items || []
            chosen: r.row.chosen === undefined ? -1 : r.row.chosen
            enabled: r.row.enabled !== false
            onPicked: (index) => r.chose(r.row.id, index)
        }
        BoardButton {
            visible: r.row.trailing === "button"
            objectName: "button:" + (r.row.id || "")
            text: (r.row.buttonTitle || "") !== "" ? r.row.buttonTitle : (r.row.value || "")
            kind: "quiet"
            buttonHeight: 22
            padding: 10
            fontSize: 12
            enabled: r.row.enabled !== false
            onClicked: r.pressed(r.row.id)
        }
    }
}
