// The one card of the app's windows: a faint fill in a rounded rectangle of radius 16, a 1-point
// edge inside it drawn over what it holds, and the content cut at the card's bounds. It adds no
// space: callers inset their content and give the card its size. Every card looks alike.
import QtQuick

Item {
    id: card
    default property alias content: inside.data
    readonly property real cornerRadius: 16
    clip: true

    Rectangle {
        objectName: "cardFill"
        anchors.fill: parent
        radius: card.cornerRadius
        color: shell.theme.cardFill
    }
    Item {
        id: inside
        anchors.fill: parent
    }
    Rectangle {
        objectName: "cardEdge"
        anchors.fill: parent
        radius: card.cornerRadius
        color: "transparent"
        border.width: 1
        border.color: shell.theme.cardEdge
    }
}
