// One step of the suggest sheet: a header (the tile, the title and what it means), the step's
// body, and a footer with the privacy note and the buttons. Everything is read from the
// sheet's adapter; every control calls it.
import QtQuick
import QtQuick.Layouts
import ".."
import "../rules"
import "../search"

ColumnLayout {
    id: root
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property string step: v.step || ""
    readonly property bool done: step === "renamed" || step === "tidied"
    spacing: 16

    // Return and Escape: the step's main button, and its way out.
    function accept() {
        if (step === "ask") model.allowReading();
        else if (step === "names") model.rename();
        else if (step === "plan") { if (v.tidyCount > 0) model.apply(); }
        else if (step === "summary") model.open();
        else if (step !== "thinking") model.close();
    }
    function cancel() { model.close(); }

    // Each step comes in scaled up from 0.97 and faded in.
    onStepChanged: if (!shell.still) enter.restart()
    ParallelAnimation {
        id: enter
        NumberAnimation { target: root; property: "opacity"; from: 0; to: 1; duration: 220; easing.type: Easing.OutCubic }
        NumberAnimation { target: root; property: "scale"; from: 0.97; to: 1; duration: 320; easing.type: Easing.OutBack; easing.overshoot: 0.8 }
    }

    // Header.
    RowLayout {
        Layout.fillWidth: true
        spacing: 14
        SparkTile {
            visible: !root.done
            Layout.alignment: Qt.AlignVCenter
            thinking: root.step === "thinking"
        }
        SheetCheck {
            visible: root.done
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: 44
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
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
                visible: text !== ""
                text: root.v.message || ""
                wrapMode: Text.Wrap
                lineHeightMode: Text.FixedHeight
                lineHeight: 16
                font.pixelSize: 12
                color: shell.theme.inkSoft
            }
        }
    }

    // ask: leave to read, once or for good.
    CardFace {
        visible: root.step === "ask"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.max(52, askRow.implicitHeight + 16)
        RowLayout {
            id: askRow
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 12
            ColumnLayout {
                spacing: 1
                Text { text: "Do not ask again"; font.pixelSize: 13; color: shell.theme.ink }
                Text { text: "You can change this in Settings, under Suggestions."; font.pixelSize: 11; color: shell.theme.inkSoft }
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
            RuleSwitch {
                label: "Do not ask again"
                checked: root.v.always === true
                onToggled: on => root.model.setAlways(on)
            }
        }
    }

    // thinking: three rows still to come.
    CardFace {
        visible: root.step === "thinking"
        Layout.fillWidth: true
        Layout.preferredHeight: thinkingRows.implicitHeight + 8
        Accessible.role: Accessible.StaticText
        Accessible.name: "Thinking"
        Column {
            id: thinkingRows
            y: 4
            width: parent.width
            Repeater {
                model: [230, 190, 250]
                Item {
                    required property int modelData
                    required property int index
                    width: thinkingRows.width
                    height: 40
                    Rectangle { visible: index > 0; x: 36; width: parent.width - 36; height: 1; color: shell.theme.hairline }
                    Row {
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        Rectangle {
                            width: 16
                            height: 16
                            radius: 8
                            color: "transparent"
                            border.width: 1.5
                            border.color: shell.theme.hairline
                        }
                        Shimmer { anchors.verticalCenter: parent.verticalCenter; width: modelData }
                    }
                }
            }
        }
    }

    // names: one row per name, the chosen one ringed.
    CardFace {
        visible: root.step === "names"
        Layout.fillWidth: true
        Layout.preferredHeight: nameRows.implicitHeight + 8
        Column {
            id: nameRows
            y: 4
            width: parent.width
            Repeater {
                model: root.step === "names" ? root.v.names : []
                Item {
                    id: nameRow
                    required property string modelData
                    required property int index
                    readonly property bool chosen: index === root.v.choice
                    width: nameRows.width
                    height: 40
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: modelData
                    Accessible.checked: chosen
                    Rectangle { visible: nameRow.index > 0; x: 36; width: parent.width - 36; height: 1; color: shell.theme.hairline }
                    Row {
                        x: 12
                        width: parent.width - 24
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 16
                            radius: 8
                            color: nameRow.chosen ? shell.theme.accent : "transparent"
                            border.width: 1.5
                            border.color: nameRow.chosen ? shell.theme.accent : Qt.rgba(shell.theme.inkSoft.r, shell.theme.inkSoft.g, shell.theme.inkSoft.b, 0.6)
                            Rectangle {
                                anchors.centerIn: parent
                                width: 6
                                height: 6
                                radius: 3
                                color: "white"
                                scale: nameRow.chosen ? 1 : 0
                                Behavior on scale { enabled: !shell.still; NumberAnimation { duration: 180; easing.type: Easing.OutBack } }
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 26
                            text: nameRow.modelData
                            elide: Text.ElideMiddle
                            font.pixelSize: 13
                            font.weight: nameRow.chosen ? Font.Medium : Font.Normal
                            color: shell.theme.ink
                        }
                    }
                    MouseArea { anchors.fill: parent; onClicked: root.model.choose(nameRow.index) }
                }
            }
        }
    }

    // plan: one row per new folder, each ticked unless turned off.
    ColumnLayout {
        visible: root.step === "plan"
        Layout.fillWidth: true
        spacing: 0
        CardFace {
            Layout.fillWidth: true
            Layout.preferredHeight: groupRows.implicitHeight
            Column {
                id: groupRows
                width: parent.width
                Repeater {
                    model: root.step === "plan" ? root.v.groups : []
                    Item {
                        id: groupRow
                        required property var modelData
                        required property int index
                        readonly property bool ticked: modelData.ticked === true
                        width: groupRows.width
                        height: groupColumn.implicitHeight + 20
                        Accessible.role: Accessible.CheckBox
                        Accessible.name: modelData.name + ", " + modelData.count
                        Accessible.checked: ticked
                        Rectangle { visible: groupRow.index > 0; x: 61; width: parent.width - 61; height: 1; color: shell.theme.hairline }
                        Column {
                            id: groupColumn
                            x: 12
                            y: 10
                            width: parent.width - 24
                            spacing: 4
                            opacity: groupRow.ticked ? 1 : 0.55
                            RowLayout {
                                width: parent.width
                                spacing: 10
                                Rectangle {
                                    Layout.preferredWidth: 16
                                    Layout.preferredHeight: 16
                                    radius: 4.5
                                    color: groupRow.ticked ? shell.theme.accent : "transparent"
                                    border.width: 1.5
                                    border.color: groupRow.ticked ? shell.theme.accent : Qt.rgba(shell.theme.inkSoft.r, shell.theme.inkSoft.g, shell.theme.inkSoft.b, 0.6)
                                    Text {
                                        anchors.centerIn: parent
                                        visible: groupRow.ticked
                                        text: "\u2713"
                                        font.pixelSize: 11
                                        font.weight: Font.Bold
                                        color: "white"
                                        scale: groupRow.ticked ? 1 : 0
                                        Behavior on scale { enabled: !shell.still; NumberAnimation { duration: 180; easing.type: Easing.OutBack } }
                                    }
                                }
                                SearchSymbol { Layout.preferredWidth: 15; size: 14; symbol: "folder"; color: shell.theme.accentInk }
                                Text {
                                    text: groupRow.modelData.name
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                    font.pixelSize: 13
                                    font.weight: Font.Medium
                                    color: shell.theme.ink
                                }
                                Text {
                                    Layout.leftMargin: 8
                                    text: groupRow.modelData.count
                                    font.pixelSize: 11
                                    color: shell.theme.inkSoft
                                }
                            }
                            Text {
                                x: 49
                                width: parent.width - 49
                                text: groupRow.modelData.preview
                                elide: Text.ElideRight
                                font.pixelSize: 11
                                color: shell.theme.inkSoft
                            }
                        }
                        MouseArea { anchors.fill: parent; onClicked: root.model.toggle(groupRow.modelData.name) }
                    }
                }
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 12
            Layout.leftMargin: 2
            Layout.rightMargin: 2
            text: root.v.planNote || ""
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: shell.theme.inkSoft
        }
    }

    // summary: what the document says, where it lies and its points.
    ColumnLayout {
        visible: root.step === "summary"
        Layout.fillWidth: true
        spacing: 12
        CardFace {
            Layout.fillWidth: true
            Layout.preferredHeight: summaryText.implicitHeight + 28
            TextEdit {
                // Tab goes on to the next control rather than into the text.
                activeFocusOnTab: true
                Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                FieldRing {}
                id: summaryText
                x: 14
                y: 14
                width: parent.width - 28
                text: root.v.summary || ""
                readOnly: true
                selectByMouse: true
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: shell.theme.ink
                selectionColor: shell.theme.accentWash
                selectedTextColor: shell.theme.ink
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 6
            Rectangle {
                height: 26
                width: folderChip.implicitWidth + 20
                radius: 13
                color: shell.theme.accentWash
                Row {
                    id: folderChip
                    anchors.centerIn: parent
                    spacing: 5
                    SearchSymbol { anchors.verticalCenter: parent.verticalCenter; size: 12; symbol: "folder"; color: shell.theme.accentInk }
                    Text { text: root.v.folder || ""; font.pixelSize: 12; font.weight: Font.Medium; color: shell.theme.accentInk }
                }
            }
            Repeater {
                model: root.step === "summary" ? root.v.facts : []
                // As tall as the folder chip, so that a row of chips shares one middle line.
                Item {
                    id: fact
                    required property string modelData
                    height: 26
                    width: factText.implicitWidth + 14
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: 18
                        radius: 9
                        color: shell.theme.accentWash
                        Text { id: factText; anchors.centerIn: parent; text: fact.modelData; font.pixelSize: 10; font.weight: Font.DemiBold; color: shell.theme.accentInk }
                    }
                }
            }
        }
    }

    // tidied: the offer to keep sorting new files the same way.
    Loader {
        active: root.step === "tidied" && root.v.offer === true && root.model.offer !== null
        visible: active
        Layout.fillWidth: true
        sourceComponent: TidyRulesOffer { model: root.model.offer }
    }

    // names and plan: why the last try failed.
    RowLayout {
        visible: (root.step === "names" || root.step === "plan") && (root.v.problem || "") !== ""
        Layout.fillWidth: true
        Layout.leftMargin: 2
        Layout.rightMargin: 2
        spacing: 6
        SearchSymbol { Layout.alignment: Qt.AlignTop; size: 12; symbol: "exclamationmark.triangle.fill"; color: shell.theme.amber }
        Text {
            Layout.fillWidth: true
            text: root.v.problem || ""
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: shell.theme.ink
        }
    }

    // Footer.
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        // The note takes what the buttons leave and wraps rather than pushing them out.
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: false
            Layout.alignment: Qt.AlignVCenter
            Layout.rightMargin: 8
            spacing: 5
            SearchSymbol { Layout.alignment: Qt.AlignVCenter; size: 11; symbol: "lock.fill"; color: shell.theme.inkSoft }
            Text {
                Layout.fillWidth: true
                Layout.preferredWidth: implicitWidth
                Layout.alignment: Qt.AlignVCenter
                text: root.v.note || ""
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: shell.theme.inkSoft
            }
        }
        SkyButton {
            visible: root.step === "ask" || root.step === "thinking" || root.step === "names" || root.step === "plan"
            text: "Cancel"
            onClicked: root.model.close()
        }
        SkyButton {
            visible: root.step === "summary"
            text: "Suggest a Name\u2026"
            onClicked: root.model.suggestName()
        }
        SkyButton {
            visible: root.done
            text: "Undo"
            onClicked: root.model.undo()
        }
        SkyButton {
            visible: root.step === "ask"
            prominent: true
            text: root.v.kind === "whats" ? "Read and Sum Up" : "Read and Suggest"
            onClicked: root.model.allowReading()
        }
        SkyButton {
            visible: root.step === "names"
            prominent: true
            text: "Rename"
            onClicked: root.model.rename()
        }
        SkyButton {
            visible: root.step === "plan"
            prominent: true
            enabled: root.v.tidyCount > 0
            text: "Tidy " + (root.v.tidyCount || 0) + " Files"
            onClicked: root.model.apply()
        }
        SkyButton {
            visible: root.step === "summary"
            prominent: true
            text: "Open"
            onClicked: root.model.open()
        }
        SkyButton {
            visible: root.step === "nothing" || root.done
            prominent: true
            text: "Done"
            onClicked: root.model.close()
        }
    }
}
