// The sign-in window's left pane: the logo, the welcome headline, three promises and the
// footnote. Fixed texts; only the app's name varies.
import QtQuick
import QtQuick.Layouts
import Brevanto.Shell
import Brevanto.Look

Item {
    id: pane
    property string appName: "Drive"
    implicitWidth: 320
    implicitHeight: 520

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 64
        anchors.leftMargin: 32
        anchors.rightMargin: 28
        anchors.bottomMargin: 28
        spacing: 0

        Rectangle {
            implicitWidth: 60
            implicitHeight: 60
            radius: 14
            gradient: Gradient {
                GradientStop { position: 0; color: shell.theme.gaugeTop }
                GradientStop { position: 1; color: shell.theme.gaugeBottom }
            }
            Accessible.ignored: true
            // The app's cloud, as in the menu bar, drawn large in white.
            MenuIconImage {
                anchors.centerIn: parent
                scale: 1.6
                color: "white"
            }
        }
        Text {
            objectName: "welcomeHeadline"
            Layout.topMargin: 22
            Layout.fillWidth: true
            text: "Welcome to " + pane.appName
            wrapMode: Text.Wrap
            font.pixelSize: 24
            font.weight: Font.Bold
            font.letterSpacing: -0.48
            color: shell.theme.ink
            Accessible.role: Accessible.Heading
        }
        Repeater {
            model: [
                { symbol: "drive-harddisk", title: "More Room, Same Computer",
                  text: "Files live in a drive in your file manager that takes no space here." },
                { symbol: "changes-prevent", title: "Private by Design",
                  text: "Encrypted on this computer first. Only you hold the key." },
                { symbol: "emblem-synchronizing", title: "Never Locked In",
                  text: "Your recovery code opens your drive on any computer you own." }
            ]
            delegate: RowLayout {
                Layout.topMargin: index === 0 ? 24 : 18
                Layout.fillWidth: true
                spacing: 12
                // The desktop's symbolic icons, tinted like the text beside them.
                SymbolIcon {
                    objectName: "welcomeIcon" + index
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 1
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    symbol: modelData.symbol
                    color: shell.theme.welcomeInk
                    Accessible.ignored: true
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "welcomeTitle" + index
                        text: modelData.title
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: shell.theme.ink
                    }
                    Text {
                        objectName: "welcomeText" + index
                        Layout.fillWidth: true
                        text: modelData.text
                        wrapMode: Text.Wrap
                        lineHeightMode: Text.FixedHeight
                        lineHeight: 18
                        font.pixelSize: 13
                        color: shell.theme.welcomeInk
                    }
                }
            }
        }
        Item { Layout.fillHeight: true }
        Text {
            objectName: "welcomeFootnote"
            Layout.fillWidth: true
            text: pane.appName + " cannot read your files."
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: shell.theme.welcomeInk
        }
    }
}
