// One recent file: its tile, name and detail, and a mark of where it is (in the cloud, kept
// here, or waiting to upload). Clicking shows it in the file manager.
import QtQuick
import QtQuick.Layouts
import Brevanto.Look
import ".." as App

Rectangle {
    id: row
    property var item: ({})
    readonly property string help: "Show in File Manager"
    signal clicked()
    implicitHeight: 50
    radius: 12
    color: hover.hovered ? shell.theme.wash : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: item.name || ""
    Accessible.description: help
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        spacing: 11
        FileTile {
            icon: row.item.icon || ""
            size: 34
            scale: hover.hovered ? 1.06 : 1
            Behavior on scale { enabled: !shell.still; SpringAnimation { spring: 6; damping: 0.7 } }
        }
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Text { text: row.item.name || ""; font.pixelSize: 13; font.weight: Font.Medium; color: shell.theme.ink; elide: Text.ElideMiddle; Layout.fillWidth: true }
            Text { text: row.item.detail || ""; font.pixelSize: 11; color: shell.theme.inkSoft; elide: Text.ElideRight; Layout.fillWidth: true }
        }
        Item {
            Layout.leftMargin: 8
            implicitWidth: 18
            implicitHeight: 14
            Accessible.role: Accessible.StaticText
            Accessible.name: row.item.markLabel || ""
            CloudShape {
                visible: row.item.mark === "cloud"
                anchors.centerIn: parent
                width: 18; height: 12
                color: shell.theme.inkSoft
                opacity: 0.7
            }
            SymbolIcon {
                visible: row.item.mark !== "cloud"
                anchors.centerIn: parent
                width: 14; height: 14
                // Unnamed while the cloud stands in: "cloud" is drawn above, not an icon.
                symbol: row.item.mark !== "cloud" ? (row.item.markIcon || "") : ""
                color: shell.theme.inkSoft
            }
        }
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: row.clicked() }
    App.HoverTip { text: row.help }
}
