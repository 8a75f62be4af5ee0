// "Shown at once" for a window that does not process events while it works.
//
// Outside a run a widget that must show a change at once is repainted at once. During a run the window
// paints at a steady pace instead: at most one paint per interval, the changes in between collected for it,
// so that showing progress never costs more than a small share of the run. Work that only feeds what a
// widget shows (re-reading a list, following a selection) waits for that paint too. The run forces a paint
// before a step that may take long, so what the user sees then is never stale.
#pragma once

#include <functional>

class QWidget;

namespace qm::ui {

class PaintPace {
public:
    // Repaints w now, or with the next paint when a run is pacing and the last paint is recent.
    static void showNow(QWidget* w);
    // Runs update now, or just before the next paint of w while pacing (the latest one per widget wins).
    static void whenShown(QWidget* w, std::function<void()> update);

    // Starts and ends pacing (a run); interval in milliseconds. Ending paints what is still waiting.
    static void begin(int intervalMs);
    static void end();
    // Paints everything that is waiting, now.
    static void flush();
    // Around a modal box or dialog during a run: everything waiting is painted first, and the windows
    // paint freely while the box is up (so they show their state under it); resume() paces again.
    static void pause();
    static void resume();
    static bool active();
    // Paints w now even between two paced paints, showing what it shows now (the changes waiting for it
    // still wait): for what the user does to a widget during a run, such as scrolling it.
    static void paintNow(QWidget* w);
};

} // namespace qm::ui
