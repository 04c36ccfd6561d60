// One box of a six-digit code: the digit, or a blinking caret in the box where the next digit
// goes; green once the code was taken, red when it was wrong. Under reduced motion the caret
// stays lit and digits appear without scaling.
import QtQuick

Item {
    id: box
    property string digit: ""
    property bool current: false
    property bool good: false
    property bool bad: false
    readonly property bool caretShown: digit.length === 0 && current
    property real caretOpacity: 1
    readonly property real digitScale: digitText.scale

    implicitWidth: 40
    implicitHeight: 48
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        anchors.margins: -3.5
        radius: 13.5
        color: shell.theme.focusGlow
        opacity: box.current && !box.bad ? 1 : 0
        Behavior on opacity {
            enabled: !shell.still
            NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: box.good ? shell.theme.codeBoxFillGood
                        : (box.current && !box.bad ? shell.theme.codeBoxFillCurrent : shell.theme.codeBoxFill)
        border.width: box.bad ? 1.5 : 0.5
        border.color: box.bad ? shell.theme.alertRed
                              : (box.good ? shell.theme.codeBoxEdgeGood
                                          : (box.current ? shell.theme.accent : shell.theme.codeBoxEdge))
    }
    Text {
        id: digitText
        objectName: "digit"
        anchors.centerIn: parent
        visible: box.digit.length > 0
        text: box.digit
        font.pixelSize: 23
        font.weight: Font.DemiBold
        color: box.bad ? shell.theme.alertRed : shell.theme.ink
    }
    NumberAnimation {
        id: pop
        target: digitText
        property: "scale"
        from: 0.86
        to: 1
        duration: 220
        easing.type: Easing.OutBack
    }
    onDigitChanged: {
        if (digit.length > 0 && !shell.still)
            pop.restart()
    }
    Rectangle {
        objectName: "caret"
        anchors.centerIn: parent
        visible: box.caretShown
        width: 2
        height: 22
        radius: 1
        color: shell.theme.accent
        opacity: box.caretOpacity
    }
    // The caret blinks at 1 Hz on the wall clock's half seconds, so every box blinks together.
    Timer {
        interval: 500
        repeat: true
        running: box.caretShown && !shell.still && box.Window.active
        triggeredOnStart: true
        onTriggered: box.caretOpacity = Math.floor(2 * (Date.now() / 1000 - 978307200)) % 2 === 0 ? 1 : 0
        onRunningChanged: if (!running) box.caretOpacity = 1
    }
}
