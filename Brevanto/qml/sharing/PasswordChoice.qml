// "Ask for a password" with its switch; while it is on, a fresh password row (its Copy label
// and focus start anew each time) fades in under it. The owner holds both values.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: choice
    property bool isOn: false
    property string password: ""
    property QtObject notes            // gives passwordNote(text) to the row
    signal toggled(bool on)
    signal edited(string password)
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Text {
            text: "Ask for a password"
            font.pixelSize: 13
            font.weight: Font.Medium
            color: shell.theme.boardInk
        }
        Item { Layout.fillWidth: true }
        BoardSwitch {
            objectName: "passwordSwitch"
            label: "Ask for a password"
            on: choice.isOn
            onToggled: function(on) { choice.toggled(on) }
        }
    }
    Loader {
        id: row
        Layout.fillWidth: true
        active: choice.isOn
        visible: active
        sourceComponent: PasswordRow {
            objectName: "passwordRow"
            password: choice.password
            notes: choice.notes
            onEdited: function(text) { choice.edited(text) }
        }
        onLoaded: { item.opacity = 0; fade.restart() }
        NumberAnimation {
            id: fade
            target: row.item
            property: "opacity"
            to: 1
            duration: shell.still ? 0 : 260
            easing.type: Easing.InOutQuad
        }
    }
}
