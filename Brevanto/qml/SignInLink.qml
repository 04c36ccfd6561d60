// A small text command of the sign-in pages: violet text with a wash while hovered or pressed.
import QtQuick

Rectangle {
    id: link
    property string text: ""
    signal clicked()
    function click() {
        if (enabled)
            clicked()
    }

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 8
    radius: 6
    color: area.containsMouse || area.pressed ? Qt.rgba(shell.theme.accent.r, shell.theme.accent.g, shell.theme.accent.b, 0.08) : "transparent"
    opacity: enabled ? 1 : 0.5
    Accessible.role: Accessible.Button
    Accessible.name: text

    Text {
        id: label
        anchors.centerIn: parent
        text: link.text
        font.pixelSize: 12
        color: shell.theme.accentInk
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: link.click()
    }
    KeyFocus {}
}
