// The guide to Full Disk Access: what it is for, the steps in the system settings (with the
// app's icon to drag in its second form), and its buttons. `guide` is its face; Linux has no
// such gate, so only the shots draw it.
import QtQuick
import QtQuick.Layouts
import ".."

Rectangle {
    id: guideView
    property var guide: ({})
    signal close()
    implicitWidth: 480
    implicitHeight: body.implicitHeight + 44
    color: shell.theme.sheet

    ColumnLayout {
        id: body
        x: 22; y: 22
        width: parent.width - 44
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            Rectangle {
                Layout.alignment: Qt.AlignTop
                width: 52; height: 52; radius: 14
                gradient: Gradient {
                    GradientStop { position: 0; color: "#9B8AFF" }
                    GradientStop { position: 1; color: "#5552EE" }
                }
                SpaceSymbol { anchors.centerIn: parent; width: 24; height: 24; name: "lock.fill"; color: "white" }
            }
            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                Text { text: guideView.guide.title || ""; font.pixelSize: 15; font.weight: Font.DemiBold; color: shell.theme.ink; wrapMode: Text.WordWrap; Layout.fillWidth: true }
                Text { text: guideView.guide.text || ""; font.pixelSize: 12; color: shell.theme.inkSoft; wrapMode: Text.WordWrap; Layout.fillWidth: true }
            }
        }
        Rectangle {
            visible: guideView.guide.granted !== true
            Layout.fillWidth: true
            Layout.topMargin: 14
            implicitHeight: steps.implicitHeight + 24
            radius: 12
            color: shell.theme.wash
            RowLayout {
                id: steps
                x: 14; y: 12
                width: parent.width - 28
                spacing: 14
                ColumnLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    Repeater {
                        model: guideView.guide.steps || []
                        Text {
                            required property var modelData
                            // The step's number is bold.
                            text: modelData.replace(/\*\*(.+?)\*\*/g, "<b>$1</b>")
                            textFormat: Text.StyledText
                            font.pixelSize: 12
                            color: shell.theme.ink
                            wrapMode: Text.WordWrap
                            // A set width: the wrapped height is then known at the first layout.
                            Layout.preferredWidth: steps.width - (guideView.guide.addsItself === false ? 86 : 0)
                        }
                    }
                }
                // The app's icon to drag into the list.
                Item {
                    visible: guideView.guide.addsItself === false
                    implicitWidth: 72
                    implicitHeight: 86
                    Accessible.name: guideView.guide.dragLabel || ""
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: "transparent"
                        border.width: 1
                        border.color: shell.theme.hairline
                    }
                    ColumnLayout {
                        anchors.centerIn: parent
                        spacing: 4
                        // The app's own icon: its tile with the drive symbol.
                        Rectangle {
                            Layout.alignment: Qt.AlignHCenter
                            width: 56; height: 56; radius: 13
                            gradient: Gradient {
                                GradientStop { position: 0; color: "#9B8AFF" }
                                GradientStop { position: 1; color: "#5552EE" }
                            }
                            SpaceSymbol { anchors.centerIn: parent; width: 28; height: 28; name: "drive-harddisk"; color: "white" }
                        }
                        Text { Layout.alignment: Qt.AlignHCenter; text: "Drag me"; font.pixelSize: 10; font.weight: Font.Medium; color: shell.theme.inkSoft }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            spacing: 8
            BoardButton { visible: guideView.guide.granted !== true; kind: "quiet"; buttonHeight: 30; padding: 16; radius: 15; text: "Not Now"; onClicked: guideView.close() }
            Item { Layout.fillWidth: true }
            BoardButton { visible: guideView.guide.granted !== true; kind: "blue"; buttonHeight: 30; padding: 16; radius: 15; text: "Open system settings" }
            BoardButton { visible: guideView.guide.granted === true; kind: "blue"; buttonHeight: 30; padding: 16; radius: 15; text: "Done"; onClicked: guideView.close() }
        }
        Text {
            visible: guideView.guide.granted !== true
            Layout.topMargin: 10
            Layout.fillWidth: true
            text: guideView.guide.footnote || ""
            font.pixelSize: 11
            color: shell.theme.inkSoft
            wrapMode: Text.WordWrap
        }
    }
}
