// The small green capsule that tells how much can be won; never wraps or truncates.
import QtQuick

Rectangle {
    property alias text: label.text
    implicitWidth: label.implicitWidth + 16
    implicitHeight: 20
    radius: 10
    color: Qt.rgba(52 / 255, 199 / 255, 89 / 255, 0.16)
    Text {
        id: label
        anchors.centerIn: parent
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: shell.dark ? "#5BE07F" : "#1F8A3B"
    }
}
