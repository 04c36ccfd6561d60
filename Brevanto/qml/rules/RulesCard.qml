// The card look of the rules' views: a rounded panel of corner radius 16 with a hairline edge.
import QtQuick

Rectangle {
    radius: 16
    color: shell.theme.cardFill
    border.width: 1
    border.color: shell.theme.cardEdge
}
