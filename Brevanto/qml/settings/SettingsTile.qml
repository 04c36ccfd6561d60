// The settings' icon tile: a rounded square on one of eight gradients with a white symbol; big
// tiles (over 40 points) get a highlight and a shadow; a turning tile's symbol stands at the
// angle its owner's clock gives it (`turnedBy`, in degrees).
import QtQuick
import ".."

Item {
    id: tile
    property string symbol: ""
    property string colour: "grey"
    property real size: 28
    property bool turns: false
    property real turnedBy: 0
    readonly property var stops: ({
        "grey": ["#A9A9B4", "#7A7A86"], "violet": ["#9B8AFF", "#5552EE"],
        "pink": ["#FF9FC6", "#D9488F"], "cyan": ["#6FD3F5", "#1B8FC9"],
        "green": ["#5FE3B0", "#0E9A6B"], "amber": ["#FFC56B", "#E87A12"],
        "red": ["#FF8A80", "#D92B2B"], "orange": ["#FFB37A", "#F0662B"]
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
        anchors.centerIn: parent
        symbol: tile.symbol
        size: Math.round(tile.size * 0.56)
        color: "white"
        rotation: tile.turns ? tile.turnedBy : 0
    }
}
