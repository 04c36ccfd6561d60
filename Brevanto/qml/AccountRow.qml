// A clickable row with an icon tile (signing out, deleting the account): the title in its
// tint, the note at the trailing end; a wash while the pointer is over it.
import QtQuick
import QtQuick.Layouts

Item {
    id: row
    property string title: ""
    property string note: ""
    property color tint: shell.theme.ink
    property string symbol: "person"
    property bool hovering: area.containsMouse
    signal clicked()
    function click() {
        if (enabled)
            clicked()
    }
    implicitWidth: 520
    implicitHeight: Math.max(54, layout.implicitHeight)

    Rectangle {
        anchors.fill: parent
        color: shell.theme.primary
        opacity: row.hovering ? 0.04 : 0
        Behavior on opacity {
            enabled: !shell.still
            NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
        }
    }
    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 14
        spacing: 12
        IconTile { symbol: row.symbol }
        Text {
            objectName: "accountRowTitle"
            text: row.title
            font.pixelSize: 13
            color: row.tint
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
        Text {
            objectName: "accountRowNote"
            visible: row.note.length > 0
            text: row.note
            font.pixelSize: 13
            color: shell.theme.inkSoft
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.click()
    }
}
