// The settings' account tab. Signed out: one card with "Sign In…". Signed in: the header card
// with the contact row, the storage section with its status row and note, the signed-in
// devices, the sign-out and delete rows and the failure line; the name alert, the two
// confirmations and the contact sheet stand over the pane while the model has them open.
// Every text and state comes from the adapter's `view`; each control calls the adapter.
import QtQuick
import QtQuick.Layouts

Item {
    id: root
    property QtObject model
    // The signed-in devices list's adapter; none: the list is left out.
    property QtObject devicesModel
    readonly property var v: model ? model.view : ({})
    readonly property bool signedIn: v.signedIn === true

    implicitWidth: 520
    implicitHeight: Math.max(signedIn ? signedInColumn.implicitHeight : signedOutCard.implicitHeight,
                             overlay.item ? overlay.item.implicitHeight + 20 : 0)

    component Badge: Rectangle {
        property string letter: ""
        implicitWidth: 48
        implicitHeight: 48
        radius: 24
        gradient: Gradient {
            GradientStop { position: 0; color: "#9B8AFF" }
            GradientStop { position: 1; color: "#5552EE" }
        }
        Text {
            anchors.centerIn: parent
            text: parent.letter
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: "white"
        }
    }

    Card {
        id: signedOutCard
        objectName: "signedOutCard"
        visible: !root.signedIn
        width: root.width
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 14
            spacing: 14
            Badge { letter: "?"; opacity: 0.4 }
            Text {
                text: "Not signed in"
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: shell.theme.ink
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
            BoardButton {
                objectName: "signInButton"
                text: "Sign In\u2026"
                kind: "blue"
                padding: 14
                onClicked: root.model.signIn()
            }
        }
    }

    ColumnLayout {
        id: signedInColumn
        objectName: "signedInLayout"
        visible: root.signedIn
        width: root.width
        spacing: 0

        Card {
            Layout.fillWidth: true
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 14
                spacing: 14
                Badge {
                    objectName: "badge"
                    letter: root.v.badgeLetter !== undefined ? root.v.badgeLetter : ""
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    Text {
                        objectName: "nameLine"
                        Layout.fillWidth: true
                        text: root.v.nameLine !== undefined ? root.v.nameLine : ""
                        elide: Text.ElideRight
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: shell.theme.ink
                    }
                    Text {
                        objectName: "addressLine"
                        Layout.fillWidth: true
                        text: root.v.addressLine !== undefined ? root.v.addressLine : ""
                        elide: Text.ElideMiddle
                        font.pixelSize: 13
                        color: shell.theme.inkSoft
                    }
                }
                BoardButton {
                    objectName: "editNameButton"
                    Layout.leftMargin: 12
                    text: "Edit Name"
                    kind: "quiet"
                    padding: 12
                    onClicked: root.model.editName()
                }
            }
            ContactRow {
                Layout.fillWidth: true
                Layout.bottomMargin: 18
                line: root.v.contactRow ? root.v.contactRow.line : ""
                buttonTitle: root.v.contactRow ? root.v.contactRow.buttonTitle : ""
                buttonKind: root.v.contactRow ? root.v.contactRow.buttonKind : "blue"
                onOpen: root.model.openContact()
            }
        }

        StorageCard {
            objectName: "storageCard"
            Layout.fillWidth: true
            Layout.topMargin: 18
            readonly property var s: root.v.storage !== undefined ? root.v.storage : ({})
            heading: s.heading !== undefined ? s.heading : ""
            usedText: s.usedText !== undefined ? s.usedText : ""
            suffix: s.suffix !== undefined ? s.suffix : ""
            files: s.files !== undefined ? s.files : 0
            trash: s.trash !== undefined ? s.trash : 0
            barLabel: s.barLabel !== undefined ? s.barLabel : ""
            hasBucket: s.hasBucket === true
            bucket: s.bucket !== undefined ? s.bucket : ""
            provider: s.provider !== undefined ? s.provider : ""
            filesEntry: s.filesEntry !== undefined ? s.filesEntry : ""
            trashEntry: s.trashEntry !== undefined ? s.trashEntry : ""
            showsTrashRow: s.showsTrashRow === true
            trashNote: s.trashNote !== undefined ? s.trashNote : ""
            emptyEnabled: s.emptyEnabled === true
            onEmptyRequested: root.model.emptyRecentlyDeleted()

            // The status row at the end of the card.
            ColumnLayout {
                objectName: "statusRow"
                visible: root.v.statusRow !== undefined && root.v.statusRow !== "none"
                Layout.fillWidth: true
                spacing: 0
                Rectangle {
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    implicitHeight: 1
                    color: shell.theme.hairline
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.minimumHeight: 48
                    spacing: 12
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        Layout.bottomMargin: 8
                        spacing: 1
                        Text {
                            objectName: "statusRowTitle"
                            text: root.v.statusRowTitle !== undefined ? root.v.statusRowTitle : ""
                            font.pixelSize: 13
                            color: shell.theme.ink
                        }
                        Text {
                            objectName: "statusRowNote"
                            visible: root.v.hasStatusRowNote === true
                            Layout.fillWidth: true
                            text: root.v.statusRowNote !== undefined ? root.v.statusRowNote : ""
                            wrapMode: Text.Wrap
                            font.pixelSize: 11
                            color: shell.theme.inkSoft
                        }
                    }
                    BoardButton {
                        objectName: "statusRowButton"
                        Layout.leftMargin: 12
                        text: root.v.statusRowButton !== undefined ? root.v.statusRowButton : ""
                        kind: root.v.statusRowButtonKind !== undefined ? root.v.statusRowButtonKind : "quiet"
                        padding: 14
                        onClicked: root.model.statusRowPressed()
                    }
                }
            }
        }
        Text {
            objectName: "storageNote"
            visible: root.v.hasStorageNote === true
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 7
            text: root.v.storageNote !== undefined ? root.v.storageNote : ""
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: shell.theme.inkSoft
        }
        Loader {
            objectName: "devices"
            active: root.devicesModel !== null && root.devicesModel !== undefined
            visible: active
            Layout.fillWidth: true
            Layout.preferredHeight: item ? item.implicitHeight : 0
            sourceComponent: SignedInDevices { model: root.devicesModel }
        }
        Card {
            Layout.fillWidth: true
            Layout.topMargin: 18
            AccountRow {
                objectName: "signOutRow"
                Layout.fillWidth: true
                title: root.v.signOutRowTitle !== undefined ? root.v.signOutRowTitle : ""
                note: root.v.signOutRowNote !== undefined ? root.v.signOutRowNote : ""
                symbol: "rectangle.portrait.and.arrow.right"
                onClicked: root.model.signOutTapped()
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: 14
                implicitHeight: 1
                color: shell.theme.hairline
            }
            AccountRow {
                objectName: "deleteRow"
                Layout.fillWidth: true
                title: root.v.deleteRowTitle !== undefined ? root.v.deleteRowTitle : ""
                tint: shell.theme.danger
                symbol: "trash"
                onClicked: root.model.deleteTapped()
            }
        }
        Text {
            objectName: "paneProblem"
            visible: root.v.hasProblem === true
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 7
            text: root.v.problem !== undefined ? root.v.problem : ""
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: shell.theme.danger
        }
    }

    // What stands over the pane: one at a time, on a dimmed backdrop that takes every click.
    Loader {
        id: overlay
        objectName: "overlay"
        anchors.fill: parent
        readonly property string shown: !root.signedIn ? ""
            : root.v.renaming ? "rename"
            : root.v.askingToSignOut ? "signOut"
            : root.v.askingToDelete ? "delete"
            : root.v.addingContact && root.model.contactSheet ? "contact" : ""
        active: shown.length > 0
        sourceComponent: Item {
            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.25)
                MouseArea { anchors.fill: parent }
            }
            Loader {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 10
                sourceComponent: overlay.shown === "rename" ? renameAlert
                               : overlay.shown === "signOut" ? signOutDialog
                               : overlay.shown === "delete" ? deleteDialog : contactSheet
                onLoaded: item.forceActiveFocus()
            }
        }
    }
    Component {
        id: renameAlert
        PaneDialog {
            objectName: "renameAlert"
            title: root.v.nameAlertTitle
            message: root.v.nameAlertMessage
            placeholder: root.v.nameAlertPlaceholder
            hasField: true
            fieldText: root.v.newName
            confirmTitle: "Save"
            onFieldEdited: (text) => root.model.setNewName(text)
            onConfirmed: root.model.saveName()
            onCancelled: root.model.cancelName()
        }
    }
    Component {
        id: signOutDialog
        PaneDialog {
            objectName: "signOutDialog"
            title: root.v.signOutDialogTitle
            message: root.v.signOutDialogMessage
            confirmTitle: "Sign Out"
            onConfirmed: root.model.confirmSignOut()
            onCancelled: root.model.cancelSignOut()
        }
    }
    Component {
        id: deleteDialog
        PaneDialog {
            objectName: "deleteDialog"
            title: root.v.deleteDialogTitle
            message: root.v.deleteDialogMessage
            confirmTitle: "Delete Account"
            destructive: true
            onConfirmed: root.model.confirmDelete()
            onCancelled: root.model.cancelDelete()
        }
    }
    Component {
        id: contactSheet
        ContactSheet {
            objectName: "contactSheet"
            model: root.model.contactSheet
        }
    }
}
