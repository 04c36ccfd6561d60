// A compact pop-up button: the current choice and a chevron on a raised face; a click opens the
// menu of `items` with the chosen one marked. It reports the pick; it holds no value. From the
// keyboard it answers as the desktop's drop-downs do: closed, the arrows pick the next or the
// last choice at once and Home and End the first and the last, Space and Return open the menu;
// open, the arrows, Home and End move through it, Return or Space picks, Escape closes.
import QtQuick
import ".."

Item {
    id: popup
    property string current: ""
    property var items: []
    property int chosen: -1
    property string title: ""
    signal picked(int index)
    function click() { if (enabled) menu.visible = !menu.visible }
    // The choice the keyboard lights in the open menu.
    property int lit: -1
    function keyPressed(key) {
        const last = popup.items.length - 1
        const step = key === Qt.Key_Up || key === Qt.Key_Left ? -1
                   : key === Qt.Key_Down || key === Qt.Key_Right ? 1 : 0
        if (menu.visible) {
            if (step !== 0) lit = Math.max(0, Math.min(last, lit + step))
            else if (key === Qt.Key_Home) lit = 0
            else if (key === Qt.Key_End) lit = last
            else if (key === Qt.Key_Return || key === Qt.Key_Enter || key === Qt.Key_Space) {
                menu.visible = false
                if (lit >= 0 && lit !== popup.chosen) popup.picked(lit)
            } else if (key === Qt.Key_Escape) menu.visible = false
            else return false
            return true
        }
        let next = -1
        if (step !== 0) next = Math.max(0, Math.min(last, popup.chosen + step))
        else if (key === Qt.Key_Home) next = 0
        else if (key === Qt.Key_End) next = last
        else return false
        if (next !== popup.chosen) popup.picked(next)
        return true
    }
    implicitWidth: row.implicitWidth + 19
    implicitHeight: 26
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.ComboBox
    Accessible.name: title

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 1
        anchors.bottomMargin: -1
        radius: 8
        color: shell.dark ? "transparent" : Qt.rgba(0.09, 0.086, 0.23, 0.14)
    }
    Rectangle {
        anchors.fill: parent
        radius: 8
        color: shell.dark ? Qt.rgba(1, 1, 1, 0.12) : (hover.containsMouse ? "#F7F7F7" : "white")
        border.width: 0.5
        border.color: shell.dark ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(0.09, 0.086, 0.23, 0.14)
    }
    Row {
        id: row
        x: 11
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Text {
            text: popup.current
            font.pixelSize: 13
            color: shell.theme.ink
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "\u2195"
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: shell.theme.inkSoft
        }
    }
    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: true
        enabled: popup.enabled
        onClicked: menu.visible = !menu.visible
    }
    // The menu of choices, laid over the whole window so no scrolling pane cuts it off; kept
    // inside the window, above the button when there is no room below it.
    Rectangle {
        id: menu
        objectName: "menu"
        visible: false
        onVisibleChanged: if (visible) popup.lit = popup.chosen
        parent: popup.Window.contentItem
        z: 1000
        readonly property point at: visible ? popup.mapToItem(parent, 0, popup.height + 4) : Qt.point(0, 0)
        readonly property real roomBelow: parent ? parent.height - 4 - at.y : 0
        x: parent ? Math.max(4, Math.min(at.x, parent.width - width - 4)) : at.x
        y: height <= roomBelow ? at.y : Math.max(4, at.y - popup.height - 8 - height)
        width: Math.max(popup.width, widest + 40)
        readonly property real widest: {
            let w = 0
            for (let i = 0; i < popup.items.length; ++i) w = Math.max(w, metrics.advanceWidth(popup.items[i]))
            return w
        }
        FontMetrics { id: metrics; font.pixelSize: 13 }
        height: list.implicitHeight + 8
        radius: 8
        color: shell.dark ? "#2B2850" : "white"
        border.width: 0.5
        border.color: shell.dark ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(0.09, 0.086, 0.23, 0.18)
        Column {
            id: list
            x: 4
            y: 4
            Repeater {
                model: popup.items
                Rectangle {
                    required property int index
                    required property string modelData
                    width: menu.width - 8
                    height: 24
                    radius: 5
                    readonly property bool lit: index === popup.lit
                    color: lit ? shell.theme.accent : "transparent"
                    Row {
                        id: itemRow
                        x: 6
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        Text {
                            width: 12
                            text: parent.parent.index === popup.chosen ? "✓" : ""
                            font.pixelSize: 12
                            color: parent.parent.lit ? "white" : shell.theme.ink
                        }
                        Text {
                            text: parent.parent.modelData
                            font.pixelSize: 13
                            color: parent.parent.lit ? "white" : shell.theme.ink
                        }
                    }
                    MouseArea {
                        id: itemHover
                        anchors.fill: parent
                        hoverEnabled: true
                        onContainsMouseChanged: if (containsMouse) popup.lit = parent.index
                        onClicked: {
                            menu.visible = false
                            popup.picked(parent.index)
                        }
                    }
                }
            }
        }
    }
    KeyFocus { radius: 8 }
}
