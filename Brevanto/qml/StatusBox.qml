// The home page's status panel: signed out, the file uploading now, offline, or all stored.
// A hidden line's symbol is left unnamed: hidden items are still painted, and reading an icon
// is the dear part of a first frame.
import QtQuick
import QtQuick.Layouts
import Brevanto.Look

Item {
    id: box
    property var status: ({})
    property var model
    // 0 signed out, 1 uploading, 2 offline, 3 idle.
    readonly property int kind: status.kind === undefined ? 3 : status.kind
    implicitWidth: 330
    implicitHeight: content.implicitHeight + 23

    GlassPanelBackground { radius: 16 }

    ColumnLayout {
        id: content
        x: 14
        y: 11
        width: parent.width - 28
        spacing: 8

        RowLayout {
            visible: box.kind === 0
            Layout.fillWidth: true
            spacing: 8
            SymbolIcon { width: 16; height: 16; symbol: box.kind === 0 ? "person.crop.circle.badge.exclamationmark" : ""; color: shell.theme.amber; Accessible.ignored: true }
            Text {
                Layout.fillWidth: true
                text: box.status.text || ""
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                font.pixelSize: 13
                color: shell.theme.ink
            }
            BoardButton { text: "Sign In"; kind: "blue"; buttonHeight: 24; padding: 11; onClicked: box.model.signIn() }
        }

        RowLayout {
            visible: box.kind === 1
            Layout.fillWidth: true
            spacing: 8
            UpArrow { model: box.model }
            Text {
                Layout.fillWidth: true
                text: box.status.text || ""
                elide: Text.ElideMiddle
                font.pixelSize: 13
                color: shell.theme.ink
            }
            Text {
                visible: box.status.counter !== undefined && box.status.counter !== null
                text: box.status.counter || ""
                font.pixelSize: 12
                color: shell.theme.inkSoft
            }
        }
        Rectangle {
            visible: box.kind === 1
            Layout.fillWidth: true
            implicitHeight: 4
            radius: 2
            color: shell.theme.wash
            Accessible.role: Accessible.ProgressBar
            Accessible.name: "Upload progress"
            Accessible.description: box.status.percentText || ""
            Rectangle {
                height: 4
                radius: 2
                id: progressPart
                width: parent.width * (box.status.barFraction || 0.02)
                color: shell.theme.accent
                Behavior on width {
                    id: progressGrowth
                    enabled: !shell.still && Math.abs(progressGrowth.targetValue - progressPart.width) >= 1
                    SpringAnimation { spring: 3; damping: 1; epsilon: 0.25 }
                }
            }
        }
        Text {
            visible: box.kind === 1 && box.status.timeLeft !== undefined && box.status.timeLeft !== null
            Layout.topMargin: -2
            text: box.status.timeLeft || ""
            font.pixelSize: 11
            color: shell.theme.inkSoft
        }

        RowLayout {
            visible: box.kind === 2
            spacing: 8
            SymbolIcon { width: 14; height: 14; symbol: box.kind === 2 ? "wifi.slash" : ""; color: shell.theme.inkSoft }
            Text { text: box.status.text || ""; font.pixelSize: 13; color: shell.theme.ink }
        }
        RowLayout {
            visible: box.kind === 3
            spacing: 8
            SymbolIcon { width: 16; height: 16; symbol: box.kind === 3 ? "checkmark.circle.fill" : ""; color: shell.theme.goodInk }
            Text { text: box.status.text || ""; font.pixelSize: 13; color: shell.theme.ink }
        }
    }
}
