// The panel behind the sidebar, the search field and the home page's status: no glass
// material exists on this desktop, so it is always the flat form (a fill and a 1-point edge).
// Put it first inside the decorated item; it fills it.
import QtQuick

Rectangle {
    property bool interactive: false
    anchors.fill: parent
    z: -1
    color: shell.theme.glassFill
    border.width: 1
    border.color: shell.theme.glassEdge
}
