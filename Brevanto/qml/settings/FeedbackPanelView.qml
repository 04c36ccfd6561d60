// Feedback inside the tray's panel, over the same draft as the settings tab: back, the kind
// chips, the editor, failure, note and Send; once sent, the thanks and "Done".
import QtQuick
import QtQuick.Layouts
import ".."

Item {
    id: panelView
    property QtObject model
    readonly property var v: model ? model.view : ({})
    signal back()
    implicitWidth: 340
    implicitHeight: column.implicitHeight
    Keys.onEscapePressed: back()
    Component.onCompleted: editor.takeFocus()

  ColumnLayout {
    id: column
    width: panelView.width
    spacing: 12

    FeedbackSent {
        visible: panelView.v.stage === "sent"
        Layout.fillWidth: true
        sentHeight: 300
        line: panelView.v.thanksLine || ""
    }
    PillButton {
        objectName: "feedbackDone"
        visible: panelView.v.stage === "sent"
        Layout.fillWidth: true
        title: "Done"
        onClicked: { panelView.model.startAnother(); panelView.back() }
    }
    RowLayout {
        visible: panelView.v.stage !== "sent"
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        Layout.topMargin: 4
        spacing: 8
        Text {
            objectName: "feedbackBack"
            function click() { panelView.back() }
            text: "\u2039"
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: shell.theme.ink
            Accessible.role: Accessible.Button
            Accessible.name: "Back"
            MouseArea { anchors.fill: parent; anchors.margins: -8; onClicked: panelView.back() }
        }
        Text {
            text: "Send Feedback"
            font.pixelSize: 15
            font.weight: Font.Bold
            color: shell.theme.ink
            Accessible.role: Accessible.Heading
        }
    }
    Row {
        visible: panelView.v.stage !== "sent"
        Layout.leftMargin: 4
        spacing: 6
        Repeater {
            model: panelView.v.kinds || []
            Rectangle {
                required property int index
                required property string modelData
                readonly property bool on: index === panelView.v.kind
                objectName: "feedbackKind-" + index
                function click() { panelView.model.setKind(index) }
                height: 26
                width: chip.implicitWidth + 22
                radius: 13
                color: on ? shell.theme.accent : shell.theme.wash
                Accessible.role: Accessible.Button
                Accessible.name: modelData
                Accessible.checked: on
                Text {
                    id: chip
                    anchors.centerIn: parent
                    text: parent.modelData
                    font.pixelSize: 12
                    font.weight: parent.on ? Font.DemiBold : Font.Normal
                    color: parent.on ? "white" : shell.theme.ink
                }
                MouseArea { anchors.fill: parent; onClicked: panelView.model.setKind(parent.index) }
            }
        }
    }
    FeedbackEditor {
        id: editor
        objectName: "feedbackEditor"
        visible: panelView.v.stage !== "sent"
        Layout.fillWidth: true
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        editorHeight: 168
        text: panelView.v.text || ""
        onEdited: (text) => panelView.model.setText(text)
    }
    Text {
        visible: panelView.v.stage === "failed"
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        text: panelView.v.message || ""
        wrapMode: Text.WordWrap
        font.pixelSize: 11
        color: shell.theme.alertRed
    }
    Text {
        visible: panelView.v.stage !== "sent"
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        text: panelView.v.note || ""
        wrapMode: Text.WordWrap
        font.pixelSize: 11
        lineHeight: 1.15
        color: shell.theme.inkSoft
    }
    PillButton {
        objectName: "feedbackSend"
        visible: panelView.v.stage !== "sent"
        Layout.fillWidth: true
        Layout.leftMargin: 3
        Layout.rightMargin: 3
        Layout.bottomMargin: 2
        title: panelView.v.sendTitle || "Send"
        prominent: true
        enabled: panelView.v.canSend === true
        onClicked: panelView.model.send()
    }
  }
}
