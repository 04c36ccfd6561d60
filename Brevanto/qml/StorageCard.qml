// The account pane's storage section: the heading and the card with the usage line, the bar,
// the legend and, while Recently Deleted holds something, its row with "Empty…". The status
// rows the pane adds go at the end of the card. Every figure and text is decided in C++.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: root
    property string heading: ""
    property string usedText: ""
    property string suffix: ""
    property real files: 0
    property real trash: 0
    property string barLabel: ""
    property bool hasBucket: false
    property string bucket: ""
    property string provider: ""
    property string filesEntry: ""
    property string trashEntry: ""
    property bool showsTrashRow: false
    property string trashNote: ""
    property bool emptyEnabled: false
    default property alias statusRows: rows.data
    signal emptyRequested()

    implicitWidth: 520
    spacing: 0

    component LegendEntry: Row {
        property color dot
        property string text
        spacing: 5
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 7
            height: 7
            radius: 3.5
            color: parent.dot
        }
        Text {
            text: parent.text
            font.pixelSize: 11
            color: shell.theme.inkSoft
        }
    }

    Text {
        objectName: "storageHeading"
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        Layout.bottomMargin: 7
        text: root.heading
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: shell.theme.inkSoft
    }
    Card {
        Layout.fillWidth: true
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 14
            Layout.bottomMargin: 12
            spacing: 0
            // The used figure large, the suffix after it on the same baseline.
            Item {
                objectName: "usageLine"
                property string text: root.usedText + root.suffix
                implicitWidth: used.implicitWidth + suffixText.implicitWidth
                implicitHeight: used.implicitHeight
                Text {
                    id: used
                    objectName: "usedText"
                    text: root.usedText
                    font.pixelSize: 22
                    font.weight: Font.Bold
                    font.letterSpacing: -0.44
                    color: shell.theme.ink
                }
                Text {
                    id: suffixText
                    anchors.left: used.right
                    anchors.baseline: used.baseline
                    text: root.suffix
                    font.pixelSize: 13
                    color: shell.theme.inkSoft
                }
            }
            UsageBar {
                objectName: "usageBar"
                Layout.topMargin: 10
                Layout.fillWidth: true
                files: root.files
                trash: root.trash
                Accessible.role: Accessible.ProgressBar
                Accessible.name: root.barLabel
            }
            Row {
                objectName: "legend"
                Layout.topMargin: 8
                spacing: 14
                Text {
                    objectName: "legendBucket"
                    visible: root.hasBucket
                    text: root.bucket
                    font.pixelSize: 12
                    font.family: "monospace"
                    color: shell.theme.inkSoft
                }
                Text {
                    objectName: "legendProvider"
                    visible: root.hasBucket
                    text: root.provider
                    font.pixelSize: 11
                    color: shell.theme.inkSoft
                }
                LegendEntry {
                    objectName: "legendFiles"
                    visible: !root.hasBucket
                    dot: shell.theme.accent
                    text: root.filesEntry
                }
                LegendEntry {
                    objectName: "legendTrash"
                    visible: !root.hasBucket
                    dot: shell.theme.trashGrey
                    text: root.trashEntry
                }
            }
        }
        ColumnLayout {
            objectName: "trashRow"
            visible: root.showsTrashRow
            Layout.fillWidth: true
            spacing: 0
            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: 14
                implicitHeight: 1
                color: shell.theme.hairline
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.minimumHeight: 48
                Row {
                    objectName: "trashRowText"
                    property string text: "Recently Deleted" + root.trashNote
                    Text {
                        text: "Recently Deleted"
                        font.pixelSize: 13
                        color: shell.theme.ink
                    }
                    Text {
                        text: root.trashNote
                        font.pixelSize: 13
                        color: shell.theme.inkSoft
                    }
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                BoardButton {
                    objectName: "emptyButton"
                    text: "Empty\u2026"
                    kind: "quiet"
                    buttonHeight: 26
                    padding: 14
                    enabled: root.emptyEnabled
                    onClicked: root.emptyRequested()
                }
            }
        }
        ColumnLayout {
            id: rows
            Layout.fillWidth: true
            spacing: 0
        }
    }
}
