// The settings window's "Drop Tray" tab: where the tray grows from (a card per style with its
// preview), whether it opens as a drag starts, which folders it offers, and what happens to
// the originals once a drop has uploaded. Every choice is written at once.
import QtQuick
import QtQuick.Layouts
import ".."
import "../settings"
import Brevanto.Look

// Clear: the tab lies on the settings window's own backdrop, like every other tab.
Item {
    id: root
    objectName: "trayTab"
    required property QtObject settings
    implicitWidth: 560
    implicitHeight: column.implicitHeight + 40

    // A miniature screen on its night wallpaper, the desktop's panel along its top and the
    // resting tray growing out of it at `trayAt` (the tray's centre, a share of the width);
    // with `icon`, the app's cloud sits in the panel right above the tray.
    component Screen: Rectangle {
        id: screen
        property real trayAt: 0.77
        property bool icon: false
        radius: 5
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(9 / 255, 9 / 255, 34 / 255, 1) }
            GradientStop { position: 0.4; color: Qt.rgba(24 / 255, 20 / 255, 76 / 255, 1) }
            GradientStop { position: 0.74; color: Qt.rgba(56 / 255, 40 / 255, 122 / 255, 1) }
            GradientStop { position: 1; color: Qt.rgba(119 / 255, 74 / 255, 156 / 255, 1) }
        }
        // The panel: rounded with the screen at the top, square where it meets the wallpaper.
        Rectangle {
            id: bar
            width: parent.width
            height: Math.max(4, Math.round(parent.height * 0.11))
            radius: parent.radius
            color: Qt.rgba(0.2, 0.19, 0.29, 1)
            Rectangle {
                width: parent.width
                height: parent.height / 2
                y: parent.height / 2
                color: parent.color
            }
        }
        Rectangle {
            width: parent.width * 0.34
            height: parent.height * 0.22
            radius: height / 3
            y: bar.height + 1
            x: Math.max(2, Math.min(parent.width - width - 2, parent.width * parent.trayAt - width / 2))
            color: Qt.rgba(0.93, 0.91, 1, 1)
        }
        CloudShape {
            visible: screen.icon
            width: bar.height * 2.2
            height: bar.height * 1.3
            x: screen.width * screen.trayAt - width / 2
            y: (bar.height - height) / 2
            color: "white"
        }
    }

    component Row2: RowLayout {
        property alias symbol: tile.symbol
        property alias label: text.text
        property color tint: "#5552EE"
        default property alias trailing: slot.data
        Layout.fillWidth: true
        Layout.margins: 10
        spacing: 10
        IconTile { id: tile; side: 24 }
        Text { id: text; Layout.fillWidth: true; color: shell.theme.ink; font.pixelSize: 13 }
        Item { id: slot; implicitWidth: childrenRect.width; implicitHeight: childrenRect.height }
    }

    component Popup2: Rectangle {
        property var titles: []
        property int current: 0
        signal chosen(int index)
        implicitWidth: label.implicitWidth + 28
        implicitHeight: 24
        radius: 6
        color: shell.theme.cardFill
        border.color: shell.theme.cardEdge
        Text { id: label; anchors.centerIn: parent; text: parent.titles[parent.current] + "  \u25BE"; color: shell.theme.ink; font.pixelSize: 12 }
        MouseArea { anchors.fill: parent; onClicked: parent.chosen((parent.current + 1) % parent.titles.length) }
    }

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 14

        // Where the tray cannot come out at a drag: why, and the way in this desktop has. The
        // style cards and the switch below cannot act there and show disabled.
        Text {
            objectName: "trayDesktopNote"
            visible: root.settings.unavailable !== ""
            text: root.settings.unavailable
            font.pixelSize: 12
            color: shell.theme.ink
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
        }

        Text {
            text: "Tray Style"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: shell.theme.inkSoft
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.bottomMargin: -7
        }

        Card {
            Layout.fillWidth: true
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 14
                spacing: 18
                enabled: root.settings.dragsSeen
                opacity: enabled ? 1 : 0.45
                Repeater {
                    model: root.settings.styleCards
                    ColumnLayout {
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        Layout.preferredWidth: 150
                        Layout.alignment: Qt.AlignTop
                        spacing: 12
                        Rectangle {
                            id: preview
                            Layout.fillWidth: true
                            implicitHeight: 108
                            radius: 12
                            color: Qt.rgba(shell.theme.ink.r, shell.theme.ink.g, shell.theme.ink.b, 0.07)
                            objectName: "preview:" + modelData.style
                            // Automatic: wherever the desktop shows its tray, two screens with
                            // theirs in different places. Tray: the app's icon, the tray under it.
                            Row {
                                visible: modelData.style === 0
                                anchors.centerIn: parent
                                spacing: 10
                                readonly property real side: Math.min(70, (preview.width - 30) / 2)
                                Screen { width: parent.side; height: width * 46 / 70; trayAt: 0.78 }
                                Screen { width: parent.side; height: width * 46 / 70; trayAt: 0.3 }
                            }
                            Screen {
                                visible: modelData.style !== 0
                                anchors.centerIn: parent
                                width: Math.min(124, preview.width - 20)
                                height: width * 76 / 124
                                icon: true
                            }
                        }
                        RowLayout {
                            spacing: 8
                            Layout.fillWidth: true
                            Text {
                                Layout.alignment: Qt.AlignTop
                                text: root.settings.style === modelData.style ? "\u25C9" : "\u25CB"
                                font.pixelSize: 14
                                color: root.settings.style === modelData.style ? shell.theme.accent : shell.theme.inkSoft
                            }
                            // Placed by hand, not by a column layout: a layout keeps a wrapping
                            // text at the height it measured at its preferred width, and the
                            // card's share of the row is narrower.
                            Item {
                                Layout.fillWidth: true
                                // Wraps at the card's share of the row rather than holding
                                // it at 128 points, which pushed the third card out.
                                Layout.preferredWidth: 128
                                implicitHeight: styleTitle.height + 2 + styleExplanation.contentHeight
                                Text {
                                    id: styleTitle
                                    width: parent.width
                                    text: modelData.title
                                    font.weight: Font.Medium
                                    font.pixelSize: 13
                                    color: shell.theme.ink
                                }
                                Text {
                                    id: styleExplanation
                                    y: styleTitle.height + 2
                                    width: parent.width
                                    text: modelData.explanation
                                    font.pixelSize: 11
                                    color: shell.theme.inkSoft
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                        TapHandler { onTapped: root.settings.chooseStyle(modelData.style) }
                    }
                }
            }
        }

        Card {
            Layout.fillWidth: true
            Row2 {
                symbol: "hand.draw.fill"
                label: "Open when a drag starts"
                BoardSwitch {
                    objectName: "switch:trayOpenOnDrag"
                    label: "Open when a drag starts"
                    enabled: root.settings.dragsSeen
                    on: root.settings.openOnDrag
                    onToggled: (on) => root.settings.setOpenOnDrag(on)
                }
            }
            Rectangle { Layout.fillWidth: true; Layout.leftMargin: 44; implicitHeight: 1; color: shell.theme.hairline }
            Row2 {
                symbol: "folder.fill"
                label: "Folders in the tray"
                Popup2 {
                    titles: root.settings.folderTitles
                    current: root.settings.folders
                    onChosen: (index) => root.settings.chooseFolders(index)
                }
            }
        }

        ColumnLayout {
            spacing: 7
            Layout.fillWidth: true
            Card {
                Layout.fillWidth: true
                Row2 {
                    symbol: "checkmark.circle.fill"
                    label: "When a drop has uploaded"
                    Popup2 {
                        titles: root.settings.afterUploadTitles
                        current: root.settings.afterUpload
                        onChosen: (index) => root.settings.chooseAfterUpload(index)
                    }
                }
            }
            Text {
                text: root.settings.explanation
                font.pixelSize: 11
                color: shell.theme.inkSoft
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
            }
        }

        Text {
            text: root.settings.footer
            font.pixelSize: 11
            color: shell.theme.inkSoft
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: -7
        }

    }
}
