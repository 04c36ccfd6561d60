// The recovery-code window's content: a 400-point card on the sky with the code in short lines,
// Copy, and Done. The texts and the layout of the code come from the model (`shownCode`).
import QtQuick
import QtQuick.Layouts

Item {
    id: root
    property string code: ""
    property string drive: ""
    property string shownCode: "Not available"
    property bool copied: false
    signal copyRequested()
    signal done()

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
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: codeText.implicitHeight + 24
            radius: 12
            color: shell.dark ? Qt.rgba(1, 1, 1, 0.08) : "#FFFFFF"
            border.width: 1
            border.color: shell.dark ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(0x17 / 255, 0x16 / 255, 0x3B / 255, 0.18)
            Text {
                id: codeText
                x: 14
                y: 12
                width: parent.width - 28
                text: root.shownCode
                font.family: "monospace"
                font.pixelSize: 14
                font.weight: Font.Medium
                font.letterSpacing: 0.5
                lineHeightMode: Text.FixedHeight
                lineHeight: 14 + 9
                wrapMode: Text.WrapAnywhere
                color: shell.theme.ink
                Accessible.name: "Recovery code"
            }
        }
        Rectangle {
            enabled: root.code.length > 0
            opacity: enabled ? 1 : 0.4
            implicitWidth: copyLabel.implicitWidth + 24
            implicitHeight: 28
            radius: 8
            color: shell.theme.wash
            Text {
                id: copyLabel
                anchors.centerIn: parent
                text: root.copied ? "Copied" : "Copy"
                font.pixelSize: 13
                color: shell.theme.accentInk
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    shell.copyText(root.code)
                    root.copied = true
                    root.copyRequested()
                }
            }
        }
        Item { Layout.fillHeight: true }
        Rectangle {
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
                onClicked: {
                    root.done()
                    if (root.Window.window)
                        root.Window.window.close()
                }
            }
        }
    }
}
