// One card of the home page: a frosted card with the header (symbol and title) and the body
// given as its content; it rises in after `delay`.
import QtQuick
import QtQuick.Layouts
import Brevanto.Look

SkyCard {
    id: card
    property real delay: 0
    property string symbol: ""
    property string title: ""
    default property alias body: column.data
    Layout.fillWidth: true
    Layout.fillHeight: true
    Layout.preferredWidth: 100
    radius: 20
    Rises { target: card; delay: card.delay }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.topMargin: 18
        anchors.bottomMargin: 14
        spacing: 0
        Row {
            spacing: 8
            Accessible.role: Accessible.Heading
            Accessible.name: card.title
            SymbolIcon {
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                // Not read while the card is hidden (hidden items are still painted).
                symbol: card.visible ? card.symbol : ""
                color: shell.theme.accentInk
            }
            Text {
                text: card.title
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: shell.theme.ink
            }
        }
    }
}
