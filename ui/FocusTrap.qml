import QtQuick

// Keeps Tab and Shift+Tab inside `area` (a sheet's content): from its last control the focus
// goes round to its first, never to what the sheet covers. Declare it inside the area.
QtObject {
    required property Item area

    // Moves the focus from the area's focused control to the next one inside it; false when
    // there is none to move to.
    function move(forward: bool): bool {
        const current = area.Window.activeFocusItem
        if (!current)
            return false
        let next = current
        for (let i = 0; i < 200; ++i) {
            next = next.nextItemInFocusChain(forward)
            if (!next || next === current)
                return false
            if (inside(next)) {
                next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                return true
            }
        }
        return false
    }
    // Focuses the area's first control, as a sheet opens.
    function focusFirst() {
        let next = area
        for (let i = 0; i < 200; ++i) {
            next = next.nextItemInFocusChain(true)
            if (!next || next === area)
                return
            if (inside(next)) {
                next.forceActiveFocus(Qt.TabFocusReason)
                return
            }
        }
    }
    function inside(item: Item): bool {
        for (let at = item; at; at = at.parent) {
            if (at === area)
                return true
        }
        return false
    }
}
