// The sheet that adds, changes or removes the address people can share with: the address
// page, then the code page once a code was sent. Texts and enabled states come from the
// adapter's `view`; each control calls the adapter.
import QtQuick
import QtQuick.Layouts

SheetFrame {
    id: root
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property string page: v.page !== undefined ? v.page : "address"

    onCancelled: root.model.cancel()
    onAccepted: {
        if (root.page === "code")
            confirmButton.click()
    }
    // Each page, when shown, takes the keyboard focus into its field.
    onPageChanged: Qt.callLater(focusPage)
    Component.onCompleted: Qt.callLater(focusPage)
    // A page that comes fades in; under reduced motion it stands at once.
    component PageFade: NumberAnimation {
        property: "opacity"
        from: 0
        to: 1
        duration: 400
        easing.type: Easing.OutCubic
    }

    function focusPage() {
        if (!root.model)
            return
        root.model.focus()
        if (root.page === "code")
            codeField.forceActiveFocus()
        else
            addressField.forceActiveFocus()
    }

    ColumnLayout {
        id: addressPage
        objectName: "addressPage"
        visible: root.page === "address"
        Layout.fillWidth: true
        spacing: 0
        onVisibleChanged: if (visible && !shell.still) addressFade.restart()
        PageFade { id: addressFade; target: addressPage }
        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            BigIcon {
                Layout.alignment: Qt.AlignTop
                symbol: "at"
                colours: [Qt.rgba(155 / 255, 138 / 255, 1, 1), Qt.rgba(85 / 255, 82 / 255, 238 / 255, 1)]
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                Text {
                    text: "An address people know you by"
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: shell.theme.ink
                }
                Text {
                    Layout.fillWidth: true
                    text: "People can share with you at this address as well as the one you signed in with. It is only used to find you."
                    wrapMode: Text.Wrap
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 16
                    font.pixelSize: 12
                    color: shell.theme.inkSoft
                }
            }
        }
        Text {
            Layout.topMargin: 14
            Layout.bottomMargin: 6
            Layout.leftMargin: 2
            text: "Your address"
            font.pixelSize: 11
            color: shell.theme.inkSoft
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 32
            radius: 8
            color: shell.dark ? Qt.rgba(1, 1, 1, 0.08) : "white"
            border.width: 1
            border.color: shell.dark ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(23 / 255, 22 / 255, 59 / 255, 0.18)
            TextInput {
                activeFocusOnTab: true
                FieldRing {}
                id: addressField
                objectName: "addressField"
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                verticalAlignment: TextInput.AlignVCenter
                font.pixelSize: 13
                color: shell.theme.ink
                clip: true
                text: root.v.email !== undefined ? root.v.email : ""
                Accessible.name: "Address for sharing"
                onTextEdited: root.model.setEmail(text)
                // Return sends even an unchanged address; only the button refuses it.
                onAccepted: root.model.send()
                Keys.onEscapePressed: root.model.cancel()
            }
            Text {
                anchors.fill: addressField
                verticalAlignment: Text.AlignVCenter
                visible: addressField.text.length === 0
                text: "name@example.com"
                font.pixelSize: 13
                color: shell.theme.inkSoft
            }
        }
        Text {
            objectName: "addressProblem"
            visible: root.v.hasProblem === true
            Layout.topMargin: 8
            Layout.leftMargin: 2
            Layout.rightMargin: 2
            Layout.fillWidth: true
            text: root.v.problem !== undefined ? root.v.problem : ""
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: shell.theme.danger
        }
        RowLayout {
            Layout.topMargin: 16
            Layout.fillWidth: true
            spacing: 8
            Text {
                id: removeButton
                objectName: "removeButton"
                visible: root.v.hasAddress === true
                enabled: root.v.working !== true
                text: "Remove Address"
                font.pixelSize: 12
                color: shell.theme.danger
                opacity: enabled ? 1 : 0.45
                function click() {
                    if (enabled)
                        root.model.remove()
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: removeButton.click()
                }
            }
            Item { Layout.fillWidth: true }
            SkyButton {
                objectName: "cancelButton"
                text: "Cancel"
                onClicked: root.model.cancel()
            }
            SkyButton {
                objectName: "sendButton"
                text: root.v.sendTitle !== undefined ? root.v.sendTitle : "Send Code"
                prominent: true
                enabled: root.v.sendEnabled === true
                onClicked: root.model.send()
            }
        }
    }

    ColumnLayout {
        id: codePage
        objectName: "codePage"
        visible: root.page === "code"
        Layout.fillWidth: true
        spacing: 0
        onVisibleChanged: if (visible && !shell.still) codeFade.restart()
        PageFade { id: codeFade; target: codePage }
        property real shakeTimes: root.v.misses !== undefined ? root.v.misses : 0
        Behavior on shakeTimes {
            enabled: !shell.still
            NumberAnimation { duration: 400; easing.type: Easing.Linear }
        }
        readonly property real shakeOffset: 7 * Math.sin(shakeTimes * 4 * Math.PI)

        Text {
            text: "Enter the code we sent"
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: shell.theme.ink
        }
        Text {
            Layout.topMargin: 4
            text: "It confirms the address is yours."
            font.pixelSize: 12
            color: shell.theme.inkSoft
        }
        Item {
            objectName: "codeRow"
            Layout.topMargin: 16
            Layout.fillWidth: true
            implicitHeight: 48
            Row {
                id: boxes
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                transform: Translate { x: codePage.shakeOffset }
                Repeater {
                    model: 6
                    delegate: Item {
                        width: index === 3 ? 46 : 40
                        height: 48
                        CodeBox {
                            objectName: "contactBox" + index
                            anchors.right: parent.right
                            digit: root.v.digits !== undefined ? root.v.digits[index] : ""
                            current: root.v.currentBox === index
                            good: false
                            bad: root.v.hasProblem === true
                        }
                    }
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    root.model.focus()
                    codeField.forceActiveFocus()
                }
            }
            TextInput {
                activeFocusOnTab: true
                FieldRing {}
                id: codeField
                objectName: "contactCodeField"
                anchors.fill: boxes
                opacity: 0.02
                enabled: root.v.working !== true
                text: root.v.code !== undefined ? root.v.code : ""
                Accessible.name: "Code from the email"
                onTextEdited: root.model.typeCode(text)
                onAccepted: confirmButton.click()
                Keys.onEscapePressed: root.model.cancel()
            }
        }
        Text {
            objectName: "codeLine"
            Layout.topMargin: 10
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.v.codePageLine !== undefined ? root.v.codePageLine : ""
            font.pixelSize: 11
            color: root.v.hasProblem ? shell.theme.danger : shell.theme.inkSoft
        }
        RowLayout {
            Layout.topMargin: 16
            Layout.fillWidth: true
            spacing: 8
            SkyButton {
                objectName: "backButton"
                text: "Back"
                onClicked: root.model.back()
            }
            Item { Layout.fillWidth: true }
            SkyButton {
                id: confirmButton
                objectName: "confirmButton"
                text: root.v.confirmTitle !== undefined ? root.v.confirmTitle : "Confirm"
                prominent: true
                enabled: root.v.confirmEnabled === true
                onClicked: root.model.confirm()
            }
        }
    }
}
