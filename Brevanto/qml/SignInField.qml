// The sign-in pages' text field: 34 points high on a rounded fill, a violet border and a glow
// while it has focus. The text is the caller's; edits and Return come out as signals.
import QtQuick

Item {
    id: field
    property alias text: input.text
    property alias input: input
    property string placeholder: ""
    property string accessibleName: ""
    signal edited(string text)
    signal accepted()
    readonly property bool focused: input.activeFocus

    implicitHeight: 34
    implicitWidth: 200

    Rectangle {
        id: glow
        anchors.fill: parent
        anchors.margins: -3
        radius: 13
        color: shell.theme.focusGlow
        opacity: field.focused ? 1 : 0
        Behavior on opacity {
            enabled: !shell.still
            NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: shell.theme.signInFieldFill
        border.width: 1
        border.color: field.focused ? shell.theme.accent : shell.theme.signInFieldEdge
    }
    TextInput {
        activeFocusOnTab: true
        id: input
        anchors.fill: parent
        anchors.leftMargin: 11
        anchors.rightMargin: 11
        verticalAlignment: TextInput.AlignVCenter
        font.pixelSize: 14
        color: shell.theme.ink
        clip: true
        selectByMouse: true
        Accessible.name: field.accessibleName
        onTextEdited: field.edited(text)
        onAccepted: field.accepted()
    }
    Text {
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        visible: input.text.length === 0 && field.placeholder.length > 0
        text: field.placeholder
        font.pixelSize: 14
        color: shell.theme.inkSoft
        opacity: 0.7
    }
}
