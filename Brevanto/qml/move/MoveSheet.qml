// The move sheet: where the drive goes, the bar, the bytes and what the move does or waits
// for, why the files stay safe, and its buttons. Every text and choice comes from the
// adapter's `view`; the buttons call the adapter.
import QtQuick
import QtQuick.Layouts
import Brevanto.Shell
import ".."

Item {
    id: root
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property var buttons: v.buttons !== undefined ? v.buttons : []

    implicitWidth: 440
    implicitHeight: column.implicitHeight + 40
    Accessible.name: "Moving your drive"

    // The settings window's backdrop, to the sheet's edges.
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: shell.dark ? "#221C5E" : "#E6E1FF" }
            GradientStop { position: 0.31; color: shell.dark ? "#17152E" : "#F6F4FD" }
            GradientStop { position: 0.63; color: shell.dark ? "#16151F" : "#FFFFFF" }
        }
    }

    Keys.onReturnPressed: if (buttons.length > 0) root.model.press(buttons[buttons.length - 1].action)
    Keys.onEnterPressed: if (buttons.length > 0) root.model.press(buttons[buttons.length - 1].action)
    focus: true

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 0

        RowLayout {
            spacing: 12
            Rectangle {
                Accessible.ignored: true
                implicitWidth: 40
                implicitHeight: 40
                radius: 11
                color: "#30B0C7"
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 0.5
                    radius: 10.5
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.28)
                }
                BucketGlyph {
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    color: "white"
                    lineWidth: 2.1375
                }
            }
            ColumnLayout {
                spacing: 1
                Layout.fillWidth: true
                Text {
                    objectName: "moveTitle"
                    Layout.fillWidth: true
                    text: root.v.title !== undefined ? root.v.title : ""
                    font.pixelSize: 15
                    font.weight: Font.Bold
                    color: shell.theme.ink
                    elide: Text.ElideRight
                    Accessible.role: Accessible.Heading
                }
                Text {
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: root.v.place !== undefined ? root.v.place : ""
                    font.pixelSize: 11
                    color: shell.theme.inkSoft
                    elide: Text.ElideRight
                }
            }
        }

        // The bar: a track and a fill at least 6 points wide.
        Item {
            id: bar
            objectName: "moveBar"
            Layout.fillWidth: true
            Layout.topMargin: 18
            implicitHeight: 6
            Accessible.role: Accessible.ProgressBar
            Accessible.name: "Moved"
            Accessible.description: (root.v.percent !== undefined ? root.v.percent : 0) + " per cent"
            Rectangle {
                anchors.fill: parent
                radius: 3
                color: shell.dark ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(0, 0, 0, 0.10)
            }
            Rectangle {
                height: 6
                radius: 3
                width: Math.max(6, bar.width * (root.v.fill !== undefined ? root.v.fill : 0))
                Behavior on width { enabled: !shell.still; NumberAnimation { duration: 600; easing.type: Easing.OutCubic } }
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "#7C74FF" }
                    GradientStop { position: 1; color: "#5552EE" }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 12
            Text {
                objectName: "moveCounts"
                text: root.v.counts !== undefined ? root.v.counts : ""
                font.pixelSize: 12
                color: shell.theme.ink
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "moveState"
                text: root.v.state !== undefined ? root.v.state : ""
                font.pixelSize: 12
                color: shell.theme.inkSoft
            }
        }

        Text {
            objectName: "moveWaiting"
            Layout.fillWidth: true
            Layout.topMargin: 10
            visible: root.v.hasWaiting === true
            text: root.v.waiting !== undefined ? root.v.waiting : ""
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: shell.dark ? "#FFC27A" : "#9A4700"
        }
        Text {
            objectName: "moveProblem"
            Layout.fillWidth: true
            Layout.topMargin: 10
            visible: root.v.hasProblem === true
            text: root.v.problem !== undefined ? root.v.problem : ""
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: shell.dark ? "#FFC27A" : "#9A4700"
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 14
            text: root.v.explanation !== undefined ? root.v.explanation : ""
            wrapMode: Text.Wrap
            font.pixelSize: 12
            lineHeightMode: Text.FixedHeight
            lineHeight: 18
            color: shell.theme.inkSoft
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            spacing: 8
            Item { Layout.fillWidth: true }
            Repeater {
                model: root.buttons
                BoardButton {
                    objectName: "moveButton" + index
                    text: modelData.title
                    kind: modelData.blue ? "blue" : "quiet"
                    buttonHeight: 26
                    padding: 14
                    fontSize: 13
                    radius: 13
                    isDefault: index === root.buttons.length - 1
                    onClicked: root.model.press(modelData.action)
                }
            }
        }
    }
}
