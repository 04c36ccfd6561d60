// A row under the drive-full card: an icon tile, a title and a detail, and one small button.
import QtQuick
import QtQuick.Layouts
import Brevanto.Look

RowLayout {
    id: row
    property string icon: ""
    property string title: ""
    property string detail: ""
    property string button: ""
    signal act()
    spacing: 10
    implicitHeight: 40
    Rectangle {
        width: 32; height: 32; radius: 8
        color: shell.theme.accentWash
        Accessible.ignored: true
        SymbolIcon { anchors.centerIn: parent; width: 15; height: 15; symbol: row.icon; color: shell.theme.accentInk }
    }
    ColumnLayout {
        spacing: 1
        Layout.fillWidth: true
        Text { text: row.title; font.pixelSize: 13; font.weight: Font.Medium; color: shell.theme.ink; elide: Text.ElideMiddle; Layout.fillWidth: true }
        Text { text: row.detail; font.pixelSize: 11; color: shell.theme.greyText; fontSizeMode: Text.HorizontalFit; minimumPixelSize: 9; elide: Text.ElideRight; Layout.fillWidth: true }
    }
    SmallPill { objectName: row.objectName + "-button"; title: row.button; Layout.leftMargin: 6; onClicked: row.act() }
}
