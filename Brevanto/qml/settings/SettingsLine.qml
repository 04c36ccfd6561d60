// The hairline between rows, starting under the labels of rows with tiles.
import QtQuick

Item {
    implicitHeight: 1
    Rectangle {
        x: 52
        width: parent.width - 52
        height: 1
        color: shell.theme.hairline
    }
}
