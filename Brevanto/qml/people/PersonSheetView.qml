// The person sheet: the address form with known people as chips, the code to tell, or the
// word that the item went straight to them. Texts, steps and enabled states come from the
// adapter's `view`.
import QtQuick
import QtQuick.Layouts
import ".."

Rectangle {
    id: root
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property string step: v.step !== undefined ? v.step : "form"
    implicitWidth: 440
    implicitHeight: column.implicitHeight + 44
    radius: 20
    color: shell.theme.paper

    function cancel() {
        if (root.model)
            root.model.close()
    }
    function submit() {
        if (root.model && root.v.canShare === true)
            root.model.submit()
    }
    onStepChanged: if (step === "form") Qt.callLater(function() { emailField.forceActiveFocus() })
    Component.onCompleted: if (step === "form") Qt.callLater(function() { emailField.forceActiveFocus() })

    ColumnLayout {
        id: column
        x: 22
        y: 22
        width: root.width - 44
        spacing: 16

        // The header of each step.
        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            Item {
                implicitWidth: 44
                implicitHeight: 44
                // The item's thumbnail on the form.
                Rectangle {
                    visible: root.step === "form"
                    anchors.fill: parent
                    radius: 10
                    color: shell.theme.accentWash
                    SymbolGlyph {
                        anchors.fill: parent
                        symbol: root.v.isFolder === true ? "internaldrive" : "doc.text"
                        size: 22
                        color: shell.theme.accentInk
                    }
                }
                IconTile {
                    visible: root.step === "code"
                    side: 44
                    symbol: "key.fill"
                }
                SymbolGlyph {
                    visible: root.step === "sent"
                    anchors.centerIn: parent
                    symbol: "checkmark.circle.fill"
                    size: 34
                    color: shell.theme.brightGreen
                }
            }
            TitleBlock {
                Layout.fillWidth: true
                title: root.v.title !== undefined ? root.v.title : ""
                subtitle: root.v.subtitle !== undefined ? root.v.subtitle : ""
            }
        }

        // The address card.
        Card {
            visible: root.step === "form"
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                Layout.margins: 14
                spacing: 10
                Text {
                    text: "Share with"
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: shell.theme.ink
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 34
                    radius: 10
                    color: shell.dark ? Qt.rgba(1, 1, 1, 0.08) : "white"
                    border.width: emailField.activeFocus ? 1.5 : 0.5
                    border.color: emailField.activeFocus ? shell.theme.accent
                                  : (shell.dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(23 / 255, 22 / 255, 59 / 255, 0.16))
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 11
                        anchors.rightMargin: 11
                        spacing: 8
                        SymbolGlyph {
                            symbol: "envelope"
                            size: 12
                            color: shell.theme.inkSoft
                        }
                        Item {
                            Layout.fillWidth: true
                            implicitHeight: 34
                            TextInput {
                                activeFocusOnTab: true
                                FieldRing {}
                                id: emailField
                                objectName: "personEmail"
                                anchors.fill: parent
                                verticalAlignment: TextInput.AlignVCenter
                                font.pixelSize: 13
                                color: shell.theme.ink
                                clip: true
                                text: root.v.email !== undefined ? root.v.email : ""
                                inputMethodHints: Qt.ImhEmailCharactersOnly
                                Accessible.name: "Their email address"
                                onTextEdited: root.model.setEmail(text)
                                onAccepted: root.submit()
                                Keys.onEscapePressed: root.cancel()
                            }
                            Text {
                                anchors.fill: parent
                                verticalAlignment: Text.AlignVCenter
                                visible: emailField.text.length === 0
                                text: "name@example.com"
                                font.pixelSize: 13
                                color: shell.theme.inkSoft
                            }
                        }
                    }
                }
                Flow {
                    visible: root.v.chips !== undefined && root.v.chips.length > 0
                    Layout.fillWidth: true
                    spacing: 6
                    Repeater {
                        model: root.v.chips !== undefined ? root.v.chips : []
                        delegate: Rectangle {
                            required property var modelData
                            objectName: "chip"
                            height: 28
                            width: chipRow.implicitWidth + 14
                            radius: 14
                            color: modelData.chosen ? shell.theme.accentWash : shell.theme.wash
                            RowLayout {
                                id: chipRow
                                x: 4
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 6
                                Initials {
                                    name: modelData.initials
                                    size: 20
                                }
                                Text {
                                    text: modelData.short
                                    font.pixelSize: 12
                                    color: shell.theme.ink
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: root.model.pick(modelData.email)
                            }
                            HoverTip { text: modelData.email }
                        }
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: root.v.note !== undefined ? root.v.note : ""
                    font.pixelSize: 11
                    lineHeight: 1.15
                    wrapMode: Text.Wrap
                    color: shell.theme.inkSoft
                }
            }
        }

        // A problem under the card.
        RowLayout {
            visible: root.step === "form" && root.v.hasProblem === true
            Layout.fillWidth: true
            Layout.leftMargin: 2
            Layout.rightMargin: 2
            spacing: 6
            SymbolGlyph {
                Layout.alignment: Qt.AlignTop
                symbol: "exclamationmark.triangle.fill"
                size: 11
                color: shell.theme.amber
            }
            Text {
                objectName: "personProblem"
                Layout.fillWidth: true
                text: root.v.problem !== undefined ? root.v.problem : ""
                font.pixelSize: 11
                wrapMode: Text.Wrap
                color: shell.theme.ink
            }
        }

        // The code card and what to do with it.
        Card {
            visible: root.step === "code"
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 18
                Layout.bottomMargin: 18
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                spacing: 12
                TextEdit {
                    // Tab goes on to the next control rather than into the text.
                    activeFocusOnTab: true
                    Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                    Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                    FieldRing {}
                    Layout.fillWidth: true
                    horizontalAlignment: TextEdit.AlignHCenter
                    readOnly: true
                    selectByMouse: true
                    text: root.v.code !== undefined ? root.v.code : ""
                    font.family: "monospace"
                    font.pixelSize: 26
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1
                    color: shell.theme.ink
                    Accessible.name: root.v.codeLabel !== undefined ? root.v.codeLabel : ""
                }
                SkyButton {
                    objectName: "copyCode"
                    Layout.alignment: Qt.AlignHCenter
                    text: root.v.copyTitle !== undefined ? root.v.copyTitle : "Copy Code"
                    onClicked: root.model.copyCode()
                }
            }
        }
        Text {
            visible: root.step === "code"
            Layout.fillWidth: true
            Layout.leftMargin: 2
            Layout.rightMargin: 2
            text: root.v.instruction !== undefined ? root.v.instruction : ""
            font.pixelSize: 11
            lineHeight: 1.15
            wrapMode: Text.Wrap
            color: shell.theme.inkSoft
        }

        // The buttons.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            LockNote {}
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            SkyButton {
                visible: root.step === "form"
                text: "Cancel"
                onClicked: root.cancel()
            }
            SkyButton {
                objectName: "shareButton"
                visible: root.step === "form"
                prominent: true
                text: root.v.shareTitle !== undefined ? root.v.shareTitle : "Share"
                enabled: root.v.canShare === true
                onClicked: root.submit()
            }
            SkyButton {
                objectName: "doneButton"
                visible: root.step !== "form"
                prominent: true
                text: "Done"
                onClicked: root.cancel()
            }
        }
    }
    Keys.onReturnPressed: if (root.step !== "form") root.cancel()
}
