// The shares card's body: the count with the first three people's badges, what is shared,
// the one thing that needs attention, and "Show All".
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: body
    property var card: ({})
    signal showAll()
    readonly property var avatarColours: [
        { colours: ["#FF9FC6", "#E0569A"], ink: "white" },
        { colours: ["#7FD4FF", "#2F8FE8"], ink: "white" },
        { colours: ["#FFD08A", "#F08A24"], ink: "#3A2100" }
    ]
    Layout.fillWidth: true
    Layout.fillHeight: true
    spacing: 0

    RowLayout {
        Layout.topMargin: 14
        spacing: 12
        CardFigure { text: body.card.figure || "" }
        Row {
            spacing: -8
            Accessible.ignored: true
            Repeater {
                model: body.card.names || []
                Item {
                    required property var modelData
                    required property int index
                    width: 28
                    height: 28
                    Initials {
                        anchors.fill: parent
                        name: parent.modelData
                        size: 28
                        colours: body.avatarColours[parent.index % 3].colours
                        ink: body.avatarColours[parent.index % 3].ink
                    }
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -2
                        radius: width / 2
                        color: "transparent"
                        border.width: 2
                        border.color: shell.theme.frostEdge
                    }
                }
            }
        }
    }
    Text {
        Layout.topMargin: 5
        Layout.fillWidth: true
        text: body.card.summary || ""
        font.pixelSize: 12
        color: shell.theme.inkSoft
        wrapMode: Text.WordWrap
        maximumLineCount: 2
    }
    Rectangle {
        visible: body.card.notice !== undefined && body.card.notice !== null
        Layout.topMargin: 14
        Layout.fillWidth: true
        implicitHeight: noticeRow.implicitHeight + 18
        radius: 12
        color: shell.theme.wash
        RowLayout {
            id: noticeRow
            anchors.fill: parent
            anchors.leftMargin: 11
            anchors.rightMargin: 11
            spacing: 9
            Rectangle { width: 8; height: 8; radius: 4; color: shell.theme.amber }
            Text {
                Layout.fillWidth: true
                text: body.card.notice || ""
                font.pixelSize: 12
                color: shell.theme.ink
                wrapMode: Text.WordWrap
                maximumLineCount: 2
            }
        }
    }
    Item { Layout.fillHeight: true; Layout.minimumHeight: 8 }
    SkyButton { text: "Show All"; buttonHeight: 30; onClicked: body.showAll() }
}
