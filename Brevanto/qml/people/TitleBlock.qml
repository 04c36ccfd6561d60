// A title of at most two lines, cut in the middle, over its wrapping explanation.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    property string title: ""
    property string subtitle: ""
    spacing: 3
    Text {
        Layout.fillWidth: true
        text: parent.title
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: shell.theme.ink
        maximumLineCount: 2
        wrapMode: Text.WrapAnywhere
        elide: Text.ElideMiddle
    }
    Text {
        Layout.fillWidth: true
        text: parent.subtitle
        font.pixelSize: 12
        lineHeightMode: Text.FixedHeight
        lineHeight: 16
        wrapMode: Text.Wrap
        color: shell.theme.inkSoft
    }
}
