// The recovery-code window's content: a 400-point card on the sky with the set-up's code box
// (the code in short lines, Copy, Save as PDF…) and Done, which Return presses too. The texts
// and the layout of the code come from the model (`shownCode`).
import QtQuick
import QtQuick.Layouts
import Brevanto.Setup
import "setup"

Item {
    id: root
    property string code: ""
    property string drive: ""
    property string shownCode: "Not available"
    signal copyRequested()
    signal done()

    RecoveryCodeActions {
        id: actions
        objectName: "codeActions"
        code: root.code
        drive: root.drive
    }

    focus: true
    function finish() {
        root.done()
        if (root.Window.window)
            root.Window.window.close()
    }
    Keys.onReturnPressed: finish()
    Keys.onEnterPressed: finish()
    // The code is shown again from Settings whenever it is wanted: Escape closes it as Done does.
    Keys.onEscapePressed: finish()

    implicitWidth: 400
    implicitHeight: Math.max(470, card.implicitHeight)

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.00; color: shell.dark ? "#090922" : "#B9B4FF" }
            GradientStop { position: 0.40; color: shell.dark ? "#18144C" : "#D6CAFB" }
            GradientStop { position: 0.74; color: shell.dark ? "#38287A" : "#F1D8EE" }
            GradientStop { position: 1.00; color: shell.dark ? "#774A9C" : "#FFE8E1" }
        }
    }

    ColumnLayout {
        id: card
        anchors.fill: parent
        anchors.margins: 28
        spacing: 14

        Text {
            text: "Your recovery code"
            font.pixelSize: 22
            font.weight: Font.Bold
            color: shell.theme.ink
        }
        Text {
            Layout.fillWidth: true
            text: "The only way to open your files on another computer, or on this one after a reset. We cannot see it or reset it. Keep a copy somewhere safe that is not this computer."
            wrapMode: Text.WordWrap
            font.pixelSize: 13
            color: shell.theme.ink
        }
        RecoveryCodeBox {
            Layout.fillWidth: true
            shownCode: root.shownCode
            available: root.code.length > 0
            copied: actions.copied
            onCopyPressed: {
                actions.copyCode()
                root.copyRequested()
            }
            onSavePressed: actions.saveAsPdf()
        }
        Item { Layout.fillHeight: true }
        Rectangle {
            objectName: "doneButton"
            function click() { root.finish() }
            Layout.fillWidth: true
            implicitHeight: 36
            radius: 10
            color: shell.theme.accent
            Text {
                anchors.centerIn: parent
                text: "Done"
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: "white"
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.finish()
            }
        }
    }
}
