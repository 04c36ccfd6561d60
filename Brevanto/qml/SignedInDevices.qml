// The list of the devices signed in to the account: a row per device in the server's order,
// "Sign Out…" on every row but this machine's, the note, and the last failure. The confirmation
// sheet stands over the list while a device is being confirmed. Rows come and go with a spring
// from the trailing edge, at once under reduced motion.
import QtQuick
import QtQuick.Layouts

Item {
    id: root
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property var rows: v.rows !== undefined ? v.rows : []

    implicitWidth: 520
    implicitHeight: Math.max(column.implicitHeight, sheetLoader.item ? sheetLoader.item.implicitHeight + 20 : 0)

    // Every appearance asks for the list again.
    Component.onCompleted: if (model) model.appeared()
    onVisibleChanged: if (visible && model) model.appeared()

    ListModel { id: rowModel }
    onRowsChanged: sync()
    // Keeps one model row per device id in the server's order, so only rows that come or go
    // are animated.
    function sync() {
        for (let i = rowModel.count - 1; i >= 0; --i) {
            const id = rowModel.get(i).id
            if (!rows.some(r => r.id === id))
                rowModel.remove(i)
        }
        for (let i = 0; i < rows.length; ++i) {
            let at = -1
            for (let j = i; j < rowModel.count; ++j) {
                if (rowModel.get(j).id === rows[i].id) {
                    at = j
                    break
                }
            }
            if (at < 0) {
                rowModel.insert(i, rows[i])
            } else {
                if (at !== i)
                    rowModel.move(at, i, 1)
                rowModel.set(i, rows[i])
            }
        }
    }

    ColumnLayout {
        id: column
        width: root.width
        spacing: 0
        Text {
            Layout.topMargin: 18
            Layout.bottomMargin: 7
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            text: "Signed In"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: shell.theme.inkSoft
        }
        Card {
            Layout.fillWidth: true
            Item {
                objectName: "emptyRow"
                visible: root.v.hasEmptyText === true
                Layout.fillWidth: true
                implicitHeight: 54
                Text {
                    objectName: "emptyText"
                    x: 14
                    width: parent.width - 28
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.v.emptyText !== undefined ? root.v.emptyText : ""
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    color: shell.theme.inkSoft
                }
            }
            ListView {
                id: list
                objectName: "deviceList"
                Layout.fillWidth: true
                // Rows are all 54 high; the list does not scroll, and its height must be known
                // before it lays its rows out (a still is sized from it).
                readonly property real rowHeight: 54
                implicitHeight: count * rowHeight
                interactive: false
                model: rowModel
                add: Transition {
                    enabled: !shell.still
                    NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 400; easing.type: Easing.OutCubic }
                    NumberAnimation { property: "x"; from: 40; to: 0; duration: 400; easing.type: Easing.OutBack; easing.overshoot: 0.6 }
                }
                remove: Transition {
                    enabled: !shell.still
                    NumberAnimation { property: "opacity"; to: 0; duration: 400; easing.type: Easing.OutCubic }
                    NumberAnimation { property: "x"; to: 40; duration: 400; easing.type: Easing.OutCubic }
                }
                displaced: Transition {
                    enabled: !shell.still
                    NumberAnimation { property: "y"; duration: 400; easing.type: Easing.OutCubic }
                }
                delegate: Item {
                    id: row
                    objectName: "deviceRow" + index
                    width: list.width
                    height: list.rowHeight
                    property string deviceId: model.id
                    property string title: model.title
                    property string symbol: model.symbol
                    property string detail: model.detail
                    property bool current: model.current
                    Rectangle {
                        visible: index > 0
                        x: 14
                        width: parent.width - 14
                        height: 1
                        color: shell.theme.hairline
                    }
                    RowLayout {
                        id: layout
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 14
                        spacing: 12
                        IconTile { symbol: row.symbol }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            RowLayout {
                                spacing: 6
                                Text {
                                    Layout.maximumWidth: 260
                                    text: row.title
                                    elide: Text.ElideMiddle
                                    font.pixelSize: 13
                                    font.weight: Font.Medium
                                    color: shell.theme.ink
                                }
                                Rectangle {
                                    visible: row.current
                                    implicitWidth: badge.implicitWidth + 12
                                    implicitHeight: badge.implicitHeight + 4
                                    radius: 6
                                    color: shell.theme.accentWash
                                    Text {
                                        id: badge
                                        objectName: "currentBadge" + index
                                        anchors.centerIn: parent
                                        text: "This Computer"
                                        font.pixelSize: 10
                                        font.weight: Font.DemiBold
                                        color: shell.theme.accent
                                    }
                                }
                            }
                            Text {
                                text: row.detail
                                font.pixelSize: 11
                                color: shell.theme.inkSoft
                            }
                        }
                        Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                        Text {
                            visible: row.current
                            text: "You are using it"
                            font.pixelSize: 12
                            color: shell.theme.inkSoft
                        }
                        BoardButton {
                            objectName: "signOutButton" + index
                            visible: !row.current
                            text: "Sign Out\u2026"
                            kind: "quiet"
                            buttonHeight: 26
                            padding: 12
                            onClicked: root.model.askToSignOut(row.deviceId)
                        }
                    }
                }
            }
        }
        Text {
            Layout.topMargin: 7
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.fillWidth: true
            text: "A device not used for 90 days is signed out. Signing one out removes your drive from it the next time it connects."
            wrapMode: Text.Wrap
            lineHeightMode: Text.FixedHeight
            lineHeight: 14.5
            font.pixelSize: 11
            color: shell.theme.inkSoft
        }
        Text {
            objectName: "problemLine"
            visible: root.v.hasProblemLine === true
            Layout.topMargin: 4
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.fillWidth: true
            text: root.v.problemLine !== undefined ? root.v.problemLine : ""
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: shell.theme.danger
        }
    }

    // The sheet: over the list, on a dimmed backdrop that takes every click.
    Loader {
        id: sheetLoader
        objectName: "sheetLoader"
        anchors.fill: parent
        active: root.v.leaving === true
        sourceComponent: Item {
            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.25)
                MouseArea { anchors.fill: parent }
            }
            SignOutDeviceSheet {
                objectName: "signOutSheet"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 10
                width: Math.min(implicitWidth, parent.width)
                height: implicitHeight
                title: root.v.sheetTitle
                explanation: root.v.sheetExplanation
                onAnswer: (signOut) => root.model.answer(signOut)
            }
        }
    }
}
