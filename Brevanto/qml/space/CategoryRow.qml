// One category of the overview's list: tile, title and detail, the gain pill, the size and a
// chevron; opens the category's page unless `row.opens` is false.
import QtQuick
import QtQuick.Layouts

Item {
    id: categoryRow
    property var row: ({})
    signal open()
    property bool hovering: false
    Layout.fillWidth: true
    implicitHeight: Math.max(48, content.implicitHeight + 12)
    Accessible.role: Accessible.Button
    Accessible.name: row.accessibility || ""

    Rectangle {
        anchors.fill: parent
        color: categoryRow.hovering && categoryRow.row.opens ? shell.theme.wash : "transparent"
    }
    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 14
        spacing: 12
        CategoryTile { size: 28; symbol: categoryRow.row.symbol || ""; colour: categoryRow.row.colour || "#8E8E93" }
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Text { text: categoryRow.row.title || ""; font.pixelSize: 13; font.weight: Font.Medium; color: shell.theme.ink; elide: Text.ElideRight; Layout.fillWidth: true }
            Text { text: categoryRow.row.detail || ""; font.pixelSize: 11; color: shell.theme.inkSoft; elide: Text.ElideRight; Layout.fillWidth: true }
        }
        GainPill { visible: (categoryRow.row.pill || "") !== ""; text: categoryRow.row.pill || "" }
        Text {
            text: categoryRow.row.size || ""
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: shell.theme.ink
            horizontalAlignment: Text.AlignRight
            Layout.minimumWidth: 64
        }
        SpaceSymbol { name: "chevron.right"; color: shell.theme.inkSoft; Layout.preferredWidth: 10; Layout.preferredHeight: 10; opacity: categoryRow.row.opens ? 1 : 0 }
    }
    HoverHandler { onHoveredChanged: categoryRow.hovering = hovered }
    MouseArea {
        anchors.fill: parent
        enabled: categoryRow.row.opens === true
        onClicked: categoryRow.open()
    }
}
