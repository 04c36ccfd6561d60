// A button of the versions window: a capsule, accent-filled with white text when `main`,
// washed with ink text otherwise; lighter (main) or darker under the pointer, 97 % while
// pressed, half opacity when disabled.
import QtQuick

Rectangle {
    id: button
    property string text: ""
    property bool main: false
    signal clicked()
    function click() { if (enabled) clicked() }
    readonly property bool over: hover.hovered && enabled

    implicitWidth: label.implicitWidth + 32
    implicitHeight: 30
    radius: 15
    color: {
        const base = main ? shell.theme.accent : shell.theme.wash
        if (!over) return base
        return main ? Qt.lighter(base, 1.06) : Qt.darker(base, 1.03)
    }
    opacity: enabled ? 1 : 0.5
    scale: press.pressed && enabled ? 0.97 : 1
    Behavior on scale { enabled: !shell.still; NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
    Accessible.role: Accessible.Button
    Accessible.name: text

    // The top sheen of the prominent face.
    Rectangle {
        visible: button.main
        anchors.fill: parent
        radius: parent.radius
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.3)
        opacity: 0.8
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        font.pixelSize: 13
        font.weight: button.main ? Font.DemiBold : Font.Medium
        color: button.main ? "white" : shell.theme.ink
    }
    HoverHandler { id: hover; enabled: button.enabled }
    MouseArea {
        id: press
        anchors.fill: parent
        onClicked: button.click()
    }
    KeyFocus {}
}
