// The benchmark's yardstick: a plain ListView of two-line text rows.
import QtQuick

ListView {
    property var rows
    objectName: "timeline"
    model: rows
    clip: true
    delegate: Text {
        required property string display
        width: ListView.view.width
        text: display
        font.pixelSize: 13
        bottomPadding: 18
    }
}
