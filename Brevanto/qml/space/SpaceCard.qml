// The card of the free-up views: the one card look, its rows stacked in a column.
import QtQuick
import QtQuick.Layouts
import ".."

CardFace {
    default property alias rows: column.data
    implicitHeight: column.implicitHeight
    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
    }
}
