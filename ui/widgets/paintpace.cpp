#include "paintpace.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace qm::ui {

namespace {

struct Waiting {
    QPointer<QWidget> widget;
    std::function<void()> update; // may be empty: only a repaint waits
};

bool pacing = false;
bool paused = false; // pacing resumes after a modal box
int interval = 0;
QElapsedTimer lastPaint;
std::vector<Waiting> waiting;
// Widgets whose painting the pace holds back: their updates are off between two paints, so that neither
// the run's own yield nor anything else paints them in between.
std::vector<QPointer<QWidget>> heldBack;

Waiting& entryFor(QWidget* w) {
    if (std::find(heldBack.begin(), heldBack.end(), w) == heldBack.end()) {
        heldBack.push_back(w);
        w->setUpdatesEnabled(false);
    }
    for (auto& e : waiting)
        if (e.widget == w) return e;
    waiting.push_back({w, {}});
    return waiting.back();
}

bool due() {
    return !lastPaint.isValid() || lastPaint.elapsed() >= interval;
}

} // namespace

void PaintPace::showNow(QWidget* w) {
    if (!pacing) {
        w->repaint();
        return;
    }
    entryFor(w);
    if (due()) flush();
}

void PaintPace::whenShown(QWidget* w, std::function<void()> update) {
    if (!pacing) {
        update();
        return;
    }
    entryFor(w).update = std::move(update);
}

void PaintPace::begin(int intervalMs) {
    pacing = true;
    interval = intervalMs;
    lastPaint.invalidate();
}

void PaintPace::end() {
    paused = false;
    flush();
    for (auto& w : heldBack)
        if (w) w->setUpdatesEnabled(true);
    heldBack.clear();
    pacing = false;
}

void PaintPace::flush() {
    // Updates first (they may change what the widgets show), then one repaint of each widget.
    auto now = std::move(waiting);
    waiting.clear();
    for (auto& e : now)
        if (e.widget && e.update) e.update();
    for (auto& e : now) {
        if (!e.widget) continue;
        e.widget->setUpdatesEnabled(true);
        e.widget->repaint();
        if (pacing) e.widget->setUpdatesEnabled(false);
    }
    lastPaint.start();
}

void PaintPace::pause() {
    if (!pacing) return;
    flush();
    for (auto& w : heldBack)
        if (w) w->setUpdatesEnabled(true);
    heldBack.clear();
    pacing = false;
    paused = true;
}

void PaintPace::resume() {
    if (!paused) return;
    paused = false;
    pacing = true;
    lastPaint.start();
}

void PaintPace::paintNow(QWidget* w) {
    const bool held = pacing && std::find(heldBack.begin(), heldBack.end(), w) != heldBack.end();
    if (held) w->setUpdatesEnabled(true);
    w->repaint();
    if (held) w->setUpdatesEnabled(false);
}

bool PaintPace::active() {
    return pacing;
}

} // namespace qm::ui
