// A small coloured tile with a symbol, at the start of the account views' rows.
import QtQuick

Rectangle {
    property alias symbol: glyph.symbol
    property real side: 28
    // The tile's shade: violet unless a view asks for another.
    property color shadeTop: "#9B8AFF"
    property color shadeBottom: "#5552EE"
    implicitWidth: side
    implicitHeight: side
    radius: side * 0.28
    gradient: Gradient {
        GradientStop { position: 0; color: shadeTop }
        GradientStop { position: 1; color: shadeBottom }
    }
    SymbolGlyph {
        id: glyph
        anchors.fill: parent
        size: Math.round(parent.side * 0.56)
        color: "white"
    }
}
