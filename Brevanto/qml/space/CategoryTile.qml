// The coloured square of a disk category: its symbol in white on the category's gradient.
import QtQuick

Rectangle {
    property string symbol: ""
    property string colour: "#8E8E93"
    property real size: 28
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    radius: size * 8 / 28
    Accessible.ignored: true
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.lighter(colour, 1.18) }
        GradientStop { position: 1; color: colour }
    }
    SpaceSymbol {
        anchors.centerIn: parent
        width: parent.size * 0.48
        height: width
        name: parent.symbol
        color: "white"
    }
}
