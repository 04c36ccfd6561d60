// A small coloured tile with a symbol, at the start of the account views' rows.
import QtQuick

Rectangle {
    property alias symbol: glyph.symbol
    property real side: 28
    implicitWidth: side
    implicitHeight: side
    radius: side * 0.28
    gradient: Gradient {
        GradientStop { position: 0; color: "#9B8AFF" }
        GradientStop { position: 1; color: "#5552EE" }
    }
    SymbolGlyph {
        id: glyph
        anchors.fill: parent
        font.pixelSize: parent.side * 0.5
        color: "white"
    }
}
