// The big figure of a home card.
import QtQuick

Text {
    property bool dim: false
    font.pixelSize: 34
    font.bold: true
    font.letterSpacing: -1.02
    fontSizeMode: Text.HorizontalFit
    minimumPixelSize: 24
    elide: Text.ElideRight
    maximumLineCount: 1
    height: 34
    color: dim ? shell.theme.inkSoft : shell.theme.ink
}
