// The focus ring of a text field: placed inside the field's input, it rings the field's box (the
// nearest rounded box around the input, within three levels) in the app's accent while the input
// has the keyboard; an input with no box of its own is ringed itself.
import QtQuick

Rectangle {
    id: ring
    property Item input: null
    property Item box: null
    readonly property real corners: box && box.radius !== undefined ? box.radius : 6

    color: "transparent"
    border.width: 2
    border.color: shell.theme.accent
    opacity: 0.85
    radius: corners + 3
    z: 100
    visible: input !== null && input.activeFocus
    x: -3
    y: -3
    width: (parent ? parent.width : 0) + 6
    height: (parent ? parent.height : 0) + 6

    Component.onCompleted: {
        input = parent
        let around = input.parent
        for (let level = 0; level < 3 && around; ++level, around = around.parent) {
            // A field's box is a rounded rectangle about as tall as a row, not a card.
            if (around.border !== undefined && around.radius !== undefined && around.height <= 80) {
                box = around
                break
            }
        }
        if (box)
            parent = box
    }
}
