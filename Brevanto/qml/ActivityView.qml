// The activity page: the header with its chips over one long timeline of events, newest first,
// a day title above the first event of each day. Rows are made only while on screen. `model`
// is the page's adapter (ActivityAdapter).
import QtQuick
import Brevanto.Activity

Item {
    id: timelinePage
    property var model
    readonly property color muted: shell.theme.inkSoft
    readonly property color divider: shell.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.10)

    implicitWidth: 860
    implicitHeight: 690
    // The page reads its sources when it is made and again each time it is shown.
    onVisibleChanged: if (visible && model) model.appear()
    Component.onCompleted: if (visible && model) model.appear()

    Item {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 30

        // The header stays above the scrolling list.
        Item {
            id: header
            width: parent.width
            height: 52
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Activity"
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: shell.theme.ink
            }
            ActivityChips {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                chips: timelinePage.model ? timelinePage.model.chips : []
                onPicked: (kind) => timelinePage.model.pick(kind)
            }
        }

        ListView {
            id: timeline
            objectName: "timeline"
            anchors.top: header.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            clip: true
            model: timelinePage.model
            boundsBehavior: Flickable.StopAtBounds
            cacheBuffer: 400
            reuseItems: true
            header: Column {
                width: timeline.width
                Item {
                    visible: timelinePage.model && timelinePage.model.message !== ""
                    width: parent.width
                    height: visible ? messageRow.implicitHeight + 10 : 0
                    Row {
                        id: messageRow
                        x: 4
                        y: 10
                        spacing: 6
                        ActivitySymbol {
                            width: 14
                            height: 14
                            symbol: "exclamationmark.triangle.fill"
                            color: "#ff9f0a"
                        }
                        Text {
                            width: timeline.width - 40
                            text: timelinePage.model ? timelinePage.model.message : ""
                            font.pixelSize: 12
                            color: shell.theme.ink
                            wrapMode: Text.Wrap
                        }
                    }
                }
                Text {
                    visible: timelinePage.model && timelinePage.model.count === 0
                    x: 4
                    width: parent.width - 8
                    topPadding: 14
                    text: timelinePage.model ? timelinePage.model.emptyText : ""
                    color: timelinePage.muted
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
            }
            footer: Item { width: 1; height: 26 }
            delegate: ActivityRow {
                width: timeline.width
                page: timelinePage
            }
        }
    }

    // The question before several items come back.
    Rectangle {
        anchors.fill: parent
        visible: timelinePage.model && timelinePage.model.asking
        color: Qt.rgba(0, 0, 0, shell.dark ? 0.35 : 0.18)
        MouseArea { anchors.fill: parent }
        Rectangle {
            id: question
            objectName: "putBackQuestion"
            anchors.centerIn: parent
            width: 320
            height: questionColumn.implicitHeight + 40
            radius: 14
            color: shell.theme.sheet
            border.width: 1
            border.color: shell.theme.hairline
            Column {
                id: questionColumn
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 10
                Text {
                    width: parent.width
                    text: timelinePage.model ? timelinePage.model.questionTitle : ""
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: shell.theme.ink
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Text {
                    width: parent.width
                    text: timelinePage.model ? timelinePage.model.questionMessage : ""
                    font.pixelSize: 12
                    color: timelinePage.muted
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 8
                    BoardButton {
                        text: "Cancel"
                        kind: "quiet"
                        padding: 14
                        onClicked: timelinePage.model.answer(false)
                    }
                    BoardButton {
                        objectName: "confirmPutBack"
                        text: "Put Back"
                        kind: "blue"
                        padding: 14
                        onClicked: timelinePage.model.answer(true)
                    }
                }
            }
        }
    }
}
