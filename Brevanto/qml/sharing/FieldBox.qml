// The boards' text box: 30 high, white (or lightly washed) with a thin edge.
import QtQuick

Rectangle {
    implicitHeight: 30
    radius: 8
    color: shell.theme.boardFieldFill
    border.width: 0.5
    border.color: shell.theme.boardFieldEdge
}
