// The menu-bar item's panel as it stands: the drive's name and state. Drawn by the renderer
// for any shot outside its table.
import QtQuick
import QtQuick.Layouts
import Brevanto.Shell

Rectangle {
    id: root
    property string title: ""
    property string state: ""
    color: shell.theme.paneFill
    implicitWidth: 340
    implicitHeight: column.implicitHeight + 32

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 8
        RowLayout {
            spacing: 10
            MenuIconImage { color: shell.theme.ink }
            Text {
                text: root.title
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: shell.theme.ink
            }
        }
        Text {
            Layout.fillWidth: true
            text: root.state
            wrapMode: Text.WordWrap
            font.pixelSize: 13
            color: shell.theme.inkSoft
        }
    }
}
