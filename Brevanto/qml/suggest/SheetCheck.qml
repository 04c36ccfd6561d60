// The green tick of a rename or tidy that went through; it bounces when it appears.
import QtQuick

Item {
    id: mark
    property real size: 34
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true
    Rectangle {
        id: disc
        anchors.centerIn: parent
        width: mark.size
        height: mark.size
        radius: width / 2
        color: shell.theme.acceptGreen
        Text {
            anchors.centerIn: parent
            anchors.verticalCenterOffset: 1
            text: "\u2713"
            font.pixelSize: mark.size * 0.58
            font.weight: Font.Bold
            color: "white"
        }
        SequentialAnimation on scale {
            running: !shell.still
            NumberAnimation { from: 0.6; to: 1.12; duration: 180; easing.type: Easing.OutCubic }
            NumberAnimation { to: 1; duration: 160; easing.type: Easing.InOutQuad }
        }
    }
}
