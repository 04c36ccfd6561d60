// The free-up card's body: what can be freed, how it splits, and "Review".
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: body
    property var card: ({})
    signal review()
    Layout.fillWidth: true
    Layout.fillHeight: true
    spacing: 0

    CardFigure {
        Layout.topMargin: 14
        Layout.fillWidth: true
        text: body.card.figure || ""
        dim: body.card.looking === true
    }
    Text {
        Layout.topMargin: 5
        Layout.fillWidth: true
        text: body.card.caption || ""
        font.pixelSize: 12
        color: shell.theme.inkSoft
        wrapMode: Text.WordWrap
        maximumLineCount: 2
    }
    Rectangle {
        id: bar
        visible: body.card.showBar === true
        Layout.topMargin: 16
        Layout.fillWidth: true
        implicitHeight: 8
        radius: 4
        color: shell.theme.wash
        clip: true
        Accessible.ignored: true
        readonly property real w: Math.max(0, width * 0.93 - 2)
        Row {
            spacing: 2
            Rectangle { width: bar.w * (body.card.warnShare || 0); height: 8; radius: 4; color: shell.theme.amber }
            Rectangle { width: bar.w * (body.card.keepShare || 0); height: 8; radius: 4; color: shell.theme.accent }
        }
    }
    ColumnLayout {
        visible: body.card.showBar === true
        Layout.topMargin: 10
        Layout.fillWidth: true
        spacing: 3
        Repeater {
            model: [
                { dot: shell.theme.amber, label: "Can be rebuilt", size: body.card.rebuildText || "" },
                { dot: shell.theme.accent, label: "Worth keeping", size: body.card.keepText || "" }
            ]
            RowLayout {
                required property var modelData
                Layout.fillWidth: true
                spacing: 6
                Rectangle { width: 7; height: 7; radius: 3.5; color: modelData.dot }
                Text { text: modelData.label; font.pixelSize: 11; color: shell.theme.inkSoft }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
                Text { text: modelData.size; font.pixelSize: 11; color: shell.theme.inkSoft }
            }
        }
    }
    Item { Layout.fillHeight: true; Layout.minimumHeight: 8 }
    SkyButton { text: "Review"; prominent: true; buttonHeight: 30; onClicked: body.review() }
}
