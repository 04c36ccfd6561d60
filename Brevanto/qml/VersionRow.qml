// One line of the version list: its dot on the timeline, the time over the size; raised and
// ringed when chosen, washed under the pointer.
import QtQuick

Item {
    id: line
    property string title: ""
    property string size: ""
    property bool now: false
    property bool on: false
    signal chosen()
    readonly property bool over: hover.hovered

    implicitHeight: Math.max(46, texts.implicitHeight + 16)
    Accessible.role: Accessible.ListItem
    Accessible.name: title + ", " + size
    Accessible.selected: on

    Rectangle {
        anchors.fill: parent
        radius: 12
        visible: line.on || line.over
        color: line.on ? shell.theme.sheen : shell.theme.wash
        border.width: line.on ? 1.5 : 0
        border.color: shell.theme.accent
    }
    Rectangle {
        x: 12 + 5 - 9
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        radius: 9
        color: shell.theme.accentWash
        opacity: line.on ? 1 : 0
    }
    Rectangle {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 10
        height: 10
        radius: 5
        color: line.on ? shell.theme.accent
                       : line.now ? shell.theme.goodInk
                                  : (shell.dark ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(23 / 255, 22 / 255, 59 / 255, 0.18))
    }
    Column {
        id: texts
        x: 12 + 10 + 12
        width: parent.width - x - 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Text {
            width: parent.width
            text: line.title
            font.pixelSize: 13
            font.weight: line.on ? Font.DemiBold : Font.Medium
            color: shell.theme.ink
            elide: Text.ElideRight
        }
        Text {
            text: line.size
            font.pixelSize: 11
            color: shell.theme.inkSoft
        }
    }
    HoverHandler { id: hover }
    MouseArea {
        anchors.fill: parent
        onClicked: line.chosen()
    }
}
