// The app's switch: a track and a knob, on or off, greyed while disabled. `toggled` carries the
// value asked for; the owner decides what the switch then shows.
import QtQuick
import ".."

Rectangle {
    id: sw
    property bool on: false
    property string label: ""
    signal toggled(bool on)
    function click() {
        if (enabled)
            toggled(!on)
    }
    implicitWidth: 40
    implicitHeight: 24
    radius: 12
    // Greyed, not gone: an off switch that cannot be changed keeps its outline on a white card.
    opacity: enabled ? 1 : 0.7
    color: on ? shell.theme.accent : (shell.dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0.09, 0.086, 0.23, 0.14))
    border.width: on ? 0 : 1
    border.color: shell.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0.09, 0.086, 0.23, 0.24)
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checked: on
    Rectangle {
        width: 20
        height: 20
        radius: 10
        y: 2
        x: sw.on ? sw.width - 22 : 2
        color: "white"
        border.width: sw.on ? 0 : 0.5
        border.color: Qt.rgba(0.09, 0.086, 0.23, 0.22)
        Behavior on x { enabled: !shell.still; NumberAnimation { duration: 160 } }
    }
    MouseArea {
        anchors.fill: parent
        enabled: sw.enabled
        onClicked: sw.toggled(!sw.on)
    }
    KeyFocus {}
}
