// The boards' button: a rounded face, blue (filled, white text) or quiet (washed, ink text).
// click() is what a press does, so a disabled button starts nothing however it is reached.
import QtQuick

Rectangle {
    id: button
    property string text: ""
    property string kind: "blue"
    property real buttonHeight: 26
    property real padding: 12
    property real fontSize: 13
    property bool isDefault: false
    signal clicked()
    function click() {
        if (enabled)
            clicked()
    }

    implicitWidth: label.implicitWidth + 2 * padding
    implicitHeight: buttonHeight
    radius: 8
    color: kind === "blue" ? shell.theme.accent : shell.theme.wash
    opacity: enabled ? (press.pressed ? 0.85 : 1) : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: text

    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        font.pixelSize: button.fontSize
        font.weight: Font.Medium
        color: button.kind === "blue" ? "white" : shell.theme.ink
    }
    MouseArea {
        id: press
        anchors.fill: parent
        onClicked: button.click()
    }
    KeyFocus {}
}
