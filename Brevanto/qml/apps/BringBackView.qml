// The panel while an offloaded app comes back: its icon and name, the bar and the bytes so
// far (or why it failed), and Cancel or Close. Every text comes from the adapter's `view`.
import QtQuick
import QtQuick.Layouts
import Brevanto.Shell
import ".."

Item {
    id: root
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property bool failed: v.failed === true

    implicitWidth: 400
    implicitHeight: Math.max(96, row.implicitHeight + 32)
    Accessible.name: v.title !== undefined ? v.title : ""

    Rectangle {
        anchors.fill: parent
        color: shell.dark ? "#1C1A33" : "#FBFAFF"
        border.width: 1
        border.color: shell.theme.hairline
    }

    RowLayout {
        id: row
        x: 18
        width: parent.width - 36
        anchors.verticalCenter: parent.verticalCenter
        spacing: 14

        Item {
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            Image {
                anchors.fill: parent
                visible: root.v.icon !== undefined && root.v.icon !== ""
                source: visible ? root.v.icon : ""
                sourceSize: Qt.size(88, 88)
                fillMode: Image.PreserveAspectFit
            }
            // The app's stand-in has no picture: a tile with its initial.
            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                visible: root.v.hasApp === true && (root.v.icon === undefined || root.v.icon === "")
                radius: 10
                color: shell.theme.accentWash
                Text {
                    anchors.centerIn: parent
                    text: root.v.initial !== undefined ? root.v.initial : ""
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    color: shell.theme.accentInk
                }
            }
            // No app known yet: a dashed app outline.
            Rectangle {
                anchors.fill: parent
                anchors.margins: 4
                visible: root.v.hasApp !== true
                radius: 9
                color: "transparent"
                border.width: 2
                border.color: shell.theme.inkSoft
                opacity: 0.8
                Rectangle {
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    radius: 3
                    color: "transparent"
                    border.width: 2
                    border.color: shell.theme.inkSoft
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                objectName: "bringBackTitle"
                Layout.fillWidth: true
                text: root.v.title !== undefined ? root.v.title : ""
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: shell.theme.ink
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                Layout.fillWidth: true
                visible: root.failed
                text: root.v.problem !== undefined ? root.v.problem : ""
                font.pixelSize: 11
                color: shell.theme.inkSoft
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
            Rectangle {
                Layout.fillWidth: true
                visible: !root.failed
                implicitHeight: 6
                radius: 3
                color: shell.theme.wash
                Rectangle {
                    height: parent.height
                    radius: 3
                    color: shell.theme.accent
                    width: parent.width * Math.max(0, Math.min(1, (root.v.value || 0) / (root.v.total || 1)))
                }
            }
            Text {
                Layout.fillWidth: true
                visible: !root.failed
                text: root.v.byteLine !== undefined ? root.v.byteLine : ""
                font.pixelSize: 11
                color: shell.theme.inkSoft
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }

        BoardButton {
            objectName: "bringBackButton"
            text: root.v.button !== undefined ? root.v.button : ""
            kind: "quiet"
            buttonHeight: 26
            padding: 12
            fontSize: 13
            onClicked: if (root.model) root.model.dismiss()
        }
    }
}
