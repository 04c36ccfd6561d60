// The Shared section: what waits for the user, what people shared with the user, what the
// user shares with people, links and file requests, each part a card of rows; and the question
// before a share stops. Everything shown comes from the adapter's parts.
import QtQuick
import QtQuick.Layouts
import Brevanto.Look
import ".." as App

Item {
    id: root
    property QtObject model
    readonly property var parts: model ? model.parts : []
    readonly property var question: model ? model.question : ({})
    implicitWidth: 720
    implicitHeight: 640
    Component.onCompleted: if (model) model.appeared()

    ColumnLayout {
        x: 18
        width: root.width - 18 - 30
        height: root.height
        spacing: 0

        RowLayout {
            z: 1
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            spacing: 8
            Text { text: "Shared"; font.pixelSize: 15; font.weight: Font.DemiBold; color: shell.theme.boardInk }
            Item { Layout.fillWidth: true }
            BoardButton {
                kind: "quiet"
                buttonHeight: 28
                text: "New File Request"
                enabled: root.model ? root.model.newRequestEnabled : false
                onClicked: root.model.newRequest()
            }
            BoardButton {
                kind: "blue"
                buttonHeight: 28
                text: "Share\u2026"
                enabled: root.model ? root.model.shareEnabled : false
                onClicked: root.model.shareWithPerson()
            }
        }

        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: content.height + 26
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: content
                width: parent.width
                spacing: 0
                Repeater {
                    model: root.parts
                    delegate: Column {
                        id: part
                        readonly property var p: modelData
                        width: content.width
                        spacing: 0
                        // The problem line.
                        Item {
                            visible: part.p.key === "problem"
                            width: parent.width
                            height: visible ? problemLine.implicitHeight + 10 : 0
                            SymbolIcon { x: 4; y: 12; width: 13; height: 13; symbol: "dialog-warning"; color: shell.theme.amber }
                            Text {
                                id: problemLine
                                x: 23
                                y: 10
                                width: parent.width - 27
                                text: part.p.title
                                wrapMode: Text.Wrap
                                font.pixelSize: 12
                                color: shell.theme.boardInk
                            }
                        }
                        Item {
                            visible: part.p.key !== "problem"
                            width: parent.width
                            height: visible ? header.implicitHeight + part.p.top + 8 : 0
                            Column {
                                id: header
                                x: 4
                                y: part.p.top
                                width: parent.width - 8
                                spacing: 2
                                Text { text: part.p.title; font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.boardInk }
                                Text {
                                    visible: part.p.detail !== ""
                                    width: parent.width
                                    text: part.p.detail
                                    wrapMode: Text.Wrap
                                    font.pixelSize: 11
                                    color: shell.theme.boardInkSoft
                                }
                            }
                        }
                        Rectangle {
                            visible: part.p.key !== "problem"
                            width: parent.width
                            height: visible ? rows.height : 0
                            radius: 12
                            color: shell.theme.boardWell
                            Column {
                                id: rows
                                width: parent.width
                                spacing: 0
                                Text {
                                    visible: part.p.rows.length === 0
                                    width: parent.width
                                    height: Math.max(54, implicitHeight)
                                    leftPadding: 14
                                    rightPadding: 14
                                    verticalAlignment: Text.AlignVCenter
                                    text: part.p.empty
                                    wrapMode: Text.Wrap
                                    font.pixelSize: 13
                                    color: shell.theme.boardInkSoft
                                }
                                Repeater {
                                    model: part.p.rows
                                    delegate: SharedRowView {
                                        width: rows.width
                                        height: implicitHeight
                                        r: modelData
                                        section: root.model
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The question before a share stops.
    Rectangle {
        anchors.fill: parent
        visible: (root.question.title || "") !== ""
        color: Qt.rgba(0, 0, 0, 0.18)
        MouseArea { anchors.fill: parent; onClicked: root.model.cancelStop() }
        Rectangle {
            anchors.centerIn: parent
            width: 320
            height: ask.implicitHeight + 40
            radius: 12
            color: shell.theme.boardSheet
            border.width: 0.5
            border.color: shell.theme.boardHairline
            ColumnLayout {
                id: ask
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 10
                Text {
                    Layout.fillWidth: true
                    text: root.question.title || ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: shell.theme.boardInk
                }
                Text {
                    Layout.fillWidth: true
                    text: root.question.message || ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: shell.theme.boardInkSoft
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    BoardButton { kind: "quiet"; buttonHeight: 28; text: "Cancel"; onClicked: root.model.cancelStop() }
                    BoardButton {
                        kind: "quiet"
                        buttonHeight: 28
                        text: root.question.button || ""
                        onClicked: root.model.confirmStop()
                    }
                }
            }
        }
    }
}
