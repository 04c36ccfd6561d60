// One legend entry: a 7-point dot of the colour and its label.
import QtQuick
import QtQuick.Layouts

RowLayout {
    property color colour
    property string label
    spacing: 5
    Rectangle { width: 7; height: 7; radius: 3.5; color: parent.colour }
    Text { text: parent.label; font.pixelSize: 11; color: shell.theme.panelInk }
}
