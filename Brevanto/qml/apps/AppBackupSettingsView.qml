// The settings window's "App Backup" tab: the daily switch, the last backup with "Back Up Now",
// the apps with a switch each, and the way into restoring, whose sheet stands over the tab.
// Everything shown comes from the adapter's `view`; every action calls it.
import QtQuick
import QtQuick.Layouts
import ".."
import "../settings"

// Clear: the tab lies on the settings window's own backdrop, like every other tab.
Item {
    id: root
    objectName: "appBackupTab"
    required property QtObject model
    readonly property var v: model.view
    implicitWidth: 560
    implicitHeight: Math.max(column.implicitHeight + 40, v.sheetOpen ? sheet.implicitHeight + 40 : 0)
    Component.onCompleted: model.appeared()

    // An app's face: the initial of its name on a washed tile.
    component AppFace: Rectangle {
        property string initial: ""
        property real side: 28
        width: side
        height: side
        radius: side * 0.25
        color: shell.theme.accentWash
        Accessible.ignored: true
        Text {
            anchors.centerIn: parent
            text: parent.initial
            font.pixelSize: parent.side * 0.5
            font.weight: Font.DemiBold
            color: shell.theme.accentInk
        }
    }

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 18

        SettingsSection {
            Layout.fillWidth: true
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 14
                Layout.minimumHeight: 54
                spacing: 12
                SettingsTile { symbol: "clock.arrow.circlepath"; colour: "green"; size: 28 }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    spacing: 1
                    Text { text: "Back up app data"; font.pixelSize: 13; color: shell.theme.ink }
                    Text {
                        Layout.fillWidth: true
                        text: "Every day while this computer is on power. Encrypted on this computer like your files."
                        wrapMode: Text.WordWrap
                        font.pixelSize: 11
                        color: shell.theme.inkSoft
                    }
                }
                BoardSwitch {
                    objectName: "switch:appBackup"
                    label: "Back up app data"
                    on: root.v.enabled
                    onToggled: (on) => root.model.setEnabled(on)
                }
            }
            SettingsLine { Layout.fillWidth: true }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 14
                Layout.minimumHeight: 54
                spacing: 12
                SettingsTile { symbol: "cloud.fill"; colour: "cyan"; size: 28 }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    spacing: 1
                    Text { text: "Last backed up"; font.pixelSize: 13; color: shell.theme.ink }
                    Text {
                        objectName: "lastBackup"
                        Layout.fillWidth: true
                        text: root.v.lastBackup
                        wrapMode: Text.WordWrap
                        font.pixelSize: 11
                        color: shell.theme.inkSoft
                    }
                }
                BoardButton {
                    objectName: "backUpNow"
                    text: root.v.backUpTitle
                    kind: "quiet"
                    buttonHeight: 26
                    padding: 12
                    fontSize: 13
                    enabled: root.v.canBackUp
                    onClicked: root.model.backUpNow()
                }
            }
        }

        RowLayout {
            visible: root.v.problem !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            spacing: 6
            SymbolGlyph {
                Layout.alignment: Qt.AlignTop
                symbol: "exclamationmark.triangle.fill"
                size: 12
                color: shell.theme.amber
            }
            Text {
                objectName: "problem"
                Layout.fillWidth: true
                text: root.v.problem
                wrapMode: Text.WordWrap
                font.pixelSize: 11
                color: shell.theme.ink
            }
        }

        SettingsSection {
            Layout.fillWidth: true
            title: "Apps"
            note: "Passwords in the keyring are not copied. An app that is open is copied when you next quit it."
            RowLayout {
                visible: root.v.looking
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.minimumHeight: 44
                Text { Layout.fillWidth: true; text: "Looking at your apps\u2026"; font.pixelSize: 13; color: shell.theme.ink }
                SmallSpinner {}
            }
            Repeater {
                model: root.v.apps
                ColumnLayout {
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 0
                    SettingsLine { visible: index > 0; Layout.fillWidth: true }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 14
                        Layout.minimumHeight: 50
                        spacing: 12
                        AppFace { initial: modelData.initial }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.topMargin: 8
                            Layout.bottomMargin: 8
                            spacing: 1
                            Text { Layout.fillWidth: true; text: modelData.name; elide: Text.ElideRight; font.pixelSize: 13; color: shell.theme.ink }
                            // A long note gives way; the size after it always shows.
                            Item {
                                Layout.fillWidth: true
                                implicitHeight: note.implicitHeight
                                Text {
                                    id: note
                                    width: Math.min(implicitWidth, parent.width - (size.visible ? size.implicitWidth : 0))
                                    text: modelData.detail
                                    elide: Text.ElideRight
                                    font.pixelSize: 11
                                    color: shell.theme.inkSoft
                                }
                                Text {
                                    id: size
                                    objectName: "size:" + modelData.id
                                    x: note.width
                                    visible: modelData.size !== ""
                                    text: " \u00B7 " + modelData.size
                                    font.pixelSize: 11
                                    color: shell.theme.inkSoft
                                }
                            }
                        }
                        Item { Layout.minimumWidth: 12 }
                        BoardSwitch {
                            objectName: "switch:" + modelData.id
                            label: modelData.name
                            on: modelData.on
                            enabled: modelData.enabled
                            onToggled: (on) => root.model.setIncluded(modelData.id, on)
                        }
                    }
                }
            }
            ColumnLayout {
                visible: root.v.notFound !== ""
                Layout.fillWidth: true
                spacing: 0
                SettingsLine { Layout.fillWidth: true }
                Text {
                    objectName: "notFound"
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.topMargin: 10
                    Layout.bottomMargin: 10
                    text: root.v.notFound
                    wrapMode: Text.WordWrap
                    font.pixelSize: 11
                    color: shell.theme.inkSoft
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            SymbolGlyph {
                visible: root.v.restoredNote !== ""
                symbol: "checkmark.circle.fill"
                size: 12
                color: shell.theme.inkSoft
            }
            Text {
                objectName: "restoredNote"
                visible: root.v.restoredNote !== ""
                text: root.v.restoredNote
                font.pixelSize: 11
                color: shell.theme.inkSoft
            }
            Item { Layout.fillWidth: true }
            BoardButton {
                objectName: "openRestore"
                text: root.v.restoreTitle
                kind: "quiet"
                buttonHeight: 28
                padding: 14
                fontSize: 13
                enabled: root.v.canOpenRestore
                onClicked: root.model.openRestore()
            }
        }
    }

    // The restore sheet over the tab, on a dimmed backdrop that takes every click.
    Item {
        anchors.fill: parent
        visible: root.v.sheetOpen
        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.25)
            MouseArea { anchors.fill: parent }
        }
        RestoreSheet {
            id: sheet
            anchors.horizontalCenter: parent.horizontalCenter
            y: 20
            model: root.model
            focus: root.v.sheetOpen
        }
    }
}
