// The thanks once a message is sent: a paper plane that flies off as the words grow in, on the
// panel's sky; still under reduced motion and in pictures.
import QtQuick
import QtQuick.Layouts
import "../panel"

Rectangle {
    id: sent
    property string line: ""
    property real sentHeight: 230
    property bool flown: shell.still
    implicitHeight: sentHeight
    implicitWidth: 480
    radius: 14
    clip: true
    color: "transparent"

    PanelSky {
        anchors.fill: parent
    }
    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width - 60
        spacing: 10
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "\u2708"
            font.pixelSize: 34
            font.weight: Font.Light
            color: shell.theme.accentInk
            opacity: shell.still ? 1 : (sent.flown ? 0 : 1)
            transform: Translate { x: shell.still ? 0 : (sent.flown ? 60 : 0); y: shell.still ? 0 : (sent.flown ? -40 : 0) }
            Behavior on opacity { NumberAnimation { duration: 1600 } }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            opacity: shell.still || sent.flown ? 1 : 0
            scale: shell.still || sent.flown ? 1 : 0.6
            Behavior on opacity { NumberAnimation { duration: 1600; easing.type: Easing.Bezier; easing.bezierCurve: [0.3, 0.7, 0.3, 1.0, 1, 1] } }
            Behavior on scale { NumberAnimation { duration: 1600; easing.type: Easing.Bezier; easing.bezierCurve: [0.3, 0.7, 0.3, 1.0, 1, 1] } }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Thanks, it\u2019s sent"
                font.pixelSize: 17
                font.weight: Font.Bold
                color: shell.theme.panelInk
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: sent.line
                font.pixelSize: 13
                lineHeight: 1.15
                color: shell.theme.panelInk
            }
        }
    }
    Timer {
        interval: 300
        running: !sent.flown
        onTriggered: sent.flown = true
    }
}
