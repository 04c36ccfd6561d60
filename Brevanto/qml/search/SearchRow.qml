// One result: the kind's icon tile, the name over its second line, and where the item lies.
// The top hit's row is bigger. The selected row sits on the accent highlight in white. A
// single click selects it, a double click opens it. It enters once, after `after` seconds.
import QtQuick

Item {
    id: root
    property var hit: ({})
    property bool big: false
    property real after: 0.1
    readonly property bool selected: hit.selected === true
    readonly property bool calm: shell.still
    readonly property color soft: selected ? Qt.rgba(1, 1, 1, 0.86) : shell.theme.inkSoft
    signal picked(string id)
    signal opened(string id)

    objectName: "row-" + (hit.id || "")
    implicitHeight: big ? 60 : 48
    Accessible.role: Accessible.Button
    Accessible.name: (hit.name || "") + ", " + (hit.detail || "")
    Accessible.selected: selected

    // Arrival: a fade from 8 points below, once per row.
    property bool here: calm
    opacity: here ? 1 : 0
    transform: Translate { y: root.here ? 0 : 8; Behavior on y { NumberAnimation { duration: 400; easing.type: Easing.OutQuart } } }
    Behavior on opacity { NumberAnimation { duration: root.calm ? 150 : 400; easing.type: Easing.OutQuart } }
    Timer { interval: root.after * 1000; running: !root.here; onTriggered: root.here = true }

    // The highlight with its soft accent shadow.
    Item {
        anchors.fill: parent
        visible: root.selected
        Repeater {
            model: 4
            Rectangle {
                required property int index
                anchors.fill: parent
                anchors.margins: -index * 2
                anchors.topMargin: 6 - index * 2
                anchors.bottomMargin: -6 - index * 2
                radius: 12 + index * 2
                color: Qt.rgba(85 / 255, 82 / 255, 238 / 255, 0.35 / (index + 2.5))
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: shell.theme.accent
        }
    }

    Row {
        id: content
        x: 12
        width: root.width - 24
        height: root.height
        spacing: 12
        Rectangle {
            width: root.big ? 40 : 32
            height: width
            anchors.verticalCenter: parent.verticalCenter
            radius: root.big ? 9 : 8
            color: root.selected ? "white" : shell.theme.accentWash
            SearchSymbol {
                anchors.centerIn: parent
                size: root.big ? 20 : 16
                symbol: root.hit.symbol || "doc"
                color: root.selected ? Qt.rgba(71 / 255, 68 / 255, 216 / 255, 1) : shell.theme.accentInk
            }
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            width: content.width - (root.big ? 40 : 32) - 12 - 12 - place.width
            spacing: root.big ? 2 : 1
            Text {
                width: parent.width
                text: root.hit.name || ""
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: root.big ? 14 : 13
                font.weight: root.big ? Font.DemiBold : Font.Medium
                color: root.selected ? "white" : shell.theme.ink
            }
            Text {
                width: parent.width
                text: root.hit.detail || ""
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: root.big ? 12 : 11
                color: root.soft
            }
        }
        Text {
            id: place
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(200, implicitWidth)
            text: root.hit.location || ""
            elide: Text.ElideLeft
            horizontalAlignment: Text.AlignRight
            maximumLineCount: 1
            font.pixelSize: root.big ? 12 : 11
            color: root.soft
        }
    }

    MouseArea {
        anchors.fill: parent
        onDoubleClicked: root.opened(root.hit.id)
        onClicked: root.picked(root.hit.id)
    }
}
