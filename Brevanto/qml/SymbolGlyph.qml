// A named system symbol drawn with a font glyph; `symbol` keeps the name the model chose.
import QtQuick

Text {
    property string symbol: ""
    readonly property var glyphs: ({
        "lock": "\u25D8", "lock.fill": "\u25D8", "internaldrive": "\u25A4",
        "arrow.left.arrow.right": "\u21C4", "at": "@", "globe": "\u25CE",
        "laptopcomputer": "\u25AD", "desktopcomputer": "\u25A3", "key": "\u2609",
        "rectangle.portrait.and.arrow.right": "\u21E5", "checkmark.circle.fill": "\u2714",
        "trash": "\u2716", "person": "\u25CF", "magnifyingglass": "\u2315",
        "sparkle": "\u2726", "photo": "\u25A8", "doc.text": "\u2261", "power": "\u21BB",
        "bell": "\u2709", "arrow.up": "\u2191", "checkmark": "\u2713",
        "exclamationmark.triangle.fill": "\u26A0", "chevron.left": "\u2039",
        "envelope": "\u2709", "key.fill": "\u2609", "clock": "\u25F7",
        "hand.raised.fill": "\u270B", "exclamationmark": "!"
    })
    text: glyphs[symbol] !== undefined ? glyphs[symbol] : "\u25CF"
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
