// The sheet in which a typed sentence becomes a rule: it has the sentence read on this
// computer, restates the reading, counts the files it would take now and saves it. Without a
// model that can read, the reading fails and the sheet says why in red.
import QtQuick
import QtQuick.Layouts
import ".."
import "../search"

Rectangle {
    id: root
    property QtObject model
    readonly property var v: model ? model.view : ({})
    implicitWidth: 480
    implicitHeight: column.implicitHeight + 44
    color: shell.theme.paper
    radius: 12
    Component.onCompleted: if (model) model.appeared()

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }
    function restated(runs) {
        let out = ""
        for (const run of runs || [])
            out += run.accent ? "<font color=\"" + shell.theme.accentInk + "\"><b>" + escaped(run.text) + "</b></font>"
                              : escaped(run.text)
        return out
    }

    ColumnLayout {
        id: column
        x: 22
        y: 22
        width: root.width - 44
        spacing: 0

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
                    opacity: root.v.thinking ? pulse : 1
                    property real pulse: 1
                    SequentialAnimation on pulse {
                        running: root.v.thinking === true && !shell.still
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
                    text: "New rule"
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: shell.theme.ink
                }
                Text {
                    Layout.fillWidth: true
                    text: "Say it the way you would to a person. It is understood on this computer."
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: shell.theme.inkSoft
                }
            }
        }

        // The sentence.
        RulesCard {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.preferredHeight: 44
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 8
                SearchSymbol { size: 14; symbol: "sparkles"; color: shell.theme.accentInk }
                TextInput {
                    activeFocusOnTab: true
                    FieldRing {}
                    Layout.fillWidth: true
                    text: root.v.sentence || ""
                    font.pixelSize: 13
                    color: shell.theme.ink
                    clip: true
                    Accessible.name: "Rule"
                    onTextEdited: root.model.setSentence(text)
                    Keys.onReturnPressed: root.model.understand()
                    Keys.onEnterPressed: root.model.understand()
                }
            }
        }

        // The reading.
        Text {
            visible: root.v.thinking === true
            Layout.topMargin: 14
            text: "Working out what you mean\u2026"
            font.pixelSize: 12
            color: shell.theme.inkSoft
        }
        ColumnLayout {
            visible: root.v.thinking !== true && root.v.hasRule === true
            Layout.fillWidth: true
            spacing: 0
            Text {
                Layout.topMargin: 14
                Layout.bottomMargin: 6
                Layout.leftMargin: 2
                text: "Understood as"
                font.pixelSize: 11
                color: shell.theme.inkSoft
            }
            RulesCard {
                Layout.fillWidth: true
                Layout.preferredHeight: restatement.implicitHeight + 28
                Text {
                    id: restatement
                    x: 14
                    y: 14
                    width: parent.width - 28
                    textFormat: Text.StyledText
                    text: root.restated(root.v.restatement)
                    wrapMode: Text.Wrap
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 20
                    font.pixelSize: 14
                    color: shell.theme.ink
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 12
                spacing: 10
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    Text {
                        text: "Move without asking"
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: shell.theme.ink
                    }
                    Text {
                        text: root.v.autoLine || ""
                        font.pixelSize: 11
                        color: shell.theme.inkSoft
                    }
                }
                Item { Layout.fillWidth: true }
                RuleSwitch {
                    checked: root.v.automatic === true
                    label: "Move without asking"
                    onToggled: (on) => root.model.setAutomatic(on)
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 12
                text: root.v.countLine || ""
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: shell.theme.inkSoft
            }
            RulesCard {
                visible: root.v.showing === true
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.preferredHeight: files.implicitHeight + 20
                Column {
                    id: files
                    x: 10
                    y: 10
                    width: parent.width - 20
                    spacing: 3
                    Repeater {
                        model: root.v.paths || []
                        Text {
                            required property string modelData
                            width: files.width
                            text: modelData
                            elide: Text.ElideMiddle
                            font.pixelSize: 11
                            color: shell.theme.ink
                        }
                    }
                    Text {
                        visible: root.v.more === true
                        text: "\u2026"
                        font.pixelSize: 11
                        color: shell.theme.inkSoft
                    }
                }
            }
        }

        Text {
            visible: (root.v.problem || "") !== ""
            Layout.fillWidth: true
            Layout.topMargin: 10
            text: root.v.problem || ""
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: shell.theme.warningRed
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            spacing: 8
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            SkyButton {
                text: "Cancel"
                onClicked: root.model.cancel()
            }
            SkyButton {
                visible: root.v.hasRule !== true
                text: "Understand"
                prominent: true
                enabled: root.v.thinking !== true
                onClicked: root.model.understand()
            }
            SkyButton {
                visible: root.v.hasRule === true && (root.v.showFilesTitle || "") !== ""
                text: root.v.showFilesTitle || ""
                onClicked: root.model.showFiles()
            }
            SkyButton {
                visible: root.v.hasRule === true
                text: "Save Rule"
                prominent: true
                onClicked: root.model.save()
            }
        }
    }
    Keys.onEscapePressed: root.model.cancel()
}
