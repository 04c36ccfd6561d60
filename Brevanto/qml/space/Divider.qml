// The 1 pt hairline between rows of a card, inset from the leading edge.
import QtQuick
import QtQuick.Layouts

Rectangle {
    property real inset: 0
    Layout.fillWidth: true
    Layout.leftMargin: inset
    implicitHeight: 1
    color: shell.theme.hairline
}
