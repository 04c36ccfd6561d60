// The overview's card that suggests moving the largest items into the drive: at most six rows
// with tick boxes and one button that opens the confirmation limited to them.
import QtQuick
import QtQuick.Layouts
import ".."

ColumnLayout {
    id: cloud
    property var card: ({ rows: [] })
    property var model
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        Layout.bottomMargin: 8
        Text { text: cloud.card.heading || ""; font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink; Layout.alignment: Qt.AlignBaseline }
        Item { Layout.fillWidth: true }
        Text { text: cloud.card.aside || ""; font.pixelSize: 11; color: shell.theme.inkSoft; Layout.alignment: Qt.AlignBaseline }
    }
    SpaceCard {
        Layout.fillWidth: true
        clip: true
        Repeater {
            model: cloud.card.rows || []
            ColumnLayout {
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                Divider { visible: index > 0; inset: 40 }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 12
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    spacing: 10
                    CheckBox {
                        Layout.preferredWidth: 18
                        mark: modelData.mark
                        enabled: modelData.enabled
                        onToggled: (value) => cloud.model.chooseItem(modelData.path, value)
                    }
                    SpaceSymbol { name: "folder"; color: shell.theme.accentInk; Layout.preferredWidth: 22; Layout.preferredHeight: 22 }
                    ColumnLayout {
                        spacing: 1
                        Layout.fillWidth: true
                        Text { text: modelData.name; font.pixelSize: 13; color: shell.theme.ink; elide: Text.ElideMiddle; Layout.fillWidth: true }
                        Text { text: modelData.detail; font.pixelSize: 11; color: shell.theme.inkSoft; elide: Text.ElideRight; Layout.fillWidth: true }
                    }
                    Text { text: modelData.size; font.pixelSize: 13; color: shell.theme.inkSoft }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            Text { text: cloud.card.footer || ""; font.pixelSize: 11; color: shell.theme.inkSoft; Layout.fillWidth: true; wrapMode: Text.WordWrap }
            BoardButton {
                kind: "blue"
                buttonHeight: 28
                padding: 14
                radius: 14
                text: cloud.card.button ? cloud.card.button.text : ""
                enabled: cloud.card.button ? cloud.card.button.enabled : false
                onClicked: cloud.model.freeSuggestions()
            }
        }
    }
}
