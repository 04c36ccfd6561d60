// A one-line note after a small lock.
import QtQuick
import Brevanto.Look

Row {
    id: note
    property string text: ""
    spacing: 5
    clip: true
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
        elide: Text.ElideRight
        text: parent.text
        font.pixelSize: 11
        color: shell.theme.boardInkSoft
    }
}
