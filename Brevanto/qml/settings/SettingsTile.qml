// The settings' icon tile: a rounded square on one of eight gradients with a white symbol; big
// tiles (over 40 points) get a highlight and a shadow; a turning tile turns once in 14 s.
import QtQuick
import ".."

Item {
    id: tile
    property string symbol: ""
    property string colour: "grey"
    property real size: 28
    property bool turns: false
    readonly property var stops: ({
        "grey": ["#A9A9B4", "#7A7A86"], "violet": ["#9B8AFF", "#5552EE"],
        "pink": ["#FF9FC6", "#D9488F"], "cyan": ["#6FD3F5", "#1B8FC9"],
        "green": ["#5FE3B0", "#0E9A6B"], "amber": ["#FFC56B", "#E87A12"],
        "red": ["#FF8A80", "#D92B2B"], "orange": ["#FFB37A", "#F0662B"]
    })
    // Symbols of the settings beyond the shared glyphs.
    readonly property var glyphs: ({
        "person.fill": "\u25CF", "gearshape.fill": "\u2699", "tray.and.arrow.down.fill": "\u21E9",
        "person.2.fill": "\u2687", "sparkles": "\u2726", "internaldrive.fill": "\u25A4",
        "clock.arrow.circlepath": "\u21BA", "bubble.left.fill": "\u275D", "cloud.fill": "\u2601",
        "externaldrive.fill": "\u25AD", "trash.fill": "\u2716", "arrow.down.circle.fill": "\u2B07",
        "pin.fill": "\u2316", "chart.pie.fill": "\u25D4", "key.fill": "\u2609",
        "lifepreserver.fill": "\u25CE", "link": "\u221E", "clock": "\u25F7", "folder": "\u25B1",
        "text.page": "\u2263", "character.cursor.ibeam": "\u2336", "doc.text.magnifyingglass": "\u2315",
        "folder.badge.gearshape": "\u2699", "photo.on.rectangle": "\u25A8",
        "text.magnifyingglass": "\u2315", "arrow.turn.down.right": "\u21B3"
    })
    readonly property bool big: size > 40
    readonly property var pair: stops[colour] !== undefined ? stops[colour] : stops.grey
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        anchors.fill: base
        anchors.topMargin: 8
        radius: base.radius
        visible: tile.big
        color: Qt.rgba(0.157, 0.141, 0.353, 0.28)
        opacity: 0.5
        scale: 0.92
    }
    Rectangle {
        id: base
        anchors.fill: parent
        radius: 8 * tile.size / 28
        gradient: Gradient {
            GradientStop { position: 0; color: tile.pair[0] }
            GradientStop { position: 1; color: tile.pair[1] }
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            visible: tile.big
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.55) }
                GradientStop { position: 0.6; color: Qt.rgba(1, 1, 1, 0) }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, tile.big ? 0.6 : 0.45)
            opacity: 0.6
        }
    }
    SymbolGlyph {
        id: glyph
        anchors.fill: parent
        symbol: tile.symbol
        text: tile.glyphs[tile.symbol] !== undefined ? tile.glyphs[tile.symbol]
              : (glyphs[tile.symbol] !== undefined ? glyphs[tile.symbol] : "\u25CF")
        font.pixelSize: tile.size / 2
        font.weight: Font.Medium
        color: "white"
        RotationAnimation on rotation {
            running: tile.turns && !shell.still
            from: 0; to: 360; duration: 14000; loops: Animation.Infinite
        }
    }
}
