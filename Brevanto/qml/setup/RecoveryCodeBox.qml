// The recovery code in short lines, which the user can select, with Copy and Save as PDF…: the
// set-up's code step and the recovery-code window show the same box. The caller does the
// copying and saving (RecoveryCodeActions).
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: box
    // The code's reading layout, or "Not available".
    property string shownCode: ""
    property bool available: false
    property bool copied: false
    signal copyPressed()
    signal savePressed()
    spacing: 10

    // A small grey capsule for the box's commands.
    component QuietButton: Rectangle {
        id: quiet
        property string text: ""
        signal clicked()
        function click() { if (enabled) quiet.clicked() }
        implicitWidth: quietText.implicitWidth + 32
        implicitHeight: 30
        radius: 15
        color: shell.theme.wash
        opacity: enabled ? 1 : 0.4
        Accessible.role: Accessible.Button
        Accessible.name: text
        Text {
            id: quietText
            anchors.centerIn: parent
            text: quiet.text
            font.pixelSize: 13
            font.weight: Font.Medium
            color: shell.theme.ink
        }
        MouseArea { anchors.fill: parent; onClicked: quiet.click() }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: codeText.implicitHeight + 24
        radius: 12
        color: shell.theme.fieldFill
        border.width: 1
        border.color: shell.dark ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(0x17 / 255, 0x16 / 255, 0x3B / 255, 0.18)
        // Read-only text rather than a label, so that the user can select the code by hand.
        TextEdit {
            id: codeText
            objectName: "codeText"
            x: 14; y: 12
            width: Math.max(0, parent.width - 28)
            // Rich text only for the line spacing a plain edit lacks; a selection copies plain.
            textFormat: TextEdit.RichText
            text: "<div style=\"line-height: " + (14 + 9) + "px\">"
                  + box.shownCode.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                                 .split("\n").join("<br>") + "</div>"
            readOnly: true
            selectByMouse: true
            activeFocusOnPress: true
            // The lines are short enough for the card; a width that is not settled yet must not
            // grow the box.
            wrapMode: TextEdit.NoWrap
            font.family: "monospace"
            font.pixelSize: 14
            font.weight: Font.Medium
            font.letterSpacing: 0.5
            color: shell.theme.ink
            selectionColor: shell.theme.accent
            selectedTextColor: "white"
            Accessible.role: Accessible.StaticText
            Accessible.name: "Recovery code"
        }
    }
    RowLayout {
        spacing: 8
        enabled: box.available
        QuietButton {
            objectName: "copyButton"
            text: box.copied ? "Copied" : "Copy"
            onClicked: box.copyPressed()
        }
        QuietButton {
            objectName: "pdfButton"
            text: "Save as PDF\u2026"
            onClicked: box.savePressed()
        }
    }
}
