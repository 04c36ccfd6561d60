// The link password: shown spaced out for reading, editable on a click, with its own Copy
// button (enabled from 8 characters) and the note under it.
import QtQuick
import QtQuick.Layouts
import ".." as App

ColumnLayout {
    id: row
    property string password: ""
    property QtObject notes            // gives passwordNote(text)
    property bool copied: false
    signal edited(string password)
    readonly property var note: notes ? notes.passwordNote(password) : ({ text: "", alert: false, longEnough: false })
    spacing: 6

    Item { Layout.preferredHeight: 4 }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        FieldBox {
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            App.HoverTip { text: "Click to use a password of your own" }
            TextInput {
                activeFocusOnTab: true
                App.FieldRing {}
                id: field
                objectName: "passwordField"
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                verticalAlignment: TextInput.AlignVCenter
                text: row.password
                opacity: activeFocus ? 1 : 0
                font.pixelSize: 13
                color: shell.theme.boardInk
                clip: true
                Accessible.name: "Password"
                onTextEdited: row.edited(text)
            }
            Text {
                visible: !field.activeFocus
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                verticalAlignment: Text.AlignVCenter
                text: row.password.length > 0 ? row.password : "Password"
                elide: Text.ElideMiddle
                font.pixelSize: 13
                font.letterSpacing: 1.56
                color: row.password.length > 0 ? shell.theme.boardInk : shell.theme.boardInkSoft
                Accessible.ignored: true
            }
            MouseArea {
                anchors.fill: parent
                visible: !field.activeFocus
                onClicked: field.forceActiveFocus()
            }
        }
        BoardButton {
            kind: "quiet"
            buttonHeight: 30
            padding: 12
            radius: 8
            text: row.copied ? "Copied" : "Copy"
            accessibleName: "Copy password"
            enabled: row.note.longEnough
            onClicked: {
                shell.copyText(row.password.replace(/^[ \t]+|[ \t]+$/g, ""))
                row.copied = true
                // Each copy resets on its own, 1.6 s later; none is cancelled.
                var reset = Qt.createQmlObject('import QtQuick; Timer { interval: 1600; running: true }', row)
                reset.triggered.connect(function() { row.copied = false; reset.destroy() })
            }
        }
    }
    Text {
        Layout.fillWidth: true
        Layout.preferredWidth: 200
        text: row.note.text
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: row.note.alert ? shell.theme.boardAlert : shell.theme.boardInkSoft
    }
}
