// The user's hands for the programs that drive a real client window from
// inside its own process (the window end-to-end drivers): finding the
// window's items by object name, waiting with the event loop running,
// clicking an item with the mouse where the user would, typing into a field,
// choosing a row of a list, answering a file dialog, and saving a grab of a
// window.
//
// A click is a real press and release at the item's centre, delivered to
// its window: it reaches the item only when the item is visible, enabled
// and not covered there by another item, as for a user.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class QFileDialog;
class QQuickItem;
class QQuickWindow;

namespace vrt::test::window {

// A progress line on standard output ("  window: <text>").
void say(const std::string &text);

// Waits with the event loop running; false when `done` never held within
// `seconds`.
bool spinUntil(const std::function<bool()> &done, int seconds);

// The descendant named `name` of `root` (nullptr when there is none). For a
// window the search covers its content items as well; windows declared
// inside `root` may be found but are not searched (their items are theirs).
QObject *child(QObject *root, const QString &name);
// A property holding an object (an alias of a QML item, say).
QObject *objectProperty(QObject *object, const char *name);
// The shown state of a window or an item.
bool visible(QObject *object);
// The texts of the visible text items drawn under `item` (its visual
// children, the delegates of its views included), in drawing order.
QStringList shownTexts(QQuickItem *item);

// The visible text item under `item` (its visual children, the delegates
// of its views included) that shows exactly `text`; nullptr when none does.
QQuickItem *shownText(QQuickItem *item, const QString &text);
// The count of the visible items named `name` under `item`.
int shownNamed(QQuickItem *item, const QString &name);
// Clicks the text `text` where the item under `root` shows it (a row of a
// table or a tree chosen by its text), once it is shown within `seconds`.
bool clickText(QQuickItem *root, const QString &text, int seconds = 20);

// Presses and releases the left button at the item's centre; false (with
// a line saying why) when the user could not click it there now.
bool click(QObject *item);
// The child named `name` of a window or item, clicked.
bool clickChild(QObject *root, const QString &name);
// Gives the field the text as the user's typing leaves it.
bool type(QObject *field, const QString &text);
// Clicks row `row` of a list view (its delegate brought into view first).
bool clickRow(QObject *listView, int row);

// Clicks the icon a tray object (one owning a QSystemTrayIcon) shows: the
// way to the window of a client that starts minimised to the tray. False
// when the object has no tray icon.
bool clickTrayIcon(QObject *tray);

// Calls `answer` with the next modal file dialog (a QFileDialog widget)
// from inside the dialog's own event loop, once it is the active modal one.
void onNextFileDialog(const std::function<void(QFileDialog &)> &answer);
// Answers the next modal file dialog as the user does: `path` typed into its
// name field and the dialog accepted, its own checks of the name included
// (a save over a file that exists brings its question, left unanswered); an
// empty path cancels the dialog.
void answerFileDialog(const QString &path);

// Saves a grab of the window (or of the window of an item) as
// <folder>/<name>.png once the window is on the screen and has drawn a frame
// since the call: a window not yet exposed, or changed by a click a moment
// ago, has no frame to read. False, with a line saying why, when no frame
// comes within `seconds` or the picture could not be saved.
bool grab(QObject *window, const QString &folder, const QString &name, int seconds = 60);
// The window of an object: itself, or the window an item is shown in.
QQuickWindow *windowOf(QObject *object);

} // namespace vrt::test::window
