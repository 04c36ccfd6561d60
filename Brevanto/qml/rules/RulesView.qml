// The Rules section: a sentence becomes a rule through the new-rule sheet; every rule with its
// state, its switch and its menu; and the moves that wait for the user. Everything shown
// comes from the adapter's `view`; every control calls the adapter.
import QtQuick
import QtQuick.Layouts
import ".."
import "../search"

Item {
    id: root
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property var rules: v.rules || []
    readonly property var waiting: v.waiting || []
    implicitWidth: 720
    implicitHeight: column.implicitHeight

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }

    ColumnLayout {
        id: column
        x: 18
        width: root.width - 18 - 30
        spacing: 0

        // Header.
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            Text {
                text: "Rules"
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: shell.theme.ink
            }
            Item { Layout.fillWidth: true }
            Row {
                spacing: 5
                SearchSymbol { anchors.verticalCenter: parent.verticalCenter; size: 11; symbol: "lock.fill"; color: shell.theme.inkSoft }
                Text {
                    text: "Rules run on this computer"
                    font.pixelSize: 11
                    color: shell.theme.inkSoft
                }
            }
        }

        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            text: "Say what should happen to new files. Every move waits for you unless you let a rule move on its own."
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: shell.theme.inkSoft
        }

        // Describe a rule.
        RulesCard {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.preferredHeight: describe.implicitHeight + 28
            RowLayout {
                id: describe
                anchors.fill: parent
                anchors.margins: 14
                spacing: 10
                SearchSymbol { size: 14; symbol: "sparkles"; color: shell.theme.accentInk }
                TextInput {
                    activeFocusOnTab: true
                    FieldRing {}
                    id: typed
                    Layout.fillWidth: true
                    text: root.v.typed || ""
                    font.pixelSize: 13
                    color: shell.theme.ink
                    clip: true
                    Accessible.name: "Describe a rule"
                    onTextEdited: root.model.setTyped(text)
                    Keys.onReturnPressed: root.model.submit()
                    Keys.onEnterPressed: root.model.submit()
                    Text {
                        anchors.fill: parent
                        visible: typed.text.length === 0
                        text: "Describe a rule, like \u201cscreenshots older than a month go to Archive\u201d"
                        elide: Text.ElideRight
                        font: typed.font
                        color: shell.theme.inkSoft
                    }
                }
                BoardButton {
                    text: "Add Rule"
                    kind: "blue"
                    buttonHeight: 26
                    padding: 12
                    fontSize: 13
                    enabled: root.v.addEnabled === true
                    onClicked: root.model.addRule()
                }
            }
        }

        // The rules.
        Text {
            visible: root.rules.length > 0
            Layout.topMargin: 22
            Layout.bottomMargin: 8
            Layout.leftMargin: 4
            text: "Your Rules"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: shell.theme.ink
        }
        RulesCard {
            visible: root.rules.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: ruleList.implicitHeight
            Column {
                id: ruleList
                width: parent.width
                Repeater {
                    model: root.rules
                    Item {
                        id: ruleRow
                        required property var modelData
                        required property int index
                        width: ruleList.width
                        height: Math.max(64, ruleTexts.implicitHeight + 20)
                        Accessible.role: Accessible.ListItem
                        Accessible.name: modelData.label
                        Rectangle {
                            visible: ruleRow.index > 0
                            x: 56
                            width: parent.width - 56
                            height: 1
                            color: shell.theme.hairline
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 12
                            anchors.rightMargin: 14
                            spacing: 12
                            Rectangle {
                                Layout.preferredWidth: 30
                                Layout.preferredHeight: 30
                                radius: 8
                                gradient: Gradient {
                                    GradientStop { position: 0; color: "#9B8AFF" }
                                    GradientStop { position: 1; color: "#5552EE" }
                                }
                                SearchSymbol { anchors.centerIn: parent; size: 16; symbol: "arrow.turn.down.right"; color: "white" }
                            }
                            Column {
                                id: ruleTexts
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    width: parent.width
                                    textFormat: Text.StyledText
                                    text: root.escaped(ruleRow.modelData.lead) + "<font color=\"" + shell.theme.accentInk + "\"><b>"
                                          + root.escaped(ruleRow.modelData.target) + "</b></font>"
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    font.pixelSize: 13
                                    font.weight: Font.Medium
                                    color: shell.theme.ink
                                }
                                Text {
                                    width: parent.width
                                    text: ruleRow.modelData.detail
                                    elide: Text.ElideRight
                                    font.pixelSize: 11
                                    color: shell.theme.inkSoft
                                }
                            }
                            BoardButton {
                                visible: ruleRow.modelData.moveTitle !== ""
                                text: ruleRow.modelData.moveTitle
                                kind: "blue"
                                onClicked: root.model.approveAll(ruleRow.modelData.id)
                            }
                            RuleSwitch {
                                checked: ruleRow.modelData.on
                                label: ruleRow.modelData.label
                                onToggled: (on) => root.model.setOn(ruleRow.modelData.id, on)
                            }
                        }
                        // The row's menu, on a right click.
                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.RightButton
                            z: -1
                            onClicked: (mouse) => { menu.x = mouse.x; menu.y = mouse.y; menu.visible = true }
                        }
                        Rectangle {
                            id: menu
                            visible: false
                            z: 10
                            width: menuItems.implicitWidth + 8
                            height: menuItems.implicitHeight + 8
                            radius: 8
                            color: shell.theme.paper
                            border.width: 1
                            border.color: shell.theme.hairline
                            Column {
                                id: menuItems
                                x: 4
                                y: 4
                                Repeater {
                                    model: [ruleRow.modelData.autoTitle, "Delete Rule"]
                                    Rectangle {
                                        required property string modelData
                                        required property int index
                                        width: Math.max(170, entry.implicitWidth + 20)
                                        height: 24
                                        radius: 5
                                        color: pick.containsMouse ? shell.theme.accentWash : "transparent"
                                        Text {
                                            id: entry
                                            x: 10
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: parent.modelData
                                            font.pixelSize: 13
                                            color: parent.index === 1 ? shell.theme.danger : shell.theme.ink
                                        }
                                        MouseArea {
                                            id: pick
                                            anchors.fill: parent
                                            hoverEnabled: true
                                            onClicked: {
                                                menu.visible = false
                                                if (parent.index === 0)
                                                    root.model.toggleAutomatic(ruleRow.modelData.id)
                                                else
                                                    root.model.remove(ruleRow.modelData.id)
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
        Text {
            visible: root.rules.length === 0
            Layout.fillWidth: true
            Layout.topMargin: 22
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            text: "No rules yet. Try \u201cscreenshots older than a month go to Archive\u201d."
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: shell.theme.inkSoft
        }

        // The moves that wait.
        Text {
            visible: root.waiting.length > 0
            Layout.topMargin: 22
            Layout.bottomMargin: 8
            Layout.leftMargin: 4
            text: "Waiting for You"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: shell.theme.ink
        }
        RulesCard {
            visible: root.waiting.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: moveList.implicitHeight
            Column {
                id: moveList
                width: parent.width
                Repeater {
                    model: root.waiting
                    Item {
                        id: moveRow
                        required property var modelData
                        required property int index
                        width: moveList.width
                        height: 54
                        Rectangle {
                            visible: moveRow.index > 0
                            x: 56
                            width: parent.width - 56
                            height: 1
                            color: shell.theme.hairline
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 12
                            anchors.rightMargin: 14
                            spacing: 12
                            Rectangle {
                                Layout.preferredWidth: 30
                                Layout.preferredHeight: 30
                                radius: 8
                                color: shell.theme.accentWash
                                SearchSymbol { anchors.centerIn: parent; size: 15; symbol: moveRow.modelData.symbol; color: shell.theme.accentInk }
                            }
                            Column {
                                Layout.fillWidth: true
                                spacing: 1
                                Text {
                                    width: parent.width
                                    text: moveRow.modelData.name
                                    elide: Text.ElideMiddle
                                    font.pixelSize: 13
                                    font.weight: Font.Medium
                                    color: shell.theme.ink
                                }
                                Text {
                                    width: parent.width
                                    text: moveRow.modelData.line
                                    elide: Text.ElideRight
                                    font.pixelSize: 11
                                    color: shell.theme.inkSoft
                                }
                            }
                            BoardButton {
                                text: "Move"
                                kind: "blue"
                                onClicked: root.model.approve(moveRow.modelData.id)
                            }
                            Text {
                                text: "Leave"
                                font.pixelSize: 12
                                color: shell.theme.inkSoft
                                Accessible.role: Accessible.Button
                                MouseArea { anchors.fill: parent; onClicked: root.model.leave(moveRow.modelData.id) }
                            }
                        }
                    }
                }
            }
        }
        Text {
            visible: (root.v.moreLine || "") !== ""
            Layout.topMargin: 7
            Layout.leftMargin: 14
            text: root.v.moreLine || ""
            font.pixelSize: 11
            color: shell.theme.inkSoft
        }

        // A failed move.
        Row {
            visible: (root.v.problem || "") !== ""
            Layout.topMargin: 10
            spacing: 5
            SearchSymbol { anchors.verticalCenter: parent.verticalCenter; size: 12; symbol: "exclamationmark.triangle.fill" }
            Text {
                text: root.v.problem || ""
                font.pixelSize: 11
                color: shell.theme.ink
            }
        }
        Item { Layout.preferredHeight: 26 }
    }

    // The new-rule sheet over the section while a sentence is being made into a rule.
    Rectangle {
        anchors.fill: parent
        visible: root.v.making === true
        color: Qt.rgba(0, 0, 0, 0.25)
        MouseArea { anchors.fill: parent }
        Loader {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 20
            active: root.v.making === true
            sourceComponent: NewRuleSheet { model: root.model.sheet }
        }
    }
}
