// The app's capsule push button: prominent (filled with the tint, white label, a bright upper
// rim) or plain (washed, ink label). It brightens under the pointer and shrinks a little while
// pressed; disabled it is dimmed and does not brighten.
import QtQuick

Item {
    id: button
    property string text: ""
    property bool prominent: false
    property color tint: shell.theme.accent
    property real buttonHeight: 30
    readonly property bool over: hover.hovered
    signal clicked()
    function click() {
        if (enabled)
            clicked()
    }

    implicitWidth: label.implicitWidth + 32
    implicitHeight: buttonHeight
    opacity: enabled ? 1 : 0.4
    Accessible.role: Accessible.Button
    Accessible.name: text

    Item {
        anchors.fill: parent
        scale: press.pressed ? 0.96 : 1
        Behavior on scale { enabled: !shell.still; NumberAnimation { duration: 200; easing.type: Easing.OutBack; easing.overshoot: 0.6 } }

        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: button.prominent ? button.tint : shell.theme.wash
        }
        // The upper rim: a 1-point ring of white fading to clear at the middle.
        Rectangle {
            visible: button.prominent
            anchors.fill: parent
            radius: height / 2
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.3) }
                GradientStop { position: 0.5; color: "transparent" }
            }
            Rectangle {
                anchors.fill: parent
                anchors.margins: 1
                radius: height / 2
                color: button.tint
            }
        }
        // Brightness raised under the pointer.
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: "white"
            opacity: button.over && button.enabled ? 0.07 : 0
            Behavior on opacity { enabled: !shell.still; NumberAnimation { duration: 140; easing.type: Easing.OutQuad } }
        }
        Text {
            id: label
            anchors.centerIn: parent
            text: button.text
            font.pixelSize: 13
            font.weight: button.prominent ? Font.DemiBold : Font.Medium
            color: button.prominent ? "white" : shell.theme.ink
        }
    }
    HoverHandler { id: hover }
    MouseArea {
        id: press
        anchors.fill: parent
        onClicked: button.click()
    }
    KeyFocus { radius: button.height / 2 }
}
