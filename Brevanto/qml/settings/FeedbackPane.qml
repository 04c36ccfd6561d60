// The settings window's feedback tab over the one draft: kind, editor, failure, note and Send;
// once sent, the thanks and "Write Another".
import QtQuick
import QtQuick.Layouts
import ".."

ColumnLayout {
    id: pane
    property QtObject model
    readonly property var v: model ? model.view : ({})
    spacing: 14
    implicitWidth: 520

    FeedbackSent {
        visible: pane.v.stage === "sent"
        Layout.fillWidth: true
        sentHeight: 230
        line: pane.v.thanksLine || ""
    }
    RowLayout {
        visible: pane.v.stage === "sent"
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        BoardButton {
            objectName: "writeAnother"
            text: "Write Another"
            kind: "quiet"
            buttonHeight: 28
            padding: 16
            onClicked: pane.model.startAnother()
        }
    }
    Segments {
        visible: pane.v.stage !== "sent"
        Layout.fillWidth: true
        choices: pane.v.kinds || []
        chosen: pane.v.kind === undefined ? -1 : pane.v.kind
        Accessible.name: "Kind"
        onPicked: (index) => pane.model.setKind(index)
    }
    FeedbackEditor {
        visible: pane.v.stage !== "sent"
        Layout.fillWidth: true
        editorHeight: 190
        text: pane.v.text || ""
        onEdited: (text) => pane.model.setText(text)
    }
    Text {
        visible: pane.v.stage === "failed"
        Layout.fillWidth: true
        text: pane.v.message || ""
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: shell.theme.alertRed
    }
    RowLayout {
        visible: pane.v.stage !== "sent"
        Layout.fillWidth: true
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: pane.v.note || ""
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            lineHeight: 1.15
            color: shell.theme.inkSoft
        }
        Item { Layout.minimumWidth: 8 }
        BoardButton {
            objectName: "sendFeedback"
            text: pane.v.sendTitle || "Send"
            kind: "blue"
            buttonHeight: 28
            padding: 16
            enabled: pane.v.canSend === true
            onClicked: pane.model.send()
        }
    }
    Shortcut {
        sequence: "Ctrl+Return"
        enabled: pane.visible && pane.v.canSend === true && pane.v.stage !== "sent"
        onActivated: pane.model.send()
    }
}
