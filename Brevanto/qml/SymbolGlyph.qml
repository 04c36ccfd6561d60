// A named symbol of the views ("lock", "pin.fill", ...) drawn in one colour from the desktop's
// symbolic icon of that meaning, `size` points square.
import QtQuick
import Brevanto.Look

Item {
    property string symbol: ""
    property color color: "black"
    property real size: 16
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true
    SymbolIcon {
        anchors.centerIn: parent
        width: parent.size
        height: parent.size
        symbol: parent.symbol
        color: parent.color
    }
}
