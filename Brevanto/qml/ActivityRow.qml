// One event of the timeline: its day title when it is the first of its day, the badge over the
// line that joins the rows, the title and time, the detail, the actions and the list of moved
// items when it is open. Roles of ActivityAdapter come in as required properties.
import QtQuick
import Brevanto.Activity

Column {
    id: row
    required property int index
    required property string eventId
    required property string title
    required property string detail
    required property string symbol
    required property color colour
    required property bool trouble
    required property bool busy
    required property string time
    required property string day
    required property bool firstOfDay
    required property string revealPath
    required property var moves
    required property bool open
    required property string showText
    required property bool canPutBack
    property Item page

    objectName: "event-" + eventId

    Text {
        visible: row.firstOfDay
        x: 4
        width: row.width - 8
        topPadding: row.index === 0 ? 12 : 4
        bottomPadding: 8
        text: row.day
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: shell.theme.ink
    }

    Item {
        width: row.width
        height: texts.implicitHeight

        // The badge and the timeline's line under it.
        Item {
            id: badge
            x: 4
            width: 30
            height: parent.height
            Accessible.ignored: true
            Rectangle {
                id: disc
                width: 30
                height: 30
                radius: 15
                color: row.colour
                ActivitySymbol {
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    symbol: row.symbol
                    color: "white"
                }
            }
            Rectangle {
                anchors.horizontalCenter: disc.horizontalCenter
                y: disc.height + 4
                width: 2
                height: Math.max(0, parent.height - disc.height - 8)
                color: shell.theme.hairline
            }
        }

        Column {
            id: texts
            x: badge.x + badge.width + 14
            width: parent.width - x - 4
            bottomPadding: 18

            Item {
                width: parent.width
                height: Math.max(titleText.implicitHeight, 16)
                Text {
                    id: titleText
                    width: parent.width - timeRow.width - 8
                    text: row.title
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: shell.theme.ink
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideMiddle
                }
                Row {
                    id: timeRow
                    anchors.right: parent.right
                    y: titleText.y + titleText.baselineOffset - timeText.baselineOffset
                    spacing: 10
                    SmallSpinner {
                        visible: row.busy
                        size: 12
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        id: timeText
                        text: row.time
                        font.pixelSize: 11
                        color: shell.theme.inkSoft
                    }
                }
            }
            Text {
                width: parent.width
                topPadding: 2
                text: row.detail
                font.pixelSize: 12
                color: row.trouble ? shell.theme.danger : shell.theme.inkSoft
                wrapMode: Text.Wrap
            }
            Row {
                visible: row.revealPath !== "" || row.moves.length > 0
                topPadding: 8
                spacing: 8
                BoardButton {
                    visible: row.revealPath !== ""
                    text: "Show in File Manager"
                    kind: "quiet"
                    padding: 14
                    onClicked: row.page.model.showInFinder(row.index)
                }
                BoardButton {
                    objectName: "toggle-" + row.eventId
                    visible: row.moves.length >= 2
                    text: row.showText
                    kind: "quiet"
                    padding: 14
                    onClicked: row.page.model.toggleOpen(row.index)
                }
                BoardButton {
                    objectName: "putBack-" + row.eventId
                    visible: row.canPutBack
                    text: "Put Back"
                    kind: "quiet"
                    padding: 14
                    Accessible.description: "Brings it back to where it was on this computer. It stays in your drive too."
                    onClicked: row.page.model.putBack(row.index)
                }
            }
            Item {
                visible: row.open && row.moves.length > 0
                width: parent.width
                height: visible ? items.height + 10 : 0
                Rectangle {
                    id: items
                    y: 10
                    width: parent.width
                    height: itemColumn.implicitHeight
                    radius: 10
                    color: shell.theme.boardFill
                    Column {
                        id: itemColumn
                        width: parent.width
                        Repeater {
                            model: row.open ? row.moves : []
                            Item {
                                required property var modelData
                                required property int index
                                width: itemColumn.width
                                height: 34
                                Rectangle {
                                    visible: index > 0
                                    x: 12
                                    width: parent.width - 12
                                    height: 0.5
                                    color: row.page.divider
                                }
                                Text {
                                    x: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width - 24 - sizeText.implicitWidth - itemPutBack.implicitWidth - 26
                                    text: modelData.name
                                    font.pixelSize: 13
                                    color: shell.theme.ink
                                    elide: Text.ElideMiddle
                                }
                                Text {
                                    id: sizeText
                                    anchors.right: itemPutBack.left
                                    anchors.rightMargin: 10
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: modelData.size
                                    font.pixelSize: 12
                                    color: shell.theme.inkSoft
                                }
                                Text {
                                    id: itemPutBack
                                    visible: row.canPutBack
                                    anchors.right: parent.right
                                    anchors.rightMargin: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "Put Back"
                                    font.pixelSize: 12
                                    color: shell.theme.accentInk
                                    Accessible.role: Accessible.Button
                                    Accessible.name: text
                                    MouseArea {
                                        anchors.fill: parent
                                        onClicked: row.page.model.putBackItem(row.index, index)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
