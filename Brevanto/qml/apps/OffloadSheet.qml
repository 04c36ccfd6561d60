// The sheet that confirms offloading: what moves, what comes back, what stays, and whether
// the system asks for the password. Every text comes from the adapter's `view`.
import QtQuick
import QtQuick.Layouts
import Brevanto.Shell
import ".."

Item {
    id: root
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property var notes: v.notes !== undefined ? v.notes : []

    implicitWidth: 440
    implicitHeight: column.implicitHeight + 48
    Accessible.name: v.title !== undefined ? v.title : ""
    focus: true
    Keys.onEscapePressed: if (root.model) root.model.cancel()
    Keys.onReturnPressed: if (root.model) root.model.confirm()
    Keys.onEnterPressed: if (root.model) root.model.confirm()

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: shell.dark ? "#221C5E" : "#E6E1FF" }
            GradientStop { position: 0.31; color: shell.dark ? "#17152E" : "#F6F4FD" }
            GradientStop { position: 0.63; color: shell.dark ? "#16151F" : "#FFFFFF" }
        }
    }

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 16

        Text {
            objectName: "offloadTitle"
            Layout.fillWidth: true
            text: root.v.title !== undefined ? root.v.title : ""
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: shell.theme.ink
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
        }
        Text {
            Layout.fillWidth: true
            text: root.v.sentence !== undefined ? root.v.sentence : ""
            font.pixelSize: 13
            color: shell.theme.ink
            wrapMode: Text.Wrap
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10
            Repeater {
                model: root.notes
                RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 10
                    Item {
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 16
                        Layout.alignment: Qt.AlignTop
                        SymbolGlyph {
                            anchors.horizontalCenter: parent.horizontalCenter
                            symbol: modelData.symbol
                            size: 14
                            color: shell.theme.accentInk
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        text: modelData.text
                        font.pixelSize: 12
                        color: shell.theme.inkSoft
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8
            Item { Layout.fillWidth: true }
            BoardButton {
                objectName: "offloadCancel"
                text: root.v.cancel !== undefined ? root.v.cancel : ""
                kind: "quiet"
                buttonHeight: 30
                fontSize: 13
                onClicked: if (root.model) root.model.cancel()
            }
            BoardButton {
                objectName: "offloadConfirm"
                text: root.v.confirm !== undefined ? root.v.confirm : ""
                kind: "blue"
                isDefault: true
                buttonHeight: 30
                fontSize: 13
                onClicked: if (root.model) root.model.confirm()
            }
        }
    }
}
