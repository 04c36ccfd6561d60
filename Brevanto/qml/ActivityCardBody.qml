// The activity card's body: the last three folders moved off this computer, and "Show All".
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: body
    property var lines: []
    signal showAll()
    Layout.fillWidth: true
    Layout.fillHeight: true
    spacing: 0

    Text {
        visible: body.lines.length === 0
        Layout.topMargin: 16
        Layout.fillWidth: true
        text: "Nothing has been moved off this computer yet."
        font.pixelSize: 12
        color: shell.theme.inkSoft
        wrapMode: Text.WordWrap
        maximumLineCount: 2
    }
    ColumnLayout {
        visible: body.lines.length > 0
        Layout.topMargin: 10
        Layout.fillWidth: true
        spacing: 0
        Repeater {
            model: body.lines
            ColumnLayout {
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                Rectangle { visible: index > 0; Layout.fillWidth: true; implicitHeight: 1; color: shell.theme.hairline }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    spacing: 10
                    ColumnLayout {
                        spacing: 0
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: modelData.title
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            color: shell.theme.ink
                            elide: Text.ElideMiddle
                        }
                        Text {
                            text: modelData.detail
                            font.pixelSize: 11
                            color: shell.theme.inkSoft
                        }
                    }
                    Text { text: modelData.size; font.pixelSize: 12; color: shell.theme.inkSoft }
                }
            }
        }
    }
    Item { Layout.fillHeight: true; Layout.minimumHeight: 8 }
    SkyButton { text: "Show All"; buttonHeight: 30; onClicked: body.showAll() }
}
