// The storage card's row while a move runs: where to, how far, and "Show", which opens the
// move sheet.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: row
    property string title: ""
    property string subtitle: ""
    signal show()
    implicitWidth: 520
    spacing: 0
    Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 14
        implicitHeight: 1
        color: shell.theme.hairline
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        Layout.minimumHeight: 48
        spacing: 12
        TitleAndNote {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            title: row.title
            note: row.subtitle
        }
        BoardButton {
            objectName: "showButton"
            Layout.leftMargin: 12
            text: "Show"
            kind: "quiet"
            buttonHeight: 26
            padding: 14
            onClicked: row.show()
        }
    }
}
