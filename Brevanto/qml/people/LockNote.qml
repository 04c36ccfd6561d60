// "Encrypted end to end", with a small lock.
import QtQuick
import QtQuick.Layouts
import ".."

RowLayout {
    property string text: "Encrypted end to end"
    spacing: 4
    SymbolGlyph {
        symbol: "lock.fill"
        size: 11
        color: shell.theme.inkSoft
    }
    Text {
        text: parent.text
        font.pixelSize: 11
        color: shell.theme.inkSoft
    }
}
