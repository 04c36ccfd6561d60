// The small card that says what a scan without full access could not measure.
import QtQuick
import QtQuick.Layouts
import ".."
import "../settings"

SpaceCard {
    id: nudgeCard
    property var nudge: ({})
    property var model
    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.topMargin: 10
        Layout.bottomMargin: 10
        spacing: 12
        SettingsTile { symbol: "lock.fill"; colour: "violet"; size: 28 }
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Text { text: nudgeCard.nudge.title || ""; font.pixelSize: 13; font.weight: Font.Medium; color: shell.theme.ink }
            Text { text: nudgeCard.nudge.text || ""; font.pixelSize: 11; color: shell.theme.inkSoft; wrapMode: Text.WordWrap; Layout.fillWidth: true }
        }
        BoardButton { visible: nudgeCard.nudge.reopen === true; kind: "quiet"; buttonHeight: 28; padding: 14; radius: 14; text: "Reopen"; onClicked: nudgeCard.model.reopen() }
        BoardButton { kind: "quiet"; buttonHeight: 28; padding: 14; radius: 14; text: "Allow\u2026"; onClicked: nudgeCard.model.allowAccess() }
    }
}
