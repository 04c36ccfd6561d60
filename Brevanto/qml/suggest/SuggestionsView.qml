// The Suggestions section: ideas for better names and tidier folders from the on-device
// model, or the switches that turn them on. On a computer that cannot run the model it says
// so, finds nothing and keeps the switches off limits.
import QtQuick
import QtQuick.Layouts
import ".."
import "../rules"
import "../search"

Item {
    id: root
    property QtObject model
    readonly property var v: model ? model.view : ({})
    implicitWidth: 720
    implicitHeight: column.implicitHeight

    component Block: Rectangle {
        radius: 12
        color: shell.theme.boardFill
    }

    ColumnLayout {
        id: column
        x: 18
        width: root.width - 18 - 30
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            spacing: 8
            Text {
                text: "Suggestions"
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: shell.theme.ink
            }
            Item { Layout.fillWidth: true }
            Row {
                spacing: 5
                SearchSymbol { anchors.verticalCenter: parent.verticalCenter; size: 11; symbol: "lock.fill"; color: shell.theme.inkSoft }
                Text {
                    text: "Made on this computer. Nothing leaves it."
                    font.pixelSize: 11
                    color: shell.theme.inkSoft
                }
            }
        }

        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.topMargin: 2
            text: "Ideas from the on-device model for names and folders. Nothing changes until you say so."
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: shell.theme.inkSoft
        }

        // The model cannot be used.
        RowLayout {
            visible: (root.v.warning || "") !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.topMargin: 10
            spacing: 6
            SearchSymbol { Layout.alignment: Qt.AlignTop; size: 14; symbol: "exclamationmark.triangle.fill" }
            Text {
                Layout.fillWidth: true
                text: root.v.warning || ""
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: shell.theme.ink
            }
        }

        // The ideas area: nothing can be found without the model.
        Block {
            visible: root.v.showsIdeas === true
            Layout.fillWidth: true
            Layout.topMargin: 18
            Layout.preferredHeight: empty.implicitHeight + 28
            ColumnLayout {
                id: empty
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 10
                Row {
                    spacing: 10
                    SearchSymbol { anchors.verticalCenter: parent.verticalCenter; size: 14; symbol: "sparkles"; color: shell.theme.accentInk }
                    Text {
                        text: "No ideas right now"
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: shell.theme.ink
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: "Names that say nothing, and folders with many loose files, appear here when there are any. From the file manager you can always right-click and choose Suggest a Name or Tidy This Folder."
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: shell.theme.inkSoft
                }
                BoardButton {
                    text: "Look Again"
                    kind: "quiet"
                    padding: 14
                    enabled: root.v.lookAgainEnabled === true
                }
            }
        }

        // The switch state.
        Text {
            visible: root.v.showsIdeas !== true
            Layout.topMargin: 18
            Layout.bottomMargin: 8
            Layout.leftMargin: 4
            text: "Turn On What You Want"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: shell.theme.ink
        }
        Block {
            visible: root.v.showsIdeas !== true
            Layout.fillWidth: true
            Layout.preferredHeight: switchList.implicitHeight
            Column {
                id: switchList
                width: parent.width
                Repeater {
                    model: root.v.switches || []
                    Item {
                        id: row
                        required property var modelData
                        required property int index
                        width: switchList.width
                        height: Math.max(56, rowTexts.implicitHeight + 20)
                        opacity: root.v.switchesEnabled ? 1 : 0.5
                        Rectangle {
                            visible: row.index > 0
                            x: 52
                            width: parent.width - 52 - 14
                            height: 1
                            color: shell.theme.hairline
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 14
                            anchors.rightMargin: 14
                            spacing: 12
                            Rectangle {
                                Layout.preferredWidth: 26
                                Layout.preferredHeight: 26
                                radius: 7
                                color: ["#8E7CFF", "#FF5FA2", "#34C3E0"][row.index % 3]
                                SearchSymbol { anchors.centerIn: parent; size: 15; symbol: row.modelData.symbol; color: "white" }
                            }
                            ColumnLayout {
                                id: rowTexts
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    text: row.modelData.label
                                    font.pixelSize: 13
                                    color: shell.theme.ink
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: row.modelData.caption
                                    wrapMode: Text.Wrap
                                    font.pixelSize: 11
                                    color: shell.theme.inkSoft
                                }
                            }
                            RuleSwitch {
                                checked: row.modelData.on
                                label: row.modelData.label
                                enabled: root.v.switchesEnabled === true
                                onToggled: (on) => root.model.setSwitch(row.modelData.key, on)
                            }
                        }
                    }
                }
            }
        }
        Text {
            visible: root.v.showsIdeas !== true
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.topMargin: 8
            text: "Everything is off until you turn it on. From the file manager you can always right-click a file or folder in your drive and choose Suggest a Name or Tidy This Folder; that needs none of these."
            wrapMode: Text.Wrap
            lineHeight: 1.1
            font.pixelSize: 11
            color: shell.theme.inkSoft
        }
        Item { Layout.preferredHeight: 26 }
    }
}
