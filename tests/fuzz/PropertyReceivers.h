#pragma once
// What the property-stream fuzz target applies a stream to, picked by the input's first byte:
// 0 a window, 1..count one of these control classes, count + 1 the bare decoder. Its seed writer uses
// the same numbering.
#include "Controls.h"
#include "HTMLViewer.h"
#include "HTTPSocket.h"
#include "ProgressBar.h"
#include "PushButton.h"

#include <functional>
#include <iterator>

namespace fuzz {
struct ControlClass {
    const char* name;
    std::function<Control*()> make;
};
inline const ControlClass kControlClasses[] = {
    {"TextArea", [] { return new TextArea; }},     {"Canvas", [] { return new Canvas; }},
    {"Slider", [] { return new Slider; }},         {"CheckBox", [] { return new CheckBox; }},
    {"DisclosureTriangle", [] { return new DisclosureTriangle; }},
    {"StaticText", [] { return new StaticText; }}, {"PushButton", [] { return new PushButton; }},
    {"ProgressBar", [] { return new ProgressBar; }}, {"HTMLViewer", [] { return new HTMLViewer; }},
    {"Thread", [] { return new Thread; }},         {"HTTPSocket", [] { return new HTTPSocket; }},
};
constexpr unsigned char kWindowPick = 0;
constexpr unsigned char kControlCount = std::size(kControlClasses);
constexpr unsigned char kBarePick = kControlCount + 1;
} // namespace fuzz
