// A note after a small lock: one line where it fits, else wrapped under itself, never cut.
import QtQuick
import Brevanto.Look

Row {
    id: note
    property string text: ""
    spacing: 5
    SymbolIcon {
        anchors.verticalCenter: parent.verticalCenter
        width: 11
        height: 11
        symbol: "changes-prevent"
        color: shell.theme.boardInkSoft
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, Math.max(0, note.width - 16))
        wrapMode: Text.WordWrap
        text: parent.text
        font.pixelSize: 11
        color: shell.theme.boardInkSoft
    }
}
