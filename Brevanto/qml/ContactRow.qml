// The account pane's row for the address people can share with: the address (", confirmed")
// or the line that explains it, and "Change…" or "Add…", which opens the sheet.
import QtQuick
import QtQuick.Layouts

Item {
    id: row
    property string line: ""
    property string buttonTitle: "Add\u2026"
    property string buttonKind: "blue"
    signal open()
    implicitWidth: 520
    implicitHeight: Math.max(54, layout.implicitHeight)

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 14
        spacing: 12
        IconTile { symbol: "at" }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Text {
                text: "Address for sharing"
                font.pixelSize: 13
                font.weight: Font.Medium
                color: shell.theme.ink
            }
            Text {
                objectName: "contactLine"
                Layout.fillWidth: true
                text: row.line
                elide: Text.ElideMiddle
                font.pixelSize: 11
                color: shell.theme.inkSoft
            }
        }
        BoardButton {
            objectName: "contactButton"
            Layout.leftMargin: 12
            text: row.buttonTitle
            kind: row.buttonKind
            buttonHeight: 26
            padding: 12
            onClicked: row.open()
        }
    }
}
