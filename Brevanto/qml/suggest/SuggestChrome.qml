// The suggest sheet on its card: the current step (the model at work, or what came of it)
// with its header, its body and a footer of the privacy note and the buttons. It grows in
// from the top while `visible` and shrinks back when the sheet closes.
import QtQuick
import QtQuick.Layouts
import ".."
import "../search"

Item {
    id: root
    property QtObject model
    property bool fill: false
    readonly property var v: model ? model.view : ({})
    readonly property bool shown: v.visible === true || !fill
    implicitWidth: card.width + 80
    implicitHeight: card.height + 20 + 50

    Item {
        id: card
        x: 40
        y: 20
        width: root.v.wide ? 520 : 440
        height: sheet.implicitHeight + 44
        opacity: root.shown ? 1 : 0
        scale: root.shown ? 1 : 0.9
        transformOrigin: Item.Top
        Behavior on opacity { enabled: !shell.still; NumberAnimation { duration: 150 } }
        Behavior on scale { enabled: !shell.still; NumberAnimation { duration: 300; easing.type: Easing.OutBack } }

        // The shadow, 20 points down.
        Repeater {
            model: 8
            Rectangle {
                required property int index
                readonly property real spread: 3 * index - 6
                x: -spread
                y: 20 - spread
                width: card.width + 2 * spread
                height: card.height + 2 * spread - 20
                radius: 20 + spread
                color: Qt.rgba(0, 0, 0, 0.35 / 16)
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 20
            color: shell.theme.paper
            border.width: 0.5
            border.color: Qt.rgba(shell.theme.primary.r, shell.theme.primary.g, shell.theme.primary.b, 0.12)
        }

        ColumnLayout {
            id: sheet
            x: 22
            y: 22
            width: card.width - 44
            spacing: 16

            // Header.
            RowLayout {
                Layout.fillWidth: true
                spacing: 14
                Rectangle {
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                    radius: 12
                    gradient: Gradient {
                        GradientStop { position: 0; color: "#9B8AFF" }
                        GradientStop { position: 1; color: "#5552EE" }
                    }
                    SearchSymbol {
                        anchors.centerIn: parent
                        size: 22
                        symbol: "sparkles"
                        color: "white"
                        property real pulse: 1
                        opacity: root.v.step === "thinking" ? pulse : 1
                        SequentialAnimation on pulse {
                            running: root.v.step === "thinking" && !shell.still
                            loops: Animation.Infinite
                            NumberAnimation { to: 0.4; duration: 600 }
                            NumberAnimation { to: 1; duration: 600 }
                        }
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Text {
                        Layout.fillWidth: true
                        text: root.v.title || ""
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideMiddle
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: shell.theme.ink
                    }
                    Text {
                        Layout.fillWidth: true
                        text: root.v.message || ""
                        wrapMode: Text.Wrap
                        lineHeightMode: Text.FixedHeight
                        lineHeight: 16
                        font.pixelSize: 12
                        color: shell.theme.inkSoft
                    }
                }
            }

            // While the model works: three placeholder rows.
            Rectangle {
                visible: root.v.step === "thinking"
                Layout.fillWidth: true
                Layout.preferredHeight: 128
                radius: 16
                color: shell.theme.cardFill
                border.width: 1
                border.color: shell.theme.cardEdge
                Accessible.name: "Thinking"
                Column {
                    y: 4
                    width: parent.width
                    Repeater {
                        model: [230, 190, 250]
                        Row {
                            required property int modelData
                            x: 12
                            height: 40
                            spacing: 10
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 16
                                height: 16
                                radius: 8
                                color: "transparent"
                                border.width: 1.5
                                border.color: shell.theme.hairline
                            }
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.modelData
                                height: 10
                                radius: 5
                                color: shell.theme.wash
                            }
                        }
                    }
                }
            }

            // Footer.
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Row {
                    spacing: 5
                    SearchSymbol { anchors.verticalCenter: parent.verticalCenter; size: 11; symbol: "lock.fill"; color: shell.theme.inkSoft }
                    Text {
                        text: root.v.note || ""
                        font.pixelSize: 11
                        color: shell.theme.inkSoft
                    }
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                SkyButton {
                    visible: root.v.step === "thinking"
                    text: "Cancel"
                    onClicked: root.model.close()
                }
                SkyButton {
                    visible: root.v.step === "nothing"
                    text: "Done"
                    prominent: true
                    onClicked: root.model.close()
                }
            }
        }
    }
    Keys.onEscapePressed: root.model.close()
    Keys.onReturnPressed: if (root.v.step === "nothing") root.model.close()
}
