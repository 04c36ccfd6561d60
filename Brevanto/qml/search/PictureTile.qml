// A picture hit: its thumbnail (or the photo symbol on the accent wash), the badge of what it
// shows at the bottom left, and the accent stroke while selected.
import QtQuick
import Brevanto.Search

Item {
    id: root
    property var hit: ({})
    readonly property bool selected: hit.selected === true
    signal picked(string id)
    signal opened(string id)

    objectName: "tile-" + (hit.id || "")
    implicitWidth: 108
    implicitHeight: 80
    Accessible.role: Accessible.Button
    Accessible.name: hit.name || ""
    Accessible.selected: selected

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: shell.theme.accentWash
        visible: !thumb.decoded
        SearchSymbol {
            anchors.centerIn: parent
            size: 22
            symbol: "photo"
            color: shell.theme.accentInk
        }
    }
    Thumbnail {
        id: thumb
        anchors.fill: parent
        radius: 10
        bytes: root.hit.thumb || ""
    }
    Rectangle {
        visible: (root.hit.tag || "") !== ""
        x: 6
        y: root.height - height - 6
        height: 18
        width: Math.min(badge.implicitWidth, root.width - 26) + 14
        clip: true
        radius: 9
        color: Qt.rgba(20 / 255, 18 / 255, 50 / 255, 0.62)
        Accessible.name: "Shows " + (root.hit.firstTag || "")
        Row {
            id: badge
            anchors.centerIn: parent
            spacing: 3
            SearchSymbol {
                anchors.verticalCenter: parent.verticalCenter
                size: 8
                symbol: "sparkle"
                color: "white"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, root.width - 26 - 11)
                elide: Text.ElideRight
                text: root.hit.tag || ""
                maximumLineCount: 1
                font.pixelSize: 10
                font.weight: Font.DemiBold
                color: "white"
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "transparent"
        border.width: root.selected ? 2.5 : 1
        border.color: root.selected ? shell.theme.accent : Qt.rgba(0, 0, 0, 0.06)
    }
    MouseArea {
        anchors.fill: parent
        onDoubleClicked: root.opened(root.hit.id)
        onClicked: root.picked(root.hit.id)
    }
}
