// The small capsule button of the panel's rows: filled with the accent when prominent.
import QtQuick
import ".." as App

Rectangle {
    id: pill
    property string title: ""
    property bool prominent: false
    property string help: ""
    signal clicked()
    function click() { if (enabled) clicked() }
    implicitWidth: label.implicitWidth + 22
    height: 24
    radius: 12
    color: prominent ? shell.theme.accent : Qt.rgba(shell.theme.primary.r, shell.theme.primary.g, shell.theme.primary.b, 0.09)
    scale: press.pressed ? 0.95 : 1
    opacity: press.pressed ? 0.8 : 1
    Behavior on scale { enabled: !shell.still; SpringAnimation { spring: 6; damping: 0.7 } }
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: help
    Text {
        id: label
        anchors.centerIn: parent
        text: pill.title
        font.pointSize: 11.5 * 0.75
        font.weight: Font.DemiBold
        color: pill.prominent ? "white" : shell.theme.primary
    }
    TapHandler { id: press; onTapped: pill.clicked() }
    App.HoverTip { text: pill.help }
    App.KeyFocus {}
}
