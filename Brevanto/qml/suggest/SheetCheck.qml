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
        Canvas {
            anchors.fill: parent
            onPaint: {
                const c = getContext("2d");
                c.reset();
                c.strokeStyle = "white";
                c.lineWidth = width * 0.1;
                c.lineCap = "round";
                c.lineJoin = "round";
                c.beginPath();
                c.moveTo(width * 0.29, height * 0.52);
                c.lineTo(width * 0.44, height * 0.67);
                c.lineTo(width * 0.72, height * 0.36);
                c.stroke();
            }
        }
        SequentialAnimation on scale {
            running: !shell.still
            NumberAnimation { from: 0.6; to: 1.12; duration: 180; easing.type: Easing.OutCubic }
            NumberAnimation { to: 1; duration: 160; easing.type: Easing.InOutQuad }
        }
    }
}
