// A row's title and, when there is one, its note in small print that wraps.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    property string title: ""
    property string note: ""
    spacing: 1
    Text {
        objectName: "rowTitle"
        text: parent.title
        font.pixelSize: 13
        color: shell.theme.ink
    }
    Text {
        objectName: "rowNote"
        visible: parent.note.length > 0
        Layout.fillWidth: true
        text: parent.note
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: shell.theme.inkSoft
    }
}
