// The sheets' capsule button: prominent (filled with the tint) or plain (washed).
import QtQuick

Rectangle {
    id: button
    property string text: ""
    property bool prominent: false
    property color tint: shell.theme.accent
    property real buttonHeight: 30
    signal clicked()
    function click() {
        if (enabled)
            clicked()
    }

    implicitWidth: Math.max(label.implicitWidth + 32, 76)
    implicitHeight: buttonHeight
    radius: height / 2
    color: prominent ? tint : shell.theme.wash
    opacity: enabled ? (press.pressed ? 0.85 : 1) : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: text

    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        font.pixelSize: 13
        font.weight: button.prominent ? Font.DemiBold : Font.Normal
        color: button.prominent ? "white" : shell.theme.ink
    }
    MouseArea {
        id: press
        anchors.fill: parent
        onClicked: button.click()
    }
}
