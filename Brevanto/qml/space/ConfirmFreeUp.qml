// The sheet before anything is freed: the total, one line per treatment with its size and what
// happens to the files, Cancel (Escape) and Free Up Space (Return).
import QtQuick
import QtQuick.Layouts
import ".."

Rectangle {
    id: sheet
    property var model
    readonly property var c: model && model.view.confirm ? model.view.confirm : ({ lines: [] })
    implicitWidth: 440
    implicitHeight: body.implicitHeight + 48
    width: 440
    height: implicitHeight
    radius: 12
    color: shell.theme.sheet
    border.width: 1
    border.color: shell.theme.cardEdge
    focus: true
    // Escape and Return reach the sheet while it is shown.
    onVisibleChanged: if (visible) forceActiveFocus()
    Keys.onEscapePressed: sheet.model.cancelConfirm()
    Keys.onReturnPressed: sheet.model.confirmFree()

    ColumnLayout {
        id: body
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 16
        Text { text: sheet.c.question || ""; font.pixelSize: 17; font.weight: Font.DemiBold; color: shell.theme.ink }
        ColumnLayout {
            spacing: 14
            Layout.fillWidth: true
            Repeater {
                model: sheet.c.lines
                RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 12
                    Rectangle {
                        Layout.alignment: Qt.AlignTop
                        width: 28; height: 28; radius: 7
                        color: modelData.colour === "accent" ? shell.theme.accent : modelData.colour
                        SpaceSymbol { anchors.centerIn: parent; width: 14; height: 14; name: modelData.symbol; color: "white" }
                    }
                    ColumnLayout {
                        spacing: 3
                        Layout.fillWidth: true
                        Text { text: modelData.text; font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink }
                        Text { text: modelData.sentence; font.pixelSize: 12; color: shell.theme.inkSoft; wrapMode: Text.WordWrap; Layout.fillWidth: true }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8
            Item { Layout.fillWidth: true }
            BoardButton { kind: "quiet"; buttonHeight: 28; padding: 14; text: "Cancel"; onClicked: sheet.model.cancelConfirm() }
            BoardButton { kind: "blue"; buttonHeight: 28; padding: 14; text: "Free Up Space"; onClicked: sheet.model.confirmFree() }
        }
    }
}
