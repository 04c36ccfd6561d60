// A round icon button of the panel's footer; the label is its tooltip and accessible name.
import QtQuick
import Brevanto.Look
import ".." as App

Rectangle {
    id: button
    property string icon: ""
    property string label: ""
    property bool on: false
    signal clicked()
    function click() { if (enabled) clicked() }
    width: 30
    height: 30
    radius: 15
    color: on ? shell.theme.accentWash : hover.hovered ? shell.theme.wash : "transparent"
    opacity: enabled ? 1 : 0.4
    Accessible.role: Accessible.Button
    Accessible.name: label
    SymbolIcon {
        anchors.centerIn: parent
        width: 16
        height: 16
        symbol: button.icon
        color: button.on ? shell.theme.accentInk : shell.theme.ink
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: button.clicked() }
    // While its menu is open the tip would lie over the menu it names.
    App.HoverTip { text: button.on ? "" : button.label }
    App.KeyFocus {}
}
