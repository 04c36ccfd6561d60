// The rules' on/off switch: a capsule with a sliding knob, accent when on.
import QtQuick

Rectangle {
    id: root
    property bool checked: false
    property string label: ""
    signal toggled(bool on)
    implicitWidth: 34
    implicitHeight: 20
    radius: height / 2
    color: checked ? shell.theme.accent : shell.theme.barTrack
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checked: checked
    Rectangle {
        width: root.height - 4
        height: width
        radius: width / 2
        y: 2
        x: root.checked ? root.width - width - 2 : 2
        color: "white"
        border.width: 0.5
        border.color: Qt.rgba(0, 0, 0, 0.12)
        Behavior on x { enabled: !shell.still; NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.toggled(!root.checked)
    }
}
