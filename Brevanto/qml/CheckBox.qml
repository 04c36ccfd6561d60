// A three-state check box with no title; it keeps no state: clicking reports the new value
// (on unless it shows "on") and the owner passes the new mark back in.
import QtQuick

Item {
    id: box
    property string mark: "off"  // "on", "off" or "mixed"
    property string label: ""
    signal toggled(bool value)
    function click() { if (enabled) toggled(mark !== "on") }

    implicitWidth: 16
    implicitHeight: 16
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checked: mark === "on"

    Rectangle {
        anchors.centerIn: parent
        width: 14
        height: 14
        radius: 3.5
        color: box.mark === "off" ? shell.theme.fieldFill : shell.theme.accent
        border.width: box.mark === "off" ? 1 : 0
        border.color: shell.theme.fieldEdge
        Text {
            anchors.centerIn: parent
            visible: box.mark !== "off"
            text: box.mark === "on" ? "\u2713" : "\u2212"
            color: "white"
            font.pixelSize: 11
            font.weight: Font.Bold
        }
    }
    MouseArea {
        anchors.fill: parent
        anchors.margins: -3
        onClicked: box.click()
    }
    KeyFocus { radius: 4 }
}
