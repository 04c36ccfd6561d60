// The shared card look of the free-up views: radius 16, card fill, a hairline edge inside.
import QtQuick
import QtQuick.Layouts

Rectangle {
    default property alias content: column.data
    implicitHeight: column.implicitHeight
    radius: 16
    color: shell.theme.cardFill
    border.width: 1
    border.color: shell.theme.cardEdge
    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
    }
}
