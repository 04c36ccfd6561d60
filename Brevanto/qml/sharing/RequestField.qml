// One row of the request form's box: its label in a fixed column and a plain text field with
// a placeholder. `edited` carries what was typed; Return in the field is `accepted`.
import QtQuick
import QtQuick.Layouts
import ".." as App

RowLayout {
    id: row
    property string label: ""
    property string placeholder: ""
    property string value: ""
    property alias input: field
    signal edited(string text)
    signal accepted()
    spacing: 12
    Layout.fillWidth: true
    Layout.minimumHeight: 40
    Layout.leftMargin: 14
    Layout.rightMargin: 14

    Text {
        Layout.preferredWidth: 42
        text: row.label
        font.pixelSize: 13
        color: shell.theme.boardInk
    }
    Item {
        Layout.fillWidth: true
        Layout.preferredHeight: 20
        TextInput {
            activeFocusOnTab: true
            App.FieldRing {}
            id: field
            anchors.fill: parent
            verticalAlignment: TextInput.AlignVCenter
            text: row.value
            font.pixelSize: 13
            color: shell.theme.boardInk
            selectByMouse: true
            clip: true
            Accessible.name: row.label
            onTextEdited: row.edited(text)
            onAccepted: row.accepted()
        }
        Text {
            anchors.fill: parent
            verticalAlignment: Text.AlignVCenter
            visible: field.text.length === 0
            text: row.placeholder
            elide: Text.ElideRight
            font.pixelSize: 13
            color: shell.theme.boardInkSoft
            opacity: 0.75
            Accessible.ignored: true
        }
    }
}
