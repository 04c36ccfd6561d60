// The Apps page: offload big apps not opened for months (two lists with the section's own
// ticks), the apps already offloaded with Bring Back, and the app-data backup card.
import QtQuick
import QtQuick.Layouts
import ".."
import "../settings"

ColumnLayout {
    id: apps
    property var section: ({})
    property var model
    spacing: 0

    component AppRow: RowLayout {
        id: appRow
        property var app: ({})
        property bool candidate: true
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 14
        Layout.minimumHeight: 52
        spacing: 12
        Rectangle {
            width: 32; height: 32; radius: 8; color: shell.theme.wash
            SpaceSymbol { anchors.centerIn: parent; width: 18; height: 18; name: "app"; color: shell.theme.inkSoft }
        }
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Text { text: appRow.app.name || ""; font.pixelSize: 13; font.weight: Font.Medium; color: shell.theme.ink; elide: Text.ElideRight; Layout.fillWidth: true }
            Text { text: appRow.app.line || ""; font.pixelSize: 11; color: shell.theme.inkSoft; elide: Text.ElideRight; Layout.fillWidth: true }
        }
        SmallSpinner { visible: appRow.app.busy === true; size: 14 }
        SpaceSymbol {
            visible: appRow.app.failure !== undefined
            name: "exclamationmark.triangle.fill"; color: "#FF9F0A"
            Layout.preferredWidth: 13; Layout.preferredHeight: 13
            Accessible.ignored: false
            Accessible.name: appRow.app.failureLabel || ""
        }
        Text { text: appRow.app.size || ""; font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink; horizontalAlignment: Text.AlignRight; Layout.minimumWidth: 64 }
        CheckBox {
            visible: appRow.candidate
            mark: appRow.app.mark || "off"
            label: appRow.app.name || ""
            enabled: appRow.app.enabled === true
            onToggled: (value) => apps.model.tickApp(appRow.app.path, value)
        }
        BoardButton {
            visible: !appRow.candidate
            kind: "quiet"; buttonHeight: 26; padding: 12; radius: 13
            text: "Bring Back"
            enabled: appRow.app.enabled === true
            onClicked: apps.model.bringBack(appRow.app.path)
        }
    }

    component Title: Text {
        font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink
        Layout.leftMargin: 4; Layout.rightMargin: 4; Layout.topMargin: 18
    }

    SpaceCard {
        Layout.fillWidth: true
        Layout.topMargin: 4
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 14
            spacing: 12
            CategoryTile { size: 32; symbol: "square.grid.2x2.fill"; colour: "#5552EE" }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text { text: apps.section.title || ""; font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink }
                Text { text: apps.section.explain || ""; font.pixelSize: 12; color: shell.theme.inkSoft; wrapMode: Text.WordWrap; Layout.fillWidth: true }
            }
            BoardButton {
                kind: apps.section.button ? apps.section.button.kind : "blue"
                buttonHeight: 30; padding: 16; radius: 15
                text: apps.section.button ? apps.section.button.text : ""
                enabled: apps.section.button ? apps.section.button.enabled : false
                onClicked: apps.model.pressOffload()
            }
        }
    }
    RowLayout {
        visible: apps.section.problem !== undefined
        Layout.fillWidth: true
        Layout.topMargin: 10
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        SpaceSymbol { name: "exclamationmark.triangle.fill"; color: "#FF9F0A"; Layout.preferredWidth: 11; Layout.preferredHeight: 11 }
        Text { text: apps.section.problem || ""; font.pixelSize: 11; color: shell.theme.ink; wrapMode: Text.WordWrap; Layout.fillWidth: true }
    }

    Title { visible: (apps.section.notOpened || []).length > 0; text: "Not Opened for 3 Months"; Layout.bottomMargin: 8 }
    SpaceCard {
        visible: (apps.section.notOpened || []).length > 0
        Layout.fillWidth: true
        Repeater {
            model: apps.section.notOpened || []
            ColumnLayout {
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                Divider { visible: index > 0; inset: 56 }
                AppRow { app: modelData }
            }
        }
    }
    Text {
        visible: apps.section.allOpened !== undefined
        text: apps.section.allOpened || ""
        font.pixelSize: 13; color: shell.theme.inkSoft
        Layout.leftMargin: 4; Layout.topMargin: 18
    }

    Title { visible: (apps.section.noRecord || []).length > 0; text: "No Record of Being Opened"; Layout.bottomMargin: 2 }
    Text {
        visible: (apps.section.noRecord || []).length > 0
        text: apps.section.noRecordExplain || ""
        font.pixelSize: 11; color: shell.theme.inkSoft; wrapMode: Text.WordWrap
        Layout.fillWidth: true; Layout.leftMargin: 4; Layout.rightMargin: 4; Layout.bottomMargin: 8
    }
    SpaceCard {
        visible: (apps.section.noRecord || []).length > 0
        Layout.fillWidth: true
        Repeater {
            model: apps.section.noRecord || []
            ColumnLayout {
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                Divider { visible: index > 0; inset: 56 }
                AppRow { app: modelData }
            }
        }
    }

    Title { visible: (apps.section.offloaded || []).length > 0; text: "Offloaded"; Layout.bottomMargin: 8 }
    SpaceCard {
        visible: (apps.section.offloaded || []).length > 0
        Layout.fillWidth: true
        Repeater {
            model: apps.section.offloaded || []
            ColumnLayout {
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                Divider { visible: index > 0; inset: 56 }
                AppRow { app: modelData; candidate: false }
            }
        }
    }

    SpaceCard {
        Layout.fillWidth: true
        Layout.topMargin: 18
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.minimumHeight: 54
            spacing: 12
            SettingsTile { symbol: "clock.arrow.circlepath"; colour: "green"; size: 30 }
            ColumnLayout {
                spacing: 1
                Layout.fillWidth: true
                Text { text: apps.section.backup ? apps.section.backup.title : ""; font.pixelSize: 13; font.weight: Font.Medium; color: shell.theme.ink }
                Text { text: apps.section.backup ? apps.section.backup.detail : ""; font.pixelSize: 11; color: shell.theme.inkSoft; elide: Text.ElideRight; Layout.fillWidth: true }
            }
            BoardButton { kind: "quiet"; buttonHeight: 26; padding: 12; radius: 13; text: "Settings\u2026"; onClicked: apps.model.openBackupSettings() }
        }
    }
}
