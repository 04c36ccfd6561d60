// The share sheet's content: the form (how long the link lives, its password), then the done
// page with the link and the password to copy. Texts and states come from the adapter's view.
import QtQuick
import QtQuick.Layouts
import Brevanto.Look
import ".." as App

Item {
    id: sheet
    property QtObject model
    readonly property var v: model ? model.view : ({})
    implicitWidth: 440
    implicitHeight: (v.created ? done.implicitHeight : form.implicitHeight) + 44

    Keys.onReturnPressed: v.created ? model.close() : (v.canCreate ? model.create() : null)
    Keys.onEscapePressed: if (!v.created) model.close()
    focus: true

    // The form.
    ColumnLayout {
        id: form
        visible: !sheet.v.created
        x: 22
        y: 22
        width: 396
        spacing: 16

        RowLayout {
            spacing: 14
            ShareThumb {
                face: sheet.v.thumbFace || "document"
                pictureUrl: sheet.v.thumbUrl || ""
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                                                Text {
                    Layout.fillWidth: true
                                                            text: sheet.v.title || ""
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: shell.theme.boardInk
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    // Qt cuts wrapped text only at its end.
                    elide: Text.ElideRight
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
        }

        Rectangle {
            Layout.fillWidth: true
                        implicitHeight: card.implicitHeight + 28
            radius: 12
            color: shell.theme.boardWell
            ColumnLayout {
                id: card
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 14
                ColumnLayout {
                    spacing: 7
                    Layout.fillWidth: true
                                        Text { text: "Expires after"; font.pixelSize: 13; font.weight: Font.Medium; color: shell.theme.boardInk }
                    BoardSegments {
                        Layout.fillWidth: true
                                                choices: sheet.v.choices || []
                        selection: sheet.v.days !== undefined ? sheet.v.days : 30
                        label: "Link expires after"
                        onChosen: function(value) { sheet.model.setDays(value) }
                    }
                    Text { text: sheet.v.lifeText || ""; font.pixelSize: 11; color: shell.theme.boardInkSoft }
                }
                ColumnLayout {
                    spacing: 0
                    Layout.fillWidth: true
                                        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 0.5; color: shell.theme.boardHairline }
                    Item { Layout.preferredHeight: 12 }
                    Text { text: "Password"; font.pixelSize: 13; font.weight: Font.Medium; color: shell.theme.boardInk }
                    PasswordRow {
                        Layout.fillWidth: true
                                                password: sheet.v.password || ""
                        notes: sheet.model
                        onEdited: function(text) { sheet.model.setPassword(text) }
                    }
                }
            }
        }

        ColumnLayout {
            visible: sheet.v.uploaded === false || (sheet.v.problem || "") !== ""
            spacing: 6
            Layout.leftMargin: 2
            Layout.rightMargin: 2
            Layout.fillWidth: true
                        RowLayout {
                visible: sheet.v.uploaded === false
                spacing: 6
                SymbolIcon { width: 12; height: 12; symbol: "go-up"; color: shell.theme.boardInkSoft }
                Text {
                    Layout.fillWidth: true
                                        text: "Still uploading. The link shows it as soon as that is done."
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: shell.theme.boardInkSoft
                }
            }
            RowLayout {
                visible: (sheet.v.problem || "") !== ""
                spacing: 6
                SymbolIcon { width: 12; height: 12; symbol: "dialog-warning"; color: shell.theme.amber }
                Text {
                    Layout.fillWidth: true
                                        text: sheet.v.problem || ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: shell.theme.boardInk
                }
            }
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            // "Encrypted end to end" keeps to one line beside the two buttons: they are a little
            // narrower than the sheet's others, and no spacer stands between.
                        LockNote { text: "Encrypted end to end"; Layout.fillWidth: true; Layout.preferredWidth: 80 }
            BoardButton { kind: "quiet"; text: "Cancel"; padding: 11; onClicked: sheet.model.close() }
            BoardButton {
                kind: "blue"
                padding: 11
                text: "Create and Copy Link"
                enabled: sheet.v.canCreate === true
                onClicked: sheet.model.create()
            }
        }
    }

    // The done page.
    ColumnLayout {
        id: done
        visible: sheet.v.created === true
        x: 22
        y: 22
        width: 396
        spacing: 16

        RowLayout {
            spacing: 14
            SymbolIcon { Layout.preferredWidth: 34; Layout.preferredHeight: 34; symbol: "emblem-ok"; color: shell.theme.boardSuccess }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                                                Text { text: "Link copied"; font.pixelSize: 15; font.weight: Font.DemiBold; color: shell.theme.boardInk }
                Text {
                    Layout.fillWidth: true
                                        text: "\u201C" + (sheet.v.name || "") + "\u201D is shared."
                    elide: Text.ElideMiddle
                    font.pixelSize: 12
                    color: shell.theme.boardInkSoft
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
                        implicitHeight: links.implicitHeight + 28
            radius: 12
            color: shell.theme.boardWell
            ColumnLayout {
                id: links
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 10
                CopyLine {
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
                                        text: sheet.v.doneNote || ""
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
            BoardButton { kind: "blue"; text: "Done"; onClicked: sheet.model.close() }
        }
    }
}
