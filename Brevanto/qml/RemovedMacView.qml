// What this machine shows after another of the user's devices signed it out: "Quit" asks the
// app to end (`quit`), "Sign In Again" runs the owner's `signIn`.
import QtQuick
import QtQuick.Layouts

SheetFrame {
    id: view
    signal signIn()
    signal quit()
    onCancelled: view.quit()
    onAccepted: view.signIn()

    RowLayout {
        Layout.fillWidth: true
        spacing: 14
        BigIcon {
            Layout.alignment: Qt.AlignTop
            symbol: "lock.fill"
            colours: [Qt.rgba(183 / 255, 180 / 255, 216 / 255, 1), Qt.rgba(126 / 255, 122 / 255, 168 / 255, 1)]
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                objectName: "removedTitle"
                text: "This computer was signed out"
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: shell.theme.ink
            }
            Text {
                objectName: "removedText"
                Layout.fillWidth: true
                text: "You signed it out from another of your devices, so your drive was removed from this computer. Everything it had uploaded is safe in the cloud."
                wrapMode: Text.Wrap
                lineHeightMode: Text.FixedHeight
                lineHeight: 16
                font.pixelSize: 12
                color: shell.theme.inkSoft
            }
        }
    }
    RowLayout {
        Layout.topMargin: 16
        Layout.fillWidth: true
        spacing: 8
        Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
        SkyButton {
            objectName: "quitButton"
            text: "Quit"
            onClicked: view.quit()
        }
        SkyButton {
            objectName: "signInAgainButton"
            text: "Sign In Again"
            prominent: true
            onClicked: view.signIn()
        }
    }
}
