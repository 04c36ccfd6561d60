// A confirmation or a small alert over the settings pane: a title, a message, an optional text
// field, "Cancel" (Escape) and the confirming button (Return). It answers and its owner closes
// it.
import QtQuick
import QtQuick.Layouts

SheetFrame {
    id: dialog
    property string title: ""
    property string message: ""
    property string confirmTitle: "OK"
    property bool destructive: false
    property bool hasField: false
    property string fieldText: ""
    property string placeholder: ""
    signal confirmed()
    signal fieldEdited(string text)
    onAccepted: dialog.confirmed()

    implicitWidth: 360
    Component.onCompleted: if (hasField) field.forceActiveFocus()

    Text {
        objectName: "dialogTitle"
        Layout.fillWidth: true
        text: dialog.title
        wrapMode: Text.Wrap
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: shell.theme.ink
    }
    Text {
        objectName: "dialogMessage"
        Layout.topMargin: 6
        Layout.fillWidth: true
        text: dialog.message
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: shell.theme.inkSoft
    }
    Rectangle {
        visible: dialog.hasField
        Layout.topMargin: 12
        Layout.fillWidth: true
        implicitHeight: 28
        radius: 6
        color: shell.theme.fieldFill
        border.width: 1
        border.color: shell.theme.fieldEdge
        TextInput {
            activeFocusOnTab: true
            FieldRing {}
            id: field
            objectName: "dialogField"
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            verticalAlignment: TextInput.AlignVCenter
            font.pixelSize: 13
            color: shell.theme.ink
            clip: true
            text: dialog.fieldText
            Accessible.name: dialog.placeholder
            onTextEdited: dialog.fieldEdited(text)
            // Return in the field does nothing of its own.
            Keys.onReturnPressed: (event) => event.accepted = true
            Keys.onEnterPressed: (event) => event.accepted = true
            Keys.onEscapePressed: dialog.cancelled()
        }
        Text {
            anchors.fill: field
            verticalAlignment: Text.AlignVCenter
            visible: field.text.length === 0
            text: dialog.placeholder
            font.pixelSize: 13
            color: shell.theme.inkSoft
        }
    }
    RowLayout {
        Layout.topMargin: 16
        Layout.fillWidth: true
        spacing: 8
        Item { Layout.fillWidth: true }
        SkyButton {
            objectName: "dialogCancel"
            text: "Cancel"
            onClicked: dialog.cancelled()
        }
        SkyButton {
            objectName: "dialogConfirm"
            text: dialog.confirmTitle
            prominent: true
            tint: dialog.destructive ? shell.theme.danger : shell.theme.accent
            onClicked: dialog.confirmed()
        }
    }
}
