#pragma once
#include <QtGlobal>
#include <chrono>

// Bounds on one clipboard transfer, whichever desktop it comes from (X11 selection or Wayland offer).
// An owner that has not answered within kClipboardAnswerTime (or, for a text sent in pieces, has not sent
// the next piece in that time), one whose transfer takes longer than kClipboardTotalTime in all, or one that
// sends more than kClipboardMaxBytes, counts as not answering: the clipboard is unchanged for that read.
namespace ClipboardLimits {
constexpr auto kAnswerTime = std::chrono::milliseconds(1000);
constexpr auto kTotalTime = std::chrono::milliseconds(10000);
constexpr qsizetype kMaxBytes = qsizetype(64) * 1024 * 1024;
} // namespace ClipboardLimits
