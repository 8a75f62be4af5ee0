// How the lists show names and lines: readably and whole.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <QStringList>
#include <Qt>

class QAbstractItemView;
class QLabel;
class QListWidget;

namespace qm::ui {

// The item data role of a folder list entry's level (0 the root, 1 a folder in it, ...): the entry's icon
// and text are indented by it.
constexpr int kLevelRole = Qt::UserRole + 7;

// Every entry of the list shows readableText of its text (names whose bytes are not UTF-8 read as Shift-JIS
// or %XX; the item's own text stays the name as the disk spells it) and the whole of it by tooltip.
// elide says where a text too wide for the list is shortened: Qt::ElideMiddle keeps the end of a name (its
// distinguishing part) in sight; Qt::ElideNone cuts nothing: the list grows sideways to its widest entry
// and scrolls.
void showReadably(QListWidget* list, Qt::TextElideMode elide);

// A label grows to the right to show its caption, up to availableWidth; a caption that still does not fit
// is drawn narrower (the font condensed, then smaller), so that the whole caption is on screen. The
// label's caption and font stay as they are set; only the drawing changes, at every paint. A label that
// wraps its words and is two lines high shows a caption with " (" in two lines, broken before the "(".
void fitCaption(QLabel* label, int availableWidth);
// The same for a caption that is a path (as Path_Short gives it): one that does not fit even drawn a little
// narrower (condensed to 80 %, a point smaller) is drawn with more of its middle folders as "...\\"
// (pathToFit), keeping its last name whole.
void fitPathCaption(QLabel* label, int availableWidth);
// The font a label's caption is drawn in (its own font unless fitCaption draws it narrower).
QFont captionFont(const QLabel* label);
// The lines of a label's caption as drawn (one, unless fitCaption breaks it in two; a path as it is shown).
QStringList captionLines(const QLabel* label);

// A path (as Path_Short gives it) made to fit room pixels in fm: the same text when it fits, otherwise more
// of its middle folders become "...\", from the root's side, until it fits; the last name always stays
// whole ("...\" and the last name when nothing else fits).
QString pathToFit(const QString& path, const QFontMetrics& fm, int room);

// Locks a view the way a disabled one is locked (no click, key, focus or selection reaches it) while it
// stays readable: drawn in its normal colours, and scrolled by the wheel and its scroll bars.
void lockReadable(QAbstractItemView* view, bool locked);

} // namespace qm::ui
