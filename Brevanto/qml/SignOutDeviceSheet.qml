// The confirmation before another device is signed out: it names the device, says what will
// happen to it, and answers true ("Sign Out", Return) or false ("Cancel", Escape) to its owner,
// which closes it.
import QtQuick
import QtQuick.Layouts

SheetFrame {
    id: sheet
    property string title: ""
    property string explanation: ""
    signal answer(bool signOut)
    onCancelled: sheet.answer(false)
    onAccepted: sheet.answer(true)

    RowLayout {
        Layout.fillWidth: true
        spacing: 14
        BigIcon {
            Layout.alignment: Qt.AlignTop
            symbol: "rectangle.portrait.and.arrow.right"
            colours: [Qt.rgba(1, 138 / 255, 128 / 255, 1), Qt.rgba(215 / 255, 0, 21 / 255, 1)]
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                objectName: "sheetTitle"
                Layout.fillWidth: true
                text: sheet.title
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideMiddle
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: shell.theme.ink
            }
            Text {
                objectName: "sheetExplanation"
                Layout.fillWidth: true
                text: sheet.explanation
                wrapMode: Text.Wrap
                lineHeightMode: Text.FixedHeight
                lineHeight: 16
                font.pixelSize: 12
                color: shell.theme.inkSoft
            }
        }
    }
    Rectangle {
        Layout.topMargin: 14
        Layout.fillWidth: true
        implicitHeight: note.implicitHeight + 24
        radius: 12
        color: shell.theme.accentWash
        RowLayout {
            id: note
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 10
            SymbolGlyph {
                Layout.alignment: Qt.AlignTop
                symbol: "key"
                size: 13
                color: shell.theme.accent
            }
            Text {
                Layout.fillWidth: true
                text: "If it is lost or offline, it keeps what it already had until it connects. What it uploaded stays safe in the cloud; changes it had not uploaded yet are lost."
                wrapMode: Text.Wrap
                lineHeightMode: Text.FixedHeight
                lineHeight: 15.5
                font.pixelSize: 12
                color: shell.theme.ink
            }
        }
    }
    RowLayout {
        Layout.topMargin: 16
        Layout.fillWidth: true
        spacing: 8
        Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
        SkyButton {
            objectName: "sheetCancel"
            text: "Cancel"
            onClicked: sheet.answer(false)
        }
        SkyButton {
            objectName: "sheetSignOut"
            text: "Sign Out"
            prominent: true
            tint: shell.theme.danger
            onClicked: sheet.answer(true)
        }
    }
}
