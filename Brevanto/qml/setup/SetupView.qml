// The set-up window: the removed-computer page, the sign-in pages, the welcome page, or the
// card of the step the model computed. Every text, enabled state and choice comes from the
// adapter's `view`; every control calls the adapter.
import QtQuick
import QtQuick.Layouts
import Brevanto.Shell
import ".."
import "../people"

Item {
    id: root
    property QtObject model
    // The ask step's face (DeviceAskView); none in pictures without it.
    property QtObject askModel
    readonly property var v: model ? model.view : ({})
    readonly property string page: v.page !== undefined ? v.page : "welcome"
    readonly property string step: v.step !== undefined ? v.step : "name"

    implicitWidth: page === "signIn" ? 800 : page === "welcome" ? 420 : page === "removedMac" ? 420 : 400
    implicitHeight: page === "signIn" ? 520 : page === "welcome" ? 580
                  : page === "removedMac" ? removedLoader.implicitHeight : 640 + warningExtra
    // What the smart features' warning takes beyond one line (a sentence that names a file,
    // and its button): the window grows by it, so the step's buttons keep their place.
    property int warningExtra: 0

    Component.onCompleted: if (model) model.appeared()

    // Return is the page's main button wherever the focus is, as a click on it is: nothing
    // while it is disabled. A one-line field lets Return pass up to here; the sign-in pages
    // and the ask step answer Return themselves.
    focus: true
    function goByKey() {
        if (!model) return
        if (page === "welcome") model.continueFromWelcome()
        else if (page === "step" && !(step === "ask" && askModel) && v.canGo === true)
            model.goPressed()
    }
    Keys.onReturnPressed: goByKey()
    Keys.onEnterPressed: goByKey()
    // After the change has settled: reading the notification setting redraws the view.
    function shown() { if (model && page === "step") model.stepShown() }
    onStepChanged: Qt.callLater(shown)
    onPageChanged: Qt.callLater(shown)

    // ---- the set-up's own controls

    // The sky behind every page.
    component Sky: Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.00; color: shell.dark ? "#090922" : "#B9B4FF" }
            GradientStop { position: 0.40; color: shell.dark ? "#18144C" : "#D6CAFB" }
            GradientStop { position: 0.74; color: shell.dark ? "#38287A" : "#F1D8EE" }
            GradientStop { position: 1.00; color: shell.dark ? "#774A9C" : "#FFE8E1" }
        }
    }

    // The small violet cloud above the card; it floats unless motion is reduced (Ambient).
    component Cloud: Item {
        id: cloud
        property real cloudWidth: 64
        implicitWidth: cloudWidth
        implicitHeight: cloudWidth * 2 / 3
        Accessible.ignored: true
        property real lift: 0
        // The app's cloud, filled top to bottom from #A99BFF to #5552EE.
        CloudProgress {
            width: cloud.cloudWidth
            height: cloud.cloudWidth * 2 / 3
            y: -cloud.lift
            part: 1
            tint: "#5552EE"
            tintTop: "#A99BFF"
            track: "#A99BFF"
            calm: true
        }
        // One cycle every 6 s, from the wall clock's place so every cloud moves in step, a
        // while each time the window comes to the front.
        readonly property real start: Date.now() / 1000 - 978307200
        Ambient {
            id: floating
            ticks: true
            onSecondsChanged: {
                const t = cloud.start + seconds
                cloud.lift = (1 - Math.cos(2 * Math.PI * t / 6)) * 0.5 * 5
            }
        }
    }

    // The set-up's main button: a violet capsule, white semibold text, a spinner while busy.
    component GoButton: Item {
        id: go
        property string text: ""
        property bool busy: false
        signal clicked()
        function click() { if (enabled) go.clicked() }
        Layout.fillWidth: true
        implicitHeight: 40
        opacity: enabled ? 1 : 0.5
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
            scale: goArea.pressed ? 0.97 : 1
            RowLayout {
                anchors.centerIn: parent
                spacing: 8
                // The indeterminate spinner: a faint ring with a white half turning on it. It
                // is progress, not decoration, so it turns under reduced motion too; a rendered
                // still shows it at rest.
                Item {
                    objectName: "goSpinner"
                    visible: go.busy
                    implicitWidth: 12
                    implicitHeight: 12
                    opacity: 0.9
                    Rectangle {
                        anchors.fill: parent
                        radius: 6
                        color: "transparent"
                        border.width: 2
                        border.color: Qt.rgba(1, 1, 1, 0.3)
                    }
                    Item {
                        objectName: "goSpinnerArc"
                        anchors.fill: parent
                        Item {
                            width: 12
                            height: 6
                            clip: true
                            Rectangle {
                                width: 12; height: 12; radius: 6
                                color: "transparent"
                                border.width: 2
                                border.color: "white"
                            }
                        }
                        RotationAnimation on rotation {
                            from: 0
                            to: 360
                            duration: 900
                            loops: Animation.Infinite
                            running: go.busy && !shell.commandRun
                        }
                    }
                }
                Text {
                    objectName: "goText"
                    text: go.text
                    color: "white"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
            }
        }
        MouseArea {
            id: goArea
            anchors.fill: parent
            enabled: go.enabled
            onClicked: go.clicked()
        }
        KeyFocus { radius: go.height / 2 }
    }

    // A small white capsule with violet text, at the end of a row or a warning.
    component MiniButton: Rectangle {
        id: mini
        property string text: ""
        signal clicked()
        function click() { if (enabled) mini.clicked() }
        implicitWidth: miniText.implicitWidth + 24
        implicitHeight: 26
        radius: 13
        color: shell.theme.frostFill
        border.width: 1
        border.color: shell.theme.frostEdge
        Text {
            id: miniText
            anchors.centerIn: parent
            text: mini.text
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: shell.theme.accentInk
        }
        MouseArea { anchors.fill: parent; onClicked: mini.clicked() }
        KeyFocus {}
    }

    // A label at the left and the control, on a white rounded row 40 points high.
    component Field: Rectangle {
        id: field
        property string label: ""
        property int labelWidth: 70
        property int rowHeight: 40
        default property alias content: holder.data
        Layout.fillWidth: true
        implicitHeight: rowHeight
        radius: 12
        color: shell.theme.fieldFill
        // The row of the field being typed into is ringed in the accent.
        readonly property bool typing: holder.children.length > 0 && holder.children[0].activeFocus === true
        border.width: typing ? 2 : 1
        border.color: typing ? shell.theme.accent : shell.theme.fieldEdge
        Text {
            x: 14
            width: field.labelWidth
            anchors.verticalCenter: parent.verticalCenter
            text: field.label
            elide: Text.ElideRight
            font.pixelSize: 11
            color: shell.theme.inkSoft
        }
        Item {
            id: holder
            x: 14 + field.labelWidth + 12
            width: parent.width - x - 14
            height: parent.height
        }
    }

    // A one-line input inside a field.
    component Input: TextInput {
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        width: parent ? parent.width : 100
        font.pixelSize: 13
        font.weight: Font.Medium
        color: shell.theme.ink
        selectByMouse: true
        clip: true
        // Tab goes from field to field, in the order they are shown.
        activeFocusOnTab: true
        // The start of a long value shows until the field is being edited.
        autoScroll: activeFocus
        Accessible.role: Accessible.EditableText
    }

    // Why the last attempt failed, in red.
    component Problem: RowLayout {
        property string text: ""
        Layout.fillWidth: true
        spacing: 6
        Text {
            Layout.alignment: Qt.AlignTop
            text: "\u26A0"
            font.pixelSize: 12
            color: shell.dark ? "#FF6B61" : "#C4001A"
        }
        Text {
            objectName: "problemText"
            Layout.fillWidth: true
            text: parent.text
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: shell.dark ? "#FF6B61" : "#C4001A"
        }
    }

    component RowLine: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 56
        implicitHeight: 1
        color: shell.theme.hairline
    }

    // A group of rows on the set-up's group fill.
    component Group: Rectangle {
        default property alias rows: groupColumn.data
        Layout.fillWidth: true
        implicitHeight: groupColumn.implicitHeight
        radius: 12
        color: shell.dark ? Qt.rgba(1, 1, 1, 0.06) : "#F5F5F7"
        ColumnLayout {
            id: groupColumn
            width: parent.width
            spacing: 0
        }
    }

    // ---- the frame and card of a step

    component Card: Item {
        id: card
        default property alias content: contentColumn.data
        // A page that brings its own title and buttons (the ask step): only the frame.
        property bool bare: false
        property int dotStep: root.v.dotStep !== undefined ? root.v.dotStep : -1
        property int count: root.v.count !== undefined ? root.v.count : 5
        readonly property bool numbered: dotStep >= 0
        anchors.fill: parent

        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            Cloud {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: card.numbered ? 30 : 34
                cloudWidth: card.numbered ? 64 : 72
            }
            Row {
                objectName: "stepDots"
                visible: card.numbered
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 14
                spacing: 6
                Accessible.name: "Step " + (card.dotStep + 1) + " of " + card.count
                Repeater {
                    model: card.count
                    Rectangle {
                        height: 6
                        width: index === card.dotStep ? 18 : 6
                        radius: 3
                        color: index === card.dotStep ? shell.theme.accent
                             : index < card.dotStep ? shell.theme.accentInk : shell.theme.fieldEdge
                    }
                }
            }
            Item {
                objectName: "cardFace"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: card.numbered ? 35 : 38
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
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
                    anchors.bottomMargin: card.numbered ? 14 : 16
                    spacing: 0
                    Text {
                        objectName: "cardTitle"
                        visible: !card.bare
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
                        objectName: "cardText"
                        visible: !card.bare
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
                        id: contentColumn
                        Layout.fillWidth: true
                        Layout.fillHeight: card.bare
                        Layout.topMargin: card.bare ? 0 : card.numbered ? 14 : 16
                        spacing: 0
                    }
                    Item { visible: !card.bare; Layout.fillHeight: true; Layout.minimumHeight: 8 }
                    GoButton {
                        objectName: "goButton"
                        visible: !card.bare
                        text: root.v.go !== undefined ? root.v.go : ""
                        busy: root.v.busy === true
                        enabled: root.v.canGo === true
                        onClicked: root.model.goPressed()
                    }
                    Item {
                        visible: !card.bare
                        Layout.fillWidth: true
                        Layout.topMargin: root.v.hasOther ? 4 : 0
                        implicitHeight: root.v.hasOther ? 26 : (root.v.keepsRoom ? 30 : 0)
                        Text {
                            id: otherText
                            objectName: "otherButton"
                            visible: root.v.hasOther === true
                            enabled: root.v.busy !== true
                            anchors.fill: parent
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            text: root.v.other !== undefined ? root.v.other : ""
                            font.pixelSize: 12
                            color: shell.theme.accentInk
                            opacity: enabled ? 1 : 0.5
                            function click() { if (enabled) root.model.otherPressed() }
                            MouseArea { anchors.fill: parent; onClicked: otherText.click() }
                            KeyFocus {
                                anchors.fill: undefined
                                anchors.centerIn: parent
                                width: otherText.contentWidth + 12
                                height: otherText.contentHeight + 6
                            }
                        }
                    }
                }
            }
        }
    }

    // ---- the pages

    // A screen too short for the page gets a shorter window: the page scrolls in it.
    Flickable {
        id: pages
        objectName: "setupScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, root.implicitHeight)
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        Item {
            width: pages.width
            height: pages.contentHeight
            Sky { visible: root.page !== "removedMac" && root.page !== "signIn" }

            Loader {
                id: removedLoader
                active: root.page === "removedMac"
                anchors.fill: active ? parent : undefined
                sourceComponent: RemovedMacView {
                    onSignIn: root.model.signInAgain()
                    onQuit: Qt.quit()
                }
            }

            Loader {
                active: root.page === "signIn"
                anchors.fill: parent
                sourceComponent: SignInView { model: root.model ? root.model.signIn : null }
            }

            Loader {
                active: root.page === "welcome"
                anchors.fill: parent
                sourceComponent: welcomePage
            }

            Loader {
                objectName: "stepLoader"
                active: root.page === "step"
                anchors.fill: parent
                sourceComponent: root.step === "code" ? codeStep
                               : root.step === "bucket" ? bucketStep
                               : root.step === "ask" && root.askModel ? askStep
                               : root.step === "open" || root.step === "ask" ? openStep
                               : root.step === "ai" ? aiStep
                               : root.step === "choices" ? choicesStep
                               : root.step === "space" ? spaceStep : nameStep
            }
        }
    }

    Component {
        id: welcomePage
        Item {
            objectName: "welcomePage"
            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: 40
                anchors.rightMargin: 40
                anchors.topMargin: 40
                anchors.bottomMargin: 26
                spacing: 0
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 92
                    implicitHeight: 92
                    radius: 21
                    Accessible.ignored: true
                    gradient: Gradient {
                        GradientStop { position: 0; color: shell.theme.gaugeTop }
                        GradientStop { position: 1; color: shell.theme.gaugeBottom }
                    }
                    // The app's cloud, as in the tray, drawn large in white.
                    MenuIconImage {
                        anchors.centerIn: parent
                        scale: 2.6
                        color: "white"
                    }
                }
                Text {
                    objectName: "welcomeTitle"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 14
                    text: "Welcome to " + (root.v.appName !== undefined ? root.v.appName : "")
                    font.pixelSize: 26
                    font.weight: Font.Bold
                    color: shell.theme.ink
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 34
                    spacing: 22
                    Repeater {
                        model: [
                            ["internaldrive", "More Room, Same Computer", "Files move to a drive in your file manager that takes no space here. They open when you click them."],
                            ["lock", "Private by Design", "Files are encrypted on this computer before they are uploaded. Only you hold the key."],
                            ["arrow.left.arrow.right", "Never Locked In", "Your recovery code opens your drive on any computer you own."]
                        ]
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 16
                            SymbolGlyph {
                                Layout.alignment: Qt.AlignTop
                                Layout.preferredWidth: 32
                                symbol: modelData[0]
                                size: 22
                                color: shell.theme.accent
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    text: modelData[1]
                                    font.pixelSize: 13
                                    font.weight: Font.DemiBold
                                    color: shell.theme.ink
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: modelData[2]
                                    wrapMode: Text.Wrap
                                    font.pixelSize: 13
                                    color: shell.theme.inkSoft
                                }
                            }
                        }
                    }
                }
                Item { Layout.fillHeight: true; Layout.minimumHeight: 34 }
                GoButton {
                    objectName: "continueButton"
                    text: "Continue"
                    focus: true
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: root.model.continueFromWelcome()
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 14
                    text: (root.v.appName !== undefined ? root.v.appName : "") + " cannot read your files."
                    font.pixelSize: 11
                    color: shell.theme.inkSoft
                }
            }
        }
    }

    Component {
        id: nameStep
        Card {
            objectName: "nameStep"
            Field {
                label: "Drive name"
                Input {
                    objectName: "nameField"
                    text: root.v.volumeName !== undefined ? root.v.volumeName : ""
                    Accessible.name: "Drive name"
                    onTextEdited: root.model.setVolumeName(text)
                }
            }
            Item {
                id: ownLink
                objectName: "ownStorageLink"
                Layout.leftMargin: 2
                Layout.topMargin: 14
                Layout.bottomMargin: 6
                implicitWidth: linkRow.implicitWidth
                implicitHeight: linkRow.implicitHeight
                enabled: root.v.working !== true
                function click() { if (enabled) root.model.useOwnStorage() }
                RowLayout {
                    id: linkRow
                    anchors.fill: parent
                    spacing: 6
                    BucketGlyph {
                        Layout.preferredWidth: 13
                        Layout.preferredHeight: 13
                        color: shell.theme.accentInk
                    }
                    Text {
                        text: "Use my own storage instead"
                        font.pixelSize: 12
                        color: shell.theme.accentInk
                        MouseArea { anchors.fill: parent; onClicked: ownLink.click() }
                    }
                }
                KeyFocus { radius: 4 }
            }
            Problem {
                Layout.topMargin: 10
                visible: root.v.hasProblem === true
                text: root.v.problem !== undefined ? root.v.problem : ""
            }
        }
    }

    Component {
        id: bucketStep
        Item {
            Card {
                objectName: "bucketStep"
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 7
                    Repeater {
                        model: {
                            const rows = [["Drive name", "volumeName", false],
                                          ["Endpoint", "endpoint", true],
                                          ["Region", "region", false],
                                          ["Bucket", "bucket", false],
                                          ["Access key", "accessKey", true],
                                          ["Secret", "secretKey", false]]
                            if (root.v.restoring) rows.push(["Recovery code", "recoveryInput", true])
                            return rows
                        }
                        Field {
                            label: modelData[0]
                            labelWidth: 92
                            // A placeholder on two lines makes its row taller.
                            rowHeight: Math.max(34, input.height + 14)
                            Input {
                                id: input
                                objectName: modelData[1] + "Field"
                                height: Math.max(implicitHeight, hint.visible ? hint.implicitHeight : 0)
                                verticalAlignment: TextInput.AlignVCenter
                                text: root.v[modelData[1]] !== undefined ? root.v[modelData[1]] : ""
                                font.family: modelData[2] ? "monospace" : font.family
                                font.pixelSize: modelData[2] ? 12 : 13
                                echoMode: modelData[1] === "secretKey" ? TextInput.Password : TextInput.Normal
                                Accessible.name: modelData[0]
                                onTextEdited: {
                                    if (modelData[1] === "volumeName") root.model.setVolumeName(text)
                                    else if (modelData[1] === "recoveryInput") root.model.setRecoveryInput(text)
                                    else root.model.setBucketField(modelData[1], text)
                                }
                                Text {
                                    id: hint
                                    objectName: "endpointPlaceholder"
                                    visible: modelData[1] === "endpoint" && parent.text.length === 0
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width
                                    // The whole address shows at the field's own size: what
                                    // does not fit goes to a second line, after the account
                                    // (the invisible space is where it may break).
                                    text: "https://<account id>.\u200Br2.cloudflarestorage.com"
                                    wrapMode: Text.Wrap
                                    font.family: parent.font.family
                                    font.pixelSize: parent.font.pixelSize
                                    color: shell.theme.inkSoft
                                    opacity: 0.6
                                }
                            }
                        }
                    }
                }
                Problem {
                    Layout.topMargin: 10
                    visible: root.v.hasProblem === true
                    text: root.v.problem !== undefined ? root.v.problem : ""
                }
                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                    Layout.leftMargin: 2
                    Layout.rightMargin: 2
                    visible: root.v.hasProblem !== true && root.v.restoring !== true
                    text: root.v.bucketFooter !== undefined ? root.v.bucketFooter : ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 15.5
                    color: shell.theme.inkSoft
                }
            }
            // Back, in the gap above the card's top leading corner (the card starts at 120).
            Rectangle {
                id: back
                objectName: "backButton"
                x: 26
                y: 90
                implicitWidth: backText.implicitWidth + 20
                implicitHeight: 24
                radius: 12
                color: shell.theme.wash
                function click() { root.model.bucketBack() }
                Text {
                    id: backText
                    anchors.centerIn: parent
                    text: "\u2039 Back"
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: shell.theme.accentInk
                }
                MouseArea { anchors.fill: parent; onClicked: back.click() }
                KeyFocus {}
            }
        }
    }

    Component {
        id: askStep
        Card {
            objectName: "askStep"
            bare: true
            DeviceAskView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                model: root.askModel
            }
        }
    }

    Component {
        id: openStep
        Card {
            objectName: "openStep"
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 10
                Field {
                    label: "Drive name"
                    Input {
                        objectName: "nameField"
                        text: root.v.volumeName !== undefined ? root.v.volumeName : ""
                        Accessible.name: "Drive name"
                        onTextEdited: root.model.setVolumeName(text)
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: Math.max(2 * 17, Math.min(3 * 17, codeInput.contentHeight)) + 22
                    radius: 12
                    color: shell.theme.fieldFill
                    border.width: codeInput.activeFocus ? 2 : 1
                    border.color: codeInput.activeFocus ? shell.theme.accent : shell.theme.fieldEdge
                    TextEdit {
                        id: codeInput
                        objectName: "recoveryField"
                        x: 14; y: 11
                        width: parent.width - 28
                        height: parent.height - 22
                        text: root.v.recoveryInput !== undefined ? root.v.recoveryInput : ""
                        wrapMode: TextEdit.WrapAnywhere
                        font.family: "monospace"
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: shell.theme.ink
                        Accessible.name: "Recovery code"
                        // The field wraps a long code but holds one line: Return goes on,
                        // Tab to the next control.
                        Keys.onReturnPressed: root.goByKey()
                        Keys.onEnterPressed: root.goByKey()
                        activeFocusOnTab: true
                        Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        onTextChanged: if (text !== root.v.recoveryInput) root.model.setRecoveryInput(text)
                        Text {
                            visible: codeInput.text.length === 0
                            text: "Recovery code"
                            font: codeInput.font
                            color: shell.theme.inkSoft
                            opacity: 0.6
                        }
                    }
                }
                Problem {
                    visible: root.v.hasProblem === true
                    text: root.v.problem !== undefined ? root.v.problem : ""
                }
            }
        }
    }

    Component {
        id: codeStep
        Card {
            objectName: "codeStep"
            RecoveryCodeBox {
                Layout.fillWidth: true
                shownCode: root.v.shownCode !== undefined ? root.v.shownCode : ""
                available: (root.v.code !== undefined ? root.v.code : "").length > 0
                copied: root.v.copied === true
                onCopyPressed: root.model.copyCode()
                onSavePressed: root.model.saveCodeAsPdf()
            }
        }
    }

    Component {
        id: aiStep
        Card {
            objectName: "aiStep"
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 10
                Rectangle {
                    objectName: "smartWarning"
                    visible: root.v.smartUnavailable === true
                    Layout.fillWidth: true
                    implicitHeight: Math.max(40, warnColumn.implicitHeight + 14)
                    readonly property int extra: visible ? Math.max(0, implicitHeight - 40) : 0
                    onExtraChanged: root.warningExtra = extra
                    Component.onCompleted: root.warningExtra = extra
                    Component.onDestruction: root.warningExtra = 0
                    radius: 12
                    color: Qt.rgba(1.0, 0.624, 0.039, 0.14)
                    // The sentence may name a long path: it takes the whole width, and the
                    // button stands under it.
                    ColumnLayout {
                        id: warnColumn
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        anchors.topMargin: 7
                        anchors.bottomMargin: 7
                        spacing: 6
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 10
                            Text {
                                Layout.alignment: Qt.AlignTop
                                text: "\u26A0"
                                font.pixelSize: 13
                                color: shell.theme.amber
                                Accessible.ignored: true
                            }
                            Text {
                                objectName: "smartWarningText"
                                Layout.fillWidth: true
                                text: root.v.smartWarning !== undefined ? root.v.smartWarning : ""
                                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                                font.pixelSize: 12
                                color: shell.theme.ink
                            }
                        }
                        MiniButton {
                            objectName: "smartWarningButton"
                            Layout.leftMargin: 23
                            visible: (root.v.smartWarningButton !== undefined ? root.v.smartWarningButton : "").length > 0
                            text: root.v.smartWarningButton !== undefined ? root.v.smartWarningButton : ""
                            onClicked: root.model.chooseModelFile()
                        }
                    }
                }
                Group {
                    SetupChoiceRow {
                        order: 0
                        symbol: "magnifyingglass"; tile: "#0A84FF"; title: "Search"
                        note: "Find documents by what they say, or ask in plain English."
                        SetupSwitch {
                            order: 0
                            objectName: "smartSearchSwitch"
                            on: root.v.smartSearch === true
                            onToggled: value => root.model.setSwitch("smartSearch", value)
                        }
                    }
                    RowLine {}
                    SetupChoiceRow {
                        order: 1
                        symbol: "sparkle"; tile: "#7C5CFF"; title: "Names and tidying"
                        note: root.v.namesNote !== undefined ? root.v.namesNote : ""
                        SetupSwitch {
                            order: 1
                            objectName: "smartNamesSwitch"
                            enabled: root.v.smartUnavailable !== true
                            on: root.v.smartNames === true
                            onToggled: value => root.model.setSwitch("smartNames", value)
                        }
                    }
                    RowLine {}
                    SetupChoiceRow {
                        order: 2
                        symbol: "photo"; tile: "#FF9F0A"; title: "Pictures"
                        note: "Find pictures by the words written in them. Only pictures on this computer."
                        SetupSwitch {
                            order: 2
                            objectName: "smartPicturesSwitch"
                            on: root.v.smartPictures === true
                            onToggled: value => root.model.setSwitch("smartPictures", value)
                        }
                    }
                    RowLine {}
                    SetupChoiceRow {
                        order: 3
                        symbol: "doc.text"; tile: "#FF4F8B"; title: "What\u2019s This? and Rules"
                        note: root.v.whatsNote !== undefined ? root.v.whatsNote : ""
                        SetupSwitch {
                            order: 3
                            objectName: "smartWhatsSwitch"
                            enabled: root.v.smartUnavailable !== true
                            on: root.v.smartWhats === true
                            onToggled: value => root.model.setSwitch("smartWhats", value)
                        }
                    }
                }
            }
        }
    }

    Component {
        id: choicesStep
        Card {
            objectName: "choicesStep"
            Group {
                SetupChoiceRow {
                    order: 0
                    symbol: "power"; tile: "#34C759"; title: "Open at login"
                    note: "Keeps your drive in the file manager and uploads going after a restart."
                    SetupSwitch {
                        order: 0
                        objectName: "loginSwitch"
                        on: root.v.opensAtLogin === true
                        onToggled: value => root.model.setSwitch("opensAtLogin", value)
                    }
                }
                RowLine {}
                SetupChoiceRow {
                    order: 1
                    symbol: "bell"; tile: "#FF453A"; title: "Notifications"
                    note: "When a new computer asks to join your drive, and when someone shares with you."
                    Rectangle {
                        objectName: "notificationsOnTag"
                        visible: root.v.notificationsOn === true
                        implicitWidth: onRow.implicitWidth + 20
                        implicitHeight: 26
                        radius: 13
                        color: Qt.rgba(52 / 255, 199 / 255, 89 / 255, 0.16)
                        Row {
                            id: onRow
                            anchors.centerIn: parent
                            spacing: 5
                            Text { text: "\u2713"; font.pixelSize: 10; font.bold: true; color: shell.theme.goodInk }
                            Text { text: "On"; font.pixelSize: 12; font.weight: Font.DemiBold; color: shell.theme.goodInk }
                        }
                    }
                    MiniButton {
                        objectName: "allowButton"
                        visible: root.v.notificationsOn !== true
                        text: "Allow\u2026"
                        onClicked: root.model.askForNotifications()
                    }
                }
                RowLine {}
                SetupChoiceRow {
                    order: 2
                    symbol: "arrow.up"; tile: "#30B0C7"; title: "Upload speed"
                    note: "Gentle leaves about half your connection for calls and browsing."
                    below: Rectangle {
                        objectName: "uploadSegments"
                        Layout.fillWidth: true
                        Layout.topMargin: 10
                        Layout.bottomMargin: 2
                        implicitHeight: 32
                        radius: 10
                        color: shell.theme.wash
                        Accessible.name: "Upload speed"
                        Row {
                            anchors.fill: parent
                            anchors.margins: 2
                            spacing: 2
                            Repeater {
                                model: ["As fast as possible", "Gentle"]
                                Rectangle {
                                    id: segment
                                    objectName: "segment" + index
                                    readonly property bool chosen: root.v.uploadChoice === index
                                    width: (parent.width - 2) / 2
                                    height: 28
                                    radius: 8
                                    color: chosen ? shell.theme.sheen : "transparent"
                                    function click() { root.model.setUploadChoice(index) }
                                    Text {
                                        anchors.centerIn: parent
                                        width: parent.width - 8
                                        horizontalAlignment: Text.AlignHCenter
                                        elide: Text.ElideRight
                                        text: modelData
                                        // Narrow segments take a smaller size before a cut.
                                        fontSizeMode: Text.HorizontalFit
                                        minimumPixelSize: 10
                                        font.pixelSize: 12
                                        font.weight: segment.chosen ? Font.DemiBold : Font.Medium
                                        color: shell.theme.ink
                                    }
                                    MouseArea { anchors.fill: parent; onClicked: segment.click() }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: spaceStep
        Card {
            objectName: "spaceStep"
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: spaceColumn.implicitHeight + 24
                radius: 12
                color: shell.dark ? Qt.rgba(1, 1, 1, 0.06) : "#F5F5F7"
                ColumnLayout {
                    id: spaceColumn
                    x: 14; y: 12
                    width: parent.width - 28
                    spacing: 3
                    Text {
                        text: "Find space to free"
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: shell.theme.ink
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "Looks for caches your tools build again and big files you have not opened in months. It reads names, sizes and dates, never what is inside. Nothing moves until you say so."
                        wrapMode: Text.Wrap
                        font.pixelSize: 11
                        lineHeightMode: Text.FixedHeight
                        lineHeight: 14.5
                        color: shell.theme.inkSoft
                    }
                }
            }
        }
    }
}
