// The large symbol tile that heads the account area's sheets: a 44-point square with a
// diagonal gradient of two colours.
import QtQuick

Rectangle {
    property alias symbol: glyph.symbol
    property var colours: ["#9B8AFF", "#5552EE"]
    implicitWidth: 44
    implicitHeight: 44
    radius: 12
    Accessible.ignored: true
    gradient: Gradient {
        orientation: Gradient.Vertical
        GradientStop { position: 0; color: colours[0] }
        GradientStop { position: 1; color: colours[colours.length - 1] }
    }
    SymbolGlyph {
        id: glyph
        anchors.fill: parent
        size: 22
        color: "white"
    }
}
