// A square tile of a file's kind: its symbol on the accent wash, or white on a dark gradient.
import QtQuick
import Brevanto.Look

Rectangle {
    property string icon: "text-x-generic"
    property bool dark: false
    property real size: 34
    width: size
    height: size
    radius: size > 32 ? 10 : 8
    color: shell.theme.accentWash
    gradient: dark ? darkGradient : null
    Accessible.ignored: true
    Gradient {
        id: darkGradient
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: Qt.rgba(0.125, 0.141, 0.18, 1) }
        GradientStop { position: 1; color: Qt.rgba(0.349, 0.38, 0.478, 1) }
    }
    SymbolIcon {
        anchors.centerIn: parent
        width: 15
        height: 15
        symbol: parent.icon
        color: parent.dark ? "white" : shell.theme.accentInk
    }
}
