// The app's capsule text button: plain, or prominent (filled with the accent); `wide` stretches
// it and makes it taller. Pressing scales it to 0.97 at 86 % opacity.
import QtQuick
import Brevanto.Look

Item {
    id: pill
    property string title: ""
    property bool prominent: false
    property bool wide: false
    readonly property bool lit: hover.hovered && enabled
    readonly property bool pressed: press.pressed
    signal clicked()
    function click() { if (enabled) clicked() }

    implicitWidth: label.implicitWidth + 36
    implicitHeight: wide ? 38 : 32
    opacity: enabled ? 1 : 0.4
    Accessible.role: Accessible.Button
    Accessible.name: title

    SoftShadow {
        visible: pill.prominent && pill.wide && pill.enabled
        x: -8
        y: -8 + 6
        width: pill.width + 16
        height: pill.height + 16
        blur: 8
        radius: pill.height / 2
        color: Qt.rgba(0.333, 0.322, 0.933, 0.35)
    }
    Item {
        id: face
        anchors.fill: parent
        scale: pill.pressed ? 0.97 : 1
        opacity: pill.pressed ? 0.86 : 1
        Behavior on scale { enabled: !shell.still; NumberAnimation { duration: 200; easing.type: Easing.OutBack; easing.overshoot: 0.6 } }
        Behavior on opacity { enabled: !shell.still; NumberAnimation { duration: 200 } }

        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: pill.prominent
                   ? (pill.lit ? Qt.lighter(shell.theme.accent, 1.06) : shell.theme.accent)
                   : Qt.rgba(shell.theme.primary.r, shell.theme.primary.g, shell.theme.primary.b, pill.lit ? 0.13 : 0.08)
            Behavior on color { enabled: !shell.still; ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
        }
        // The prominent form's upper rim: a 1-point ring of white fading to clear at the middle.
        Rectangle {
            visible: pill.prominent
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
                color: pill.lit ? Qt.lighter(shell.theme.accent, 1.06) : shell.theme.accent
            }
        }
        Text {
            id: label
            anchors.centerIn: parent
            text: pill.title
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: pill.prominent ? "white" : shell.theme.primary
        }
    }
    HoverHandler { id: hover }
    MouseArea {
        id: press
        anchors.fill: parent
        onClicked: pill.click()
    }
    KeyFocus { radius: pill.height / 2 }
}
