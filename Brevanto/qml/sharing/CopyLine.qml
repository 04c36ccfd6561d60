// A line of text (a link, a code) in a field box with its Copy button; the caller copies and
// says whether to show "Copied".
import QtQuick
import QtQuick.Layouts
import ".." as App

RowLayout {
    id: line
    property string text: ""
    property string title: "Copy"
    property bool copied: false
    property bool spaced: false
    property bool copyEnabled: true
    signal copy()
    spacing: 8

    FieldBox {
        Layout.fillWidth: true
        Layout.preferredHeight: 30
        // The whole text, selectable: shown while the user works in it, or whenever it fits.
        // A click anywhere on the box reaches it, also while the cut display covers it.
        TextInput {
            activeFocusOnTab: true
            App.FieldRing {}
            id: whole
            objectName: "copyLineText"
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            verticalAlignment: TextInput.AlignVCenter
            text: line.text
            readOnly: true
            selectByMouse: true
            clip: true
            font.pixelSize: 13
            font.letterSpacing: line.spaced ? 1.56 : 0
            color: shell.theme.boardInk
            selectionColor: shell.theme.accent
            opacity: cut.shown ? 0 : 1
        }
        // Long links are cut in the middle while nobody selects in them.
        Text {
            id: cut
            readonly property bool shown: truncated && !whole.activeFocus
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            verticalAlignment: Text.AlignVCenter
            text: line.text
            elide: Text.ElideMiddle
            font.pixelSize: 13
            font.letterSpacing: line.spaced ? 1.56 : 0
            color: shell.theme.boardInk
            opacity: shown ? 1 : 0
        }
    }
    BoardButton {
        kind: "quiet"
        buttonHeight: 30
        padding: 12
        radius: 8
        text: line.copied ? "Copied" : "Copy"
        accessibleName: line.title
        enabled: line.copyEnabled
        Layout.minimumWidth: 64
        onClicked: line.copy()
    }
}
