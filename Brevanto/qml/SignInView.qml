// The sign-in window: the welcome pane on the left and a card that shows the page of the
// model's step (e-mail, code, name, signed in). Every text that depends on state, and every
// enabled state, comes from the adapter's `view`; each control calls the adapter.
import QtQuick
import QtQuick.Layouts

Item {
    id: root
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property string step: v.step !== undefined ? v.step : "signIn"

    implicitWidth: 800
    implicitHeight: 520

    function escaped(text) {
        return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.00; color: shell.dark ? "#090922" : "#B9B4FF" }
            GradientStop { position: 0.40; color: shell.dark ? "#18144C" : "#D6CAFB" }
            GradientStop { position: 0.74; color: shell.dark ? "#38287A" : "#F1D8EE" }
            GradientStop { position: 1.00; color: shell.dark ? "#774A9C" : "#FFE8E1" }
        }
    }

    // Rises: a part comes up 10 points and fades in after its delay; still, it stands at once.
    component Rises: Item {
        id: rises
        property real delay: 0
        property real rise: shell.still ? 0 : 10
        opacity: shell.still ? 1 : 0
        transform: Translate { y: rises.rise }
        SequentialAnimation {
            running: !shell.still
            PauseAnimation { duration: rises.delay * 1000 }
            ParallelAnimation {
                NumberAnimation { target: rises; property: "rise"; to: 0; duration: 450; easing.type: Easing.OutCubic }
                NumberAnimation { target: rises; property: "opacity"; to: 1; duration: 450; easing.type: Easing.OutCubic }
            }
        }
    }

    component Heading: ColumnLayout {
        id: heading
        property string title: ""
        property string subtitle: ""
        property int subtitleFormat: Text.PlainText
        Layout.fillWidth: true
        spacing: 6
        Text {
            objectName: "title"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: heading.title
            font.pixelSize: 24
            font.weight: Font.Bold
            font.letterSpacing: -0.48
            color: shell.theme.ink
            Accessible.role: Accessible.Heading
        }
        Text {
            objectName: "subtitle"
            Layout.fillWidth: true
            visible: heading.subtitle.length > 0
            text: heading.subtitle
            textFormat: heading.subtitleFormat
            wrapMode: Text.Wrap
            lineHeightMode: Text.FixedHeight
            lineHeight: 18
            font.pixelSize: 13
            color: shell.theme.inkSoft
        }
    }

    // Keeps its height when there is no problem, so nothing around it moves.
    component ProblemLine: Text {
        objectName: "problemLine"
        Layout.topMargin: 10
        Layout.leftMargin: 2
        Layout.fillWidth: true
        text: root.v.hasProblem ? root.v.problem : " "
        opacity: root.v.hasProblem ? 1 : 0
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: shell.theme.alertRed
    }

    Item {
        id: content
        objectName: "content"
        width: root.width
        height: root.height

        Rises {
            id: paneRise
            objectName: "paneRise"
            x: 0
            width: 320
            height: content.height
            delay: 0
            WelcomePane {
                anchors.fill: parent
                appName: root.v.appName !== undefined ? root.v.appName : "Drive"
            }
        }
        Rises {
            id: cardRise
            objectName: "cardRise"
            x: 320 + 8
            y: 12
            width: content.width - 320 - 8 - 12
            height: content.height - 24
            delay: 0.1
            Rectangle {
                anchors.fill: parent
                anchors.topMargin: 14
                radius: 16
                color: shell.theme.signInCardShadow
                opacity: 0.5
            }
            Rectangle {
                anchors.fill: parent
                radius: 16
                color: shell.theme.signInCardFill
                border.width: 1
                border.color: shell.theme.frostEdge
            }
            Loader {
                id: pages
                objectName: "pages"
                anchors.fill: parent
                anchors.topMargin: 54
                anchors.leftMargin: 40
                anchors.rightMargin: 40
                anchors.bottomMargin: 26
                property bool first: true
                sourceComponent: root.step === "code" ? codePage
                               : root.step === "name" ? namePage
                               : root.step === "ready" ? readyPage : signInPage
                // A new page rises 14 points into place while fading in; under reduced motion it
                // only fades; in a rendered still it stands at once. The first page comes with the
                // card.
                onLoaded: {
                    if (!first && !shell.commandRun) {
                        item.opacity = 0
                        item.rise = shell.reduceMotion ? 0 : 14
                        entrance.restart()
                    }
                    first = false
                    item.focusFirst()
                }
                ParallelAnimation {
                    id: entrance
                    NumberAnimation { target: pages.item; property: "rise"; to: 0; duration: 400; easing.type: Easing.OutCubic }
                    NumberAnimation { target: pages.item; property: "opacity"; to: 1; duration: shell.reduceMotion ? 250 : 400; easing.type: Easing.OutCubic }
                }
            }
        }
    }

    Component {
        id: signInPage
        ColumnLayout {
            id: signInPageItem
            objectName: "signInPage"
            property real rise: 0
            transform: Translate { y: rise }
            // While a request runs every control of the page is inert, except the Cancel of a
            // Google sign-in that waits for the browser.
            readonly property bool inert: root.v.working === true
            spacing: 0
            function focusFirst() { emailField.input.forceActiveFocus() }

            Heading { title: "Sign in" }
            // Without a Google client the e-mail way is the only one: no empty block, no "or".
            readonly property bool google: root.v.googleOffered === true || root.v.waitingForGoogle === true
            ColumnLayout {
                objectName: "googleBlock"
                visible: signInPageItem.google
                Layout.topMargin: 26
                Layout.fillWidth: true
                spacing: 10
                Rectangle {
                    id: google
                    objectName: "googleButton"
                    visible: root.v.googleOffered === true && root.v.waitingForGoogle !== true
                    enabled: !signInPageItem.inert
                    Layout.fillWidth: true
                    implicitHeight: 36
                    radius: 18
                    color: shell.theme.googleFill
                    border.width: 1
                    border.color: shell.theme.googleEdge
                    scale: googleArea.pressed ? 0.97 : 1
                    opacity: enabled ? 1 : 0.5
                    Behavior on scale {
                        enabled: !shell.still
                        NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
                    }
                    property string text: "Sign in with Google"
                    function click() {
                        if (enabled)
                            root.model.signInWithGoogle()
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Row {
                        anchors.centerIn: parent
                        spacing: 8
                        Rectangle {
                            width: 18
                            height: 18
                            radius: 9
                            color: "transparent"
                            border.width: 1
                            border.color: shell.theme.googleEdge
                            Accessible.ignored: true
                            Text {
                                anchors.centerIn: parent
                                text: "G"
                                font.pixelSize: 11
                                font.weight: Font.Bold
                                color: shell.theme.googleText
                            }
                        }
                        Text {
                            text: google.text
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: shell.theme.googleText
                        }
                    }
                    // The press look: brighter under the pointer, a little smaller while pressed.
                    Rectangle {
                        anchors.fill: parent
                        radius: parent.radius
                        color: "white"
                        opacity: googleArea.containsMouse && google.enabled ? 0.07 : 0
                    }
                    MouseArea {
                        id: googleArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: google.click()
                    }
                }
                // The browser has the sign-in; in the button's place the window waits for its
                // answer until Cancel or the time-out.
                Row {
                    objectName: "googleWait"
                    visible: root.v.waitingForGoogle === true
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredHeight: 36
                    spacing: 8
                    Text {
                        objectName: "googleWaitText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Finish signing in in your browser."
                        font.pixelSize: 12
                        color: shell.theme.inkSoft
                    }
                    SignInLink {
                        objectName: "googleCancel"
                        text: "Cancel"
                        onClicked: root.model.cancelGoogle()
                    }
                }
            }
            RowLayout {
                objectName: "orLine"
                visible: signInPageItem.google
                Layout.topMargin: 22
                Layout.fillWidth: true
                spacing: 12
                Accessible.ignored: true
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: shell.theme.signInRule }
                Text {
                    text: "or with a code by email"
                    font.pixelSize: 12
                    color: shell.theme.inkSoft
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: shell.theme.signInRule }
            }
            Text {
                Layout.topMargin: 18
                text: "Email"
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: shell.theme.ink
            }
            RowLayout {
                objectName: "emailRow"
                Layout.topMargin: 6
                Layout.fillWidth: true
                spacing: 8
                enabled: !signInPageItem.inert
                SignInField {
                    id: emailField
                    objectName: "emailField"
                    Layout.fillWidth: true
                    text: root.v.email !== undefined ? root.v.email : ""
                    placeholder: "name@example.com"
                    accessibleName: "Email"
                    onEdited: (text) => root.model.setEmail(text)
                    onAccepted: root.model.sendCode(false)
                }
                BoardButton {
                    objectName: "sendCodeButton"
                    text: "Send Code"
                    kind: "blue"
                    buttonHeight: 34
                    padding: 16
                    enabled: root.v.sendEnabled === true
                    onClicked: root.model.sendCode(false)
                }
            }
            ProblemLine {}
            Item { Layout.fillHeight: true }
            Text {
                objectName: "terms"
                Layout.fillWidth: true
                textFormat: Text.StyledText
                text: "No password to remember. By continuing you agree to the <a href=\"" + root.v.site
                      + "/terms\">Terms</a> and <a href=\"" + root.v.site + "/privacy\">Privacy Policy</a>."
                linkColor: shell.theme.accentInk
                wrapMode: Text.Wrap
                lineHeightMode: Text.FixedHeight
                lineHeight: 16
                font.pixelSize: 11
                color: shell.theme.inkSoft
                onLinkActivated: (link) => Qt.openUrlExternally(link)
            }
        }
    }

    Component {
        id: codePage
        ColumnLayout {
            id: page
            objectName: "codePage"
            property real rise: 0
            transform: Translate { y: rise }
            spacing: 0
            function focusFirst() { codeField.forceActiveFocus() }
            readonly property bool fieldFocused: codeField.focus
            // The shake follows the count of wrong codes: each whole step plays one shake and
            // comes to rest; under reduced motion the row does not move.
            property real shakeTimes: root.v.misses !== undefined ? root.v.misses : 0
            Behavior on shakeTimes {
                enabled: !shell.still
                NumberAnimation { duration: 400; easing.type: Easing.Linear }
            }
            readonly property real shakeOffset: 7 * Math.sin(shakeTimes * 4 * Math.PI)
            property int misses: root.v.misses !== undefined ? root.v.misses : 0
            onMissesChanged: codeField.forceActiveFocus()

            Heading {
                title: "Enter the code"
                subtitle: "We sent 6 digits to <b><font color=\"" + shell.theme.ink + "\">"
                          + root.escaped(root.v.codeAddress) + "</font></b>"
                subtitleFormat: Text.StyledText
            }
            Item {
                id: boxRow
                objectName: "codeRow"
                Layout.topMargin: 28
                Layout.fillWidth: true
                implicitHeight: boxes.implicitHeight
                Row {
                    id: boxes
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 8
                    transform: Translate { x: page.shakeOffset }
                    Repeater {
                        model: 6
                        delegate: Item {
                            width: index === 3 ? 50 : 40
                            height: 48
                            CodeBox {
                                objectName: "codeBox" + index
                                anchors.right: parent.right
                                digit: root.v.digits !== undefined ? root.v.digits[index] : ""
                                current: root.v.codeLength === index && !root.v.accepted && page.fieldFocused
                                good: root.v.accepted === true
                                bad: false
                            }
                        }
                    }
                }
                // A click anywhere on the row, gaps included, puts the focus in the code field.
                MouseArea {
                    objectName: "codeRowArea"
                    anchors.fill: parent
                    onClicked: codeField.forceActiveFocus()
                }
                TextInput {
                    activeFocusOnTab: true
                    FieldRing {}
                    id: codeField
                    objectName: "codeField"
                    anchors.centerIn: boxes
                    width: boxes.width
                    height: boxes.height
                    opacity: 0.02
                    enabled: root.v.codeInputEnabled === true
                    text: root.v.code !== undefined ? root.v.code : ""
                    Accessible.name: "6-digit code"
                    onTextEdited: root.model.typeCode(text)
                }
            }
            Item {
                objectName: "codeStatus"
                Layout.topMargin: 14
                Layout.fillWidth: true
                implicitHeight: 22
                Row {
                    id: statusRow
                    anchors.centerIn: parent
                    spacing: 6
                    property string status: root.v.status !== undefined ? root.v.status : ""
                    // Each new status springs in from a smaller size; under reduced motion it
                    // just stands.
                    onStatusChanged: {
                        if (!shell.still) {
                            scale = 0.86
                            opacity = 0
                            statusSpring.restart()
                        }
                    }
                    ParallelAnimation {
                        id: statusSpring
                        NumberAnimation { target: statusRow; property: "scale"; to: 1; duration: 300; easing.type: Easing.OutBack }
                        NumberAnimation { target: statusRow; property: "opacity"; to: 1; duration: 200; easing.type: Easing.OutCubic }
                    }
                    SymbolGlyph {
                        objectName: "checkmark"
                        visible: statusRow.status === "accepted"
                        symbol: "checkmark.circle.fill"
                        size: 16
                        color: shell.theme.brightGreen
                    }
                    Text {
                        objectName: "statusText"
                        text: root.v.statusText !== undefined ? root.v.statusText : ""
                        font.pixelSize: 12
                        font.weight: statusRow.status === "accepted" ? Font.DemiBold : Font.Normal
                        color: statusRow.status === "accepted" ? shell.theme.acceptGreen
                             : statusRow.status === "problem" ? shell.theme.alertRed : shell.theme.inkSoft
                    }
                }
            }
            Item { Layout.fillHeight: true }
            Text {
                Layout.fillWidth: true
                text: "The code works for 10 minutes.\nIf it has not arrived, check your junk or spam folder."
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: shell.theme.inkSoft
            }
            RowLayout {
                objectName: "codeLinks"
                Layout.topMargin: 4
                Layout.leftMargin: -6
                spacing: 14
                enabled: root.v.codeInputEnabled === true
                SignInLink {
                    objectName: "newCodeLink"
                    text: "Send a New Code"
                    onClicked: root.model.sendCode(true)
                }
                SignInLink {
                    objectName: "otherEmailLink"
                    text: "Use a Different Email"
                    onClicked: root.model.backToEmail()
                }
            }
        }
    }

    Component {
        id: namePage
        ColumnLayout {
            objectName: "namePage"
            property real rise: 0
            transform: Translate { y: rise }
            spacing: 0
            function focusFirst() { nameField.input.forceActiveFocus() }

            Heading {
                title: "What should people call you?"
                subtitle: "People see this name when you share files with them or ask them for files."
            }
            Text {
                Layout.topMargin: 26
                text: "Name"
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: shell.theme.ink
            }
            RowLayout {
                Layout.topMargin: 6
                Layout.fillWidth: true
                spacing: 8
                SignInField {
                    id: nameField
                    objectName: "nameField"
                    Layout.fillWidth: true
                    text: root.v.name !== undefined ? root.v.name : ""
                    accessibleName: "Name"
                    onEdited: (text) => root.model.setName(text)
                    onAccepted: root.model.saveName()
                }
                BoardButton {
                    objectName: "continueButton"
                    text: "Continue"
                    kind: "blue"
                    buttonHeight: 34
                    padding: 16
                    isDefault: true
                    enabled: root.v.continueEnabled === true
                    onClicked: root.model.saveName()
                }
            }
            ProblemLine {}
            Item { Layout.fillHeight: true }
            Text {
                text: "You can change it later in Settings."
                font.pixelSize: 11
                color: shell.theme.inkSoft
            }
        }
    }

    Component {
        id: readyPage
        ColumnLayout {
            id: ready
            objectName: "readyPage"
            property real rise: 0
            transform: Translate { y: rise }
            spacing: 0
            function focusFirst() { forceActiveFocus() }
            // The finishing button is the default one: Return runs it.
            Keys.onReturnPressed: finishButton.click()
            Keys.onEnterPressed: finishButton.click()

            Heading {
                title: "You\u2019re signed in"
                subtitle: root.v.signedInLine !== undefined ? root.v.signedInLine : ""
            }
            // Placed by hand, not by a row layout: a layout keeps a wrapping text at the height
            // of the one line it first measured.
            Item {
                objectName: "recoveryNote"
                visible: root.v.showsRecoveryNote === true
                Layout.topMargin: 12
                Layout.leftMargin: 2
                Layout.rightMargin: 2
                Layout.fillWidth: true
                implicitHeight: Math.max(20, noteText.contentHeight)
                SymbolGlyph {
                    width: 20
                    height: 20
                    symbol: "lock"
                    size: 15
                    color: shell.theme.accentInk
                }
                Text {
                    id: noteText
                    objectName: "recoveryNoteText"
                    x: 30
                    width: parent.width - 30
                    textFormat: Text.StyledText
                    text: "<b>Next: name your drive. </b><font color=\"" + shell.theme.inkSoft
                          + "\">Then your recovery code: your account signs you in, the code is the key to your files, and only you have it.</font>"
                    wrapMode: Text.Wrap
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 18
                    font.pixelSize: 13
                    color: shell.theme.ink
                }
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                BoardButton {
                    id: finishButton
                    objectName: "finishButton"
                    text: root.v.finishTitle !== undefined ? root.v.finishTitle : "Continue"
                    kind: "blue"
                    buttonHeight: 32
                    padding: 20
                    isDefault: true
                    onClicked: root.model.finish()
                }
            }
        }
    }
}
