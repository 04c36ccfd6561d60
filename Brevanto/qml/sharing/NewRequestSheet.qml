// The new-file-request sheet's content: the form (who is asked, the request's name and note,
// how long it stays open, a password for a link), then the asked face (a person was asked,
// maybe with a code to tell them) or the link face (the link, already copied). Texts and
// states come from the adapter's view.
import QtQuick
import QtQuick.Layouts
import Brevanto.Look

Item {
    id: sheet
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property string face: v.face || "form"
    implicitWidth: 440
    implicitHeight: (face === "asked" ? asked.implicitHeight
                     : face === "link" ? made.implicitHeight : form.implicitHeight) + 44

    function submit() {
        if (face === "form") {
            if (v.canSend === true) model.create()
        } else {
            model.close()
        }
    }
    // The field a way starts in: the address when a person is asked, else the name.
    function focusFirst() {
        if (face !== "form") { sheet.forceActiveFocus(); return }
        if (v.way === 0) toRow.input.forceActiveFocus()
        else nameRow.input.forceActiveFocus()
    }
    property int shownWay: v.way !== undefined ? v.way : 1
    onShownWayChanged: Qt.callLater(focusFirst)
    onFaceChanged: {
        Qt.callLater(focusFirst)
        // The new face grows in from 97 % about its centre as it fades in.
        faceIn.target = face === "asked" ? asked : face === "link" ? made : form
        if (!shell.still) faceIn.restart()
    }
    ParallelAnimation {
        id: faceIn
        property Item target
        NumberAnimation { target: faceIn.target; property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.OutCubic }
        NumberAnimation { target: faceIn.target; property: "scale"; from: 0.97; to: 1; duration: 400; easing.type: Easing.OutBack; easing.overshoot: 0.6 }
    }
    Component.onCompleted: Qt.callLater(focusFirst)

    Keys.onReturnPressed: submit()
    Keys.onEnterPressed: submit()
    Keys.onEscapePressed: if (face === "form") model.close()
    focus: true

    // The form.
    ColumnLayout {
        id: form
        visible: sheet.face === "form"
        x: 22
        y: 22
        width: 396
        spacing: 16

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Text {
                text: "New File Request"
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: shell.theme.boardInk
            }
            Text {
                Layout.fillWidth: true
                text: sheet.v.explanation || ""
                font.pixelSize: 12
                lineHeight: 1.15
                wrapMode: Text.Wrap
                color: shell.theme.boardInkSoft
            }
        }

        BoardSegments {
            objectName: "wayChoice"
            Layout.fillWidth: true
            choices: sheet.v.wayChoices || []
            selection: sheet.shownWay
            label: "Who is asked"
            enabled: sheet.v.canAskUsers === true
            opacity: enabled ? 1 : 0.5
            onChosen: function(value) { sheet.model.setWay(value) }
        }

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: rows.implicitHeight
                radius: 12
                color: shell.theme.boardWell
                ColumnLayout {
                    id: rows
                    width: parent.width
                    spacing: 0
                    RequestField {
                        id: toRow
                        objectName: "toRow"
                        visible: sheet.shownWay === 0
                        label: "To"
                        placeholder: "Their email address"
                        value: sheet.v.to || ""
                        onEdited: function(text) { sheet.model.setTo(text) }
                        onAccepted: sheet.submit()
                    }
                    Rectangle {
                        visible: sheet.shownWay === 0
                        Layout.fillWidth: true
                        Layout.leftMargin: 14
                        Layout.preferredHeight: 0.5
                        color: shell.theme.boardHairline
                    }
                    RequestField {
                        id: nameRow
                        objectName: "nameRow"
                        label: "Name"
                        placeholder: "Lisbon shoot footage"
                        value: sheet.v.name || ""
                        onEdited: function(text) { sheet.model.setName(text) }
                        onAccepted: sheet.submit()
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.leftMargin: 14
                        Layout.preferredHeight: 0.5
                        color: shell.theme.boardHairline
                    }
                    RequestField {
                        visible: sheet.shownWay === 1
                        objectName: "fromRow"
                        label: "From"
                        placeholder: "Your name"
                        value: sheet.v.from || ""
                        onEdited: function(text) { sheet.model.setFrom(text) }
                        onAccepted: sheet.submit()
                    }
                    Rectangle {
                        visible: sheet.shownWay === 1
                        Layout.fillWidth: true
                        Layout.leftMargin: 14
                        Layout.preferredHeight: 0.5
                        color: shell.theme.boardHairline
                    }
                    RequestField {
                        objectName: "noteRow"
                        label: "Note"
                        placeholder: "What you are asking for (optional)"
                        value: sheet.v.note || ""
                        onEdited: function(text) { sheet.model.setNote(text) }
                        onAccepted: sheet.submit()
                    }
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 2
                Layout.rightMargin: 2
                text: sheet.v.caption || ""
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: 11
                color: shell.theme.boardInkSoft
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: life.implicitHeight + 28
            radius: 12
            color: shell.theme.boardWell
            ColumnLayout {
                id: life
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 14
                ColumnLayout {
                    spacing: 7
                    Layout.fillWidth: true
                    Text { text: "Stays open for"; font.pixelSize: 13; font.weight: Font.Medium; color: shell.theme.boardInk }
                    BoardSegments {
                        objectName: "daysChoice"
                        Layout.fillWidth: true
                        choices: sheet.v.dayChoices || []
                        selection: sheet.v.days !== undefined ? sheet.v.days : 14
                        label: "Request stays open for"
                        onChosen: function(value) { sheet.model.setDays(value) }
                    }
                }
                ColumnLayout {
                    visible: sheet.shownWay === 1
                    spacing: 0
                    Layout.fillWidth: true
                    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 0.5; color: shell.theme.boardHairline }
                    PasswordChoice {
                        objectName: "passwordChoice"
                        Layout.fillWidth: true
                        Layout.topMargin: 12
                        isOn: sheet.v.usePassword === true
                        password: sheet.v.password || ""
                        notes: sheet.model
                        onToggled: function(on) { sheet.model.setUsePassword(on) }
                        onEdited: function(text) { sheet.model.setPassword(text) }
                    }
                }
            }
        }

        RowLayout {
            objectName: "problemLine"
            visible: (sheet.v.problem || "") !== ""
            spacing: 6
            Layout.fillWidth: true
            SymbolIcon { width: 12; height: 12; symbol: "dialog-warning"; color: shell.theme.amber }
            Text {
                Layout.fillWidth: true
                text: sheet.v.problem || ""
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: shell.theme.boardInk
            }
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            LockNote { text: "Encrypted end to end"; Layout.fillWidth: true; Layout.preferredWidth: 80 }
            Item { Layout.minimumWidth: 8; Layout.preferredWidth: 8 }
            BoardButton { objectName: "cancelButton"; kind: "quiet"; text: "Cancel"; onClicked: sheet.model.close() }
            BoardButton {
                objectName: "createButton"
                kind: "blue"
                text: sheet.v.createTitle || ""
                enabled: sheet.v.canSend === true
                onClicked: sheet.model.create()
            }
        }
    }

    // A person was asked.
    ColumnLayout {
        id: asked
        visible: sheet.face === "asked"
        x: 22
        y: 22
        width: 396
        spacing: 16

        RowLayout {
            spacing: 14
            Layout.fillWidth: true
            Item {
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                Accessible.ignored: true
                SymbolIcon {
                    anchors.centerIn: parent
                    width: sheet.v.askedCode ? 26 : 34
                    height: width
                    symbol: sheet.v.askedCode ? "dialog-password" : "emblem-ok"
                    color: sheet.v.askedCode ? shell.theme.accent : shell.theme.boardSuccess
                }
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: sheet.v.askedTitle || ""
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                    color: shell.theme.boardInk
                }
                Text {
                    Layout.fillWidth: true
                    text: sheet.v.askedLine || ""
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    color: shell.theme.boardInkSoft
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: askedCard.implicitHeight + 28
            radius: 12
            color: shell.theme.boardWell
            ColumnLayout {
                id: askedCard
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 10
                CopyLine {
                    objectName: "codeLine"
                    visible: sheet.v.askedCode === true
                    Layout.fillWidth: true
                    text: sheet.v.code || ""
                    title: "Copy Code"
                    spaced: true
                    copied: sheet.v.copied === "code"
                    onCopy: sheet.model.copyCode()
                }
                Text {
                    visible: sheet.v.askedCode === true
                    Layout.fillWidth: true
                    text: sheet.v.codeHint || ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: shell.theme.boardInkSoft
                }
                Text {
                    Layout.fillWidth: true
                    text: sheet.v.askedArrival || ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: shell.theme.boardInkSoft
                }
            }
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            LockNote { text: "Encrypted end to end"; Layout.fillWidth: true; Layout.preferredWidth: 80 }
            Item { Layout.minimumWidth: 8; Layout.preferredWidth: 8 }
            BoardButton { objectName: "askedDoneButton"; kind: "blue"; text: "Done"; onClicked: sheet.model.close() }
        }
    }

    // A link request was made and its link copied.
    ColumnLayout {
        id: made
        visible: sheet.face === "link"
        x: 22
        y: 22
        width: 396
        spacing: 16

        RowLayout {
            spacing: 14
            Layout.fillWidth: true
            SymbolIcon {
                Layout.preferredWidth: 34
                Layout.preferredHeight: 34
                symbol: "emblem-ok"
                color: shell.theme.boardSuccess
                Accessible.ignored: true
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text { text: "Link copied"; font.pixelSize: 15; font.weight: Font.DemiBold; color: shell.theme.boardInk }
                Text {
                    Layout.fillWidth: true
                    text: "Send it to whoever should send you files."
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: shell.theme.boardInkSoft
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: linkCard.implicitHeight + 28
            radius: 12
            color: shell.theme.boardWell
            ColumnLayout {
                id: linkCard
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 10
                CopyLine {
                    objectName: "linkLine"
                    Layout.fillWidth: true
                    text: sheet.v.link || ""
                    title: "Copy Link"
                    copied: sheet.v.copied === "link"
                    copyEnabled: sheet.v.canCopyLink === true
                    onCopy: sheet.model.copyLink()
                }
                CopyLine {
                    visible: (sheet.v.linkPassword || "") !== ""
                    Layout.fillWidth: true
                    text: sheet.v.linkPassword || ""
                    title: "Copy Password"
                    spaced: true
                    copied: sheet.v.copied === "password"
                    onCopy: sheet.model.copyPassword()
                }
                Text {
                    Layout.fillWidth: true
                    text: sheet.v.linkNote || ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: shell.theme.boardInkSoft
                }
            }
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            LockNote { text: "Encrypted end to end"; Layout.fillWidth: true; Layout.preferredWidth: 80 }
            Item { Layout.minimumWidth: 8; Layout.preferredWidth: 8 }
            BoardButton { objectName: "linkDoneButton"; kind: "blue"; text: "Done"; onClicked: sheet.model.close() }
        }
    }
}
