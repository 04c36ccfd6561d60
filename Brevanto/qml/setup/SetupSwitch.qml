// The on/off switch of a set-up choice. It shows the setting only once armed: a choice that is
// on shows off while its row rises in, then springs on, each row 0.15 s after the one above.
// A disabled switch shows off whatever the setting holds.
import QtQuick
import ".."

Item {
    id: sw
    property bool on: false
    property int order: 0
    property bool armed: shell.still
    readonly property bool showsOn: armed && on && enabled
    // A flip by the user moves briskly; the arming springs past and settles.
    property bool flipped: false
    signal toggled(bool value)
    function click() {
        if (!enabled) return
        const value = !showsOn
        flipped = true
        armed = true
        toggled(value)
    }
    implicitWidth: 36
    implicitHeight: 22
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: showsOn

    Timer {
        objectName: "arming"
        interval: 550 + 150 * sw.order
        running: !sw.armed
        onTriggered: sw.armed = true
    }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: sw.showsOn ? shell.theme.accent : shell.theme.fieldEdge
        Behavior on color { enabled: !shell.still; ColorAnimation { duration: 260 } }
    }
    Rectangle {
        objectName: "knob"
        width: 18; height: 18; radius: 9
        y: 2
        x: sw.showsOn ? parent.width - width - 2 : 2
        color: "white"
        Behavior on x {
            enabled: !shell.still
            NumberAnimation {
                duration: sw.flipped ? 260 : 500
                easing.type: sw.flipped ? Easing.OutCubic : Easing.OutBack
            }
        }
    }
    MouseArea { anchors.fill: parent; onClicked: sw.click() }
    KeyFocus { radius: sw.height / 2 }
}
