// The boards' switch: a green capsule when on, a washed one when off, with a white thumb that
// slides to the on end. `toggled` carries the value asked for; the owner decides what the
// switch then shows, so a change from outside slides it just like a click.
import QtQuick
import Brevanto.Look
import ".." as App

Rectangle {
    id: sw
    property bool on: false
    property string label: ""
    signal toggled(bool on)
    function click() {
        if (enabled)
            toggled(!on)
    }
    implicitWidth: 38
    implicitHeight: 22
    radius: height / 2
    opacity: enabled ? 1 : 0.45
    color: on ? shell.theme.boardSuccess : shell.theme.boardSwitchOff
    Behavior on color { enabled: !shell.still; ColorAnimation { duration: 240 } }
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checked: on
    Accessible.checkable: true
    Accessible.onToggleAction: click()
    Accessible.onPressAction: click()

    Item {
        id: thumb
        width: 18
        height: 18
        y: 2
        x: sw.on ? sw.width - width - 2 : 2
        Behavior on x { enabled: !shell.still; SpringAnimation { spring: 7; damping: 0.45; epsilon: 0.1 } }
        SoftShadow {
            x: -1.5
            y: -1.5 + 1
            width: 21
            height: 21
            blur: 1.5
            radius: 9
            color: Qt.rgba(0, 0, 0, 0.3)
        }
        Rectangle {
            anchors.fill: parent
            radius: 9
            color: "white"
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: sw.enabled
        onClicked: sw.click()
    }
    App.KeyFocus {}
}
