// The boards' button: blue (accent fill, white semibold label, a light rim on its upper half)
// or quiet (washed fill, ink label); it grows with its label, brightens under the pointer,
// shrinks a little while pressed and fades when disabled.
import QtQuick
import ".." as App

Item {
    id: button
    property string text: ""
    property string kind: "blue"
    property real buttonHeight: 30
    property real padding: 14
    property real radius: -1
    property real fontSize: 13
    property string accessibleName: text
    signal clicked()
    function click() {
        if (enabled)
            clicked()
    }

    implicitWidth: label.implicitWidth + 2 * padding
    implicitHeight: buttonHeight
    opacity: enabled ? 1 : 0.4
    scale: press.pressed ? 0.96 : 1
    Behavior on scale { enabled: !shell.still; NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: click()

    Rectangle {
        id: face
        anchors.fill: parent
        radius: button.radius >= 0 ? button.radius : height / 2
        color: button.kind === "blue" ? shell.theme.accent : shell.theme.boardQuietFill
        border.width: 0
    }
    // The blue button's rim: a light edge on its upper half.
    Item {
        visible: button.kind === "blue"
        width: parent.width
        height: parent.height / 2
        clip: true
        Rectangle {
            width: button.width
            height: button.height
            radius: face.radius
            color: "transparent"
            border.width: 0.5
            border.color: Qt.rgba(1, 1, 1, 0.35)
        }
    }
    // The hover brightening.
    Rectangle {
        anchors.fill: parent
        radius: face.radius
        color: "white"
        opacity: press.containsMouse && button.enabled ? 0.06 : 0
        Behavior on opacity { enabled: !shell.still; NumberAnimation { duration: 120 } }
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        font.pixelSize: button.fontSize
        font.weight: button.kind === "blue" ? Font.DemiBold : Font.Normal
        color: button.kind === "blue" ? "white" : shell.theme.boardInk
    }
    MouseArea {
        id: press
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.click()
    }
    App.KeyFocus { radius: face.radius }
}
