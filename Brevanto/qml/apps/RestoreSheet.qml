// The sheet that restores apps' settings from a computer's backup in the drive: the source
// (a picker when there are several), when it was made, the apps with whether each is
// installed, "Cancel" (Escape) and the restore button (Return).
import QtQuick
import QtQuick.Layouts
import ".."
import "../settings"

FocusScope {
    id: sheet
    required property QtObject model
    readonly property var v: model.view
    implicitWidth: 460
    implicitHeight: column.implicitHeight + 48
    width: implicitWidth
    height: implicitHeight
    Keys.onEscapePressed: sheet.model.closeRestore()
    Keys.onReturnPressed: sheet.model.restore()
    Keys.onEnterPressed: sheet.model.restore()

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: shell.theme.sheet
        border.width: 1
        border.color: shell.theme.cardEdge
    }
    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: sheet.width - 48
        spacing: 14

        Text {
            objectName: "sheetTitle"
            Layout.fillWidth: true
            text: sheet.v.sheetTitle
            wrapMode: Text.Wrap
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: shell.theme.ink
        }
        RowLayout {
            visible: sheet.v.showsPicker
            spacing: 8
            Text { text: "From"; font.pixelSize: 13; color: shell.theme.ink }
            SettingsPopup {
                objectName: "source"
                title: "From"
                current: sheet.v.source
                items: sheet.v.sources
                chosen: sheet.v.sources.indexOf(sheet.v.source)
                onPicked: (index) => sheet.model.chooseSource(sheet.v.sources[index])
            }
        }
        Text {
            Layout.fillWidth: true
            text: sheet.v.sheetNote
            wrapMode: Text.WordWrap
            font.pixelSize: 13
            color: shell.theme.inkSoft
        }
        Flickable {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(260, list.implicitHeight)
            contentHeight: list.implicitHeight
            clip: true
            CardFace {
                width: parent.width
                height: list.implicitHeight
                ColumnLayout {
                    id: list
                    width: parent.width
                    spacing: 0
                    Repeater {
                        model: sheet.v.restoreRows
                        ColumnLayout {
                            required property var modelData
                            required property int index
                            Layout.fillWidth: true
                            spacing: 0
                            Rectangle {
                                visible: index > 0
                                Layout.fillWidth: true
                                Layout.leftMargin: 48
                                implicitHeight: 1
                                color: shell.theme.hairline
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                Layout.leftMargin: 12
                                Layout.rightMargin: 12
                                Layout.minimumHeight: 40
                                spacing: 10
                                Rectangle {
                                    width: 26
                                    height: 26
                                    radius: 7
                                    color: modelData.installed ? shell.theme.accentWash : "transparent"
                                    border.width: modelData.installed ? 0 : 1
                                    border.color: shell.theme.hairline
                                    Text {
                                        anchors.centerIn: parent
                                        text: modelData.initial
                                        font.pixelSize: 13
                                        font.weight: Font.DemiBold
                                        color: modelData.installed ? shell.theme.accentInk : shell.theme.inkSoft
                                    }
                                }
                                Text { text: modelData.name; elide: Text.ElideRight; font.pixelSize: 13; color: shell.theme.ink }
                                Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                                Text { text: modelData.state; font.pixelSize: 11; color: shell.theme.inkSoft }
                            }
                        }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Item { Layout.fillWidth: true }
            BoardButton {
                objectName: "cancelRestore"
                text: "Cancel"
                kind: "quiet"
                buttonHeight: 28
                padding: 14
                onClicked: sheet.model.closeRestore()
            }
            BoardButton {
                objectName: "restore"
                text: sheet.v.restoreButton
                kind: "blue"
                buttonHeight: 28
                padding: 14
                isDefault: true
                enabled: sheet.v.canRestore
                onClicked: sheet.model.restore()
            }
        }
    }
}
