// The settings' card: a rounded panel with a hairline edge; its content sets its height.
import QtQuick
import QtQuick.Layouts

Rectangle {
    default property alias content: column.data
    property alias spacing: column.spacing
    implicitWidth: 480
    implicitHeight: column.implicitHeight
    radius: 12
    color: shell.theme.cardFill
    border.width: 1
    border.color: shell.theme.cardEdge
    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
    }
}
