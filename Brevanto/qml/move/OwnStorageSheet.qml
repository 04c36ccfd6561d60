// The own-storage sheet: the card that connects a bucket for a move or for following the drive
// there. Texts, enabled states and the problem come from the adapter's `view`; the fields and
// buttons call the adapter.
import QtQuick
import QtQuick.Layouts
import Brevanto.Shell
import ".."

Item {
    id: root
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property bool working: v.working === true

    implicitWidth: 400
    implicitHeight: 640

    SkyBackground { anchors.fill: parent; clouds: 2 }

    Keys.onEscapePressed: root.model.close()
    Keys.onReturnPressed: go.click()
    Keys.onEnterPressed: go.click()
    focus: true

    // A label and its control on a rounded row 34 points high.
    component Field: Rectangle {
        id: field
        property string label: ""
        default property alias content: holder.data
        Layout.fillWidth: true
        implicitHeight: 34
        radius: 12
        color: shell.theme.fieldFill
        border.width: 1
        border.color: shell.theme.fieldEdge
        Text {
            x: 14
            width: 92
            anchors.verticalCenter: parent.verticalCenter
            text: field.label
            elide: Text.ElideRight
            font.pixelSize: 11
            color: shell.theme.inkSoft
        }
        Item {
            id: holder
            x: 14 + 92 + 12
            width: parent.width - x - 14
            height: parent.height
        }
    }

    // The card.
    Item {
        anchors.fill: parent
        anchors.topMargin: 96
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.bottomMargin: 16
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 8
            radius: 20
            color: shell.theme.frostShadow
        }
        Rectangle {
            anchors.fill: parent
            radius: 20
            color: shell.theme.glassFill
            border.width: 1
            border.color: shell.theme.glassEdge
        }
        ColumnLayout {
            anchors.fill: parent
            anchors.topMargin: 20
            anchors.leftMargin: 18
            anchors.rightMargin: 18
            anchors.bottomMargin: 16
            spacing: 0
            Text {
                objectName: "sheetTitle"
                Layout.fillWidth: true
                text: root.v.title !== undefined ? root.v.title : ""
                wrapMode: Text.Wrap
                font.pixelSize: 22
                font.weight: Font.Bold
                font.letterSpacing: -0.4
                color: shell.theme.ink
                Accessible.role: Accessible.Heading
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 6
                text: root.v.text !== undefined ? root.v.text : ""
                wrapMode: Text.Wrap
                font.pixelSize: 12
                lineHeightMode: Text.FixedHeight
                lineHeight: 16
                color: shell.theme.inkSoft
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 16
                spacing: 7
                Repeater {
                    model: [["Endpoint", "endpoint", true], ["Region", "region", false],
                            ["Bucket", "bucket", false], ["Access key", "accessKey", true],
                            ["Secret", "secretKey", false]]
                    Field {
                        label: modelData[0]
                        TextInput {
                            activeFocusOnTab: true
                            FieldRing {}
                            objectName: modelData[1] + "Field"
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width
                            text: root.v[modelData[1]] !== undefined ? root.v[modelData[1]] : ""
                            font.family: modelData[2] ? "monospace" : font.family
                            font.pixelSize: modelData[2] ? 12 : 13
                            font.weight: Font.Medium
                            color: shell.theme.ink
                            clip: true
                            selectByMouse: true
                            autoScroll: activeFocus
                            echoMode: modelData[1] === "secretKey" ? TextInput.Password : TextInput.Normal
                            Accessible.role: Accessible.EditableText
                            Accessible.name: modelData[0]
                            onTextEdited: root.model.setField(modelData[1], text)
                            Text {
                                visible: modelData[1] === "endpoint" && parent.text.length === 0
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width
                                text: "https://<account id>.r2.cloudflarestorage.com"
                                // The whole address shows in the field, as in the set-up's: it
                                // shrinks to fit rather than being cut at the field's edge.
                                font.family: parent.font.family
                                font.pixelSize: parent.font.pixelSize
                                font.weight: parent.font.weight
                                fontSizeMode: Text.HorizontalFit
                                minimumPixelSize: 7
                                color: shell.theme.inkSoft
                                opacity: 0.6
                            }
                        }
                    }
                }
            }
            RowLayout {
                objectName: "sheetProblem"
                Layout.fillWidth: true
                Layout.topMargin: 10
                visible: root.v.hasProblem === true
                spacing: 6
                Text {
                    Layout.alignment: Qt.AlignTop
                    text: "\u26A0"
                    font.pixelSize: 12
                    color: shell.dark ? "#FF6B61" : "#C4001A"
                }
                Text {
                    Layout.fillWidth: true
                    text: root.v.problem !== undefined ? root.v.problem : ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: shell.dark ? "#FF6B61" : "#C4001A"
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 10
                Layout.leftMargin: 2
                Layout.rightMargin: 2
                visible: root.v.hasProblem !== true
                text: root.v.footer !== undefined ? root.v.footer : ""
                wrapMode: Text.Wrap
                font.pixelSize: 11
                lineHeightMode: Text.FixedHeight
                lineHeight: 15.5
                color: shell.theme.inkSoft
            }
            Text {
                objectName: "helpLink"
                Layout.topMargin: 8
                Layout.leftMargin: 2
                text: root.v.help !== undefined ? root.v.help : ""
                font.pixelSize: 12
                color: shell.theme.accentInk
                MouseArea { anchors.fill: parent; onClicked: root.model.openHelp() }
            }
            Item { Layout.fillHeight: true; Layout.minimumHeight: 8 }
            // The main button.
            Item {
                id: go
                objectName: "goButton"
                Layout.fillWidth: true
                implicitHeight: 40
                enabled: root.v.canGo === true
                opacity: enabled || root.working ? 1 : 0.5
                function click() { if (enabled) root.model.connectBucket() }
                Accessible.role: Accessible.Button
                Accessible.name: goText.text
                Rectangle {
                    anchors.fill: parent
                    anchors.topMargin: 8
                    radius: height / 2
                    color: "#5552EE"
                    opacity: go.enabled ? 0.35 : 0
                    scale: 0.92
                }
                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: shell.theme.accent
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.3)
                    Text {
                        id: goText
                        anchors.centerIn: parent
                        text: root.v.go !== undefined ? root.v.go : ""
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                }
                MouseArea { anchors.fill: parent; onClicked: go.click() }
            }
            Text {
                objectName: "cancelButton"
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.preferredHeight: 26
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: "Cancel"
                enabled: !root.working
                opacity: enabled ? 1 : 0.5
                font.pixelSize: 12
                color: shell.theme.accentInk
                MouseArea { anchors.fill: parent; onClicked: if (parent.enabled) root.model.close() }
            }
        }
    }

    // Close, in the top trailing corner; never disabled.
    Rectangle {
        objectName: "closeButton"
        x: parent.width - 14 - width
        y: 14
        width: 26
        height: 26
        radius: 13
        color: Qt.rgba(shell.theme.inkSoft.r, shell.theme.inkSoft.g, shell.theme.inkSoft.b, 0.12)
        Accessible.role: Accessible.Button
        Accessible.name: "Close"
        Text {
            anchors.centerIn: parent
            text: "\u2715"
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: shell.theme.inkSoft
        }
        MouseArea { anchors.fill: parent; onClicked: root.model.close() }
    }
}
