// A small capsule label of the versions window: green for the file as it is now, else accent.
import QtQuick

Rectangle {
    property string text: ""
    property bool good: false
    implicitWidth: label.implicitWidth + 18
    implicitHeight: 20
    radius: 10
    color: good ? Qt.rgba(shell.theme.goodInk.r, shell.theme.goodInk.g, shell.theme.goodInk.b, 0.16)
                : shell.theme.accentWash
    Text {
        id: label
        anchors.centerIn: parent
        text: parent.text
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: parent.good ? shell.theme.goodInk : shell.theme.accentInk
    }
}
