#!/usr/bin/env python3
"""A clipboard owner that misbehaves on purpose: it offers a text and then sends it in pieces (INCR) that never
end, or one byte at a time, slowly. Prints "ready" once it owns the CLIPBOARD selection.

    x_clipboard_owner.py endless   pieces of 60 KB, as fast as they are asked for, never the last one
    x_clipboard_owner.py dribble   one byte each 0.9 s, never the last one
"""

import sys
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event


def main():
    mode = sys.argv[1]
    d = display.Display()
    window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    clipboard, targets, utf8, incr = (d.intern_atom(name) for name in ("CLIPBOARD", "TARGETS", "UTF8_STRING", "INCR"))
    window.set_selection_owner(clipboard, X.CurrentTime)
    d.flush()
    if d.get_selection_owner(clipboard) != window:
        sys.exit("could not take the clipboard")
    print("ready", flush=True)
    transfers = {}  # requestor window id -> (requestor, property)
    piece = b"a" * (60 * 1024) if mode == "endless" else b"a"  # within one X request
    while True:
        e = d.next_event()
        if e.type == X.SelectionRequest:
            requestor, prop = e.requestor, e.property
            if e.target == targets:
                requestor.change_property(prop, Xatom.ATOM, 32, [targets, utf8])
            elif e.target == utf8:
                requestor.change_attributes(event_mask=X.PropertyChangeMask)
                requestor.change_property(prop, incr, 32, [1 << 20])  # a lower bound, as owners give it
                transfers[requestor.id] = (requestor, prop)
            else:
                prop = X.NONE
            requestor.send_event(event.SelectionNotify(time=e.time, requestor=requestor, selection=e.selection,
                                                       target=e.target, property=prop))
            d.flush()
        elif e.type == X.PropertyNotify and e.state == X.PropertyDelete and e.window.id in transfers:
            requestor, prop = transfers[e.window.id]
            if mode == "dribble":
                time.sleep(0.9)
            try:
                requestor.change_property(prop, utf8, 8, piece)
                d.sync()
            except Exception:  # the requestor went away: that transfer is over
                transfers.pop(e.window.id, None)
        elif e.type == X.SelectionClear:
            return


if __name__ == "__main__":
    main()
