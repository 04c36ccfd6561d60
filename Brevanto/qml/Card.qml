// A card whose rows stack in a column: the one card look, its content setting its height.
import QtQuick
import QtQuick.Layouts

CardFace {
    default property alias rows: column.data
    property alias spacing: column.spacing
    implicitWidth: 480
    implicitHeight: column.implicitHeight
    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
    }
}
