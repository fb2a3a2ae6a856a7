/*
 * Drives a Qt Quick interface from inside its own process: finds objects by name or shown text,
 * clicks and fills them, answers file dialogs and saves pictures of windows. The click helpers
 * find an object and hand it to click(), which refuses whatever a user could not press at that
 * moment. Waiting is done by spinUntil(), which keeps the event loop turning, so these calls
 * belong on the GUI thread. Most failures return false or null, and many also print the reason
 * through say().
 */
#include "window_driver.h"

#include <QCoreApplication>
#include <QDir>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

namespace vrt::test::window {

namespace {

// Children of an object: its QObject children and, for an item, its child
// items (delegates and reparented popups are not always QObject children).
QList<QObject *> childrenOf(QObject *object)
{
    QList<QObject *> all = object->children();
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        for (QQuickItem *c : item->childItems())
            if (!all.contains(c))
                all << c;
    }
    // The items of a window hang below its content item, so without this a search that starts at a
    // window could miss them.
    if (auto *quick = qobject_cast<QQuickWindow *>(object)) {
        if (!all.contains(quick->contentItem()))
            all << quick->contentItem();
    }
    return all;
}

// Goes depth first and never tests the root itself. An object can be reached both as a QObject
// child and as a child item of another parent; the shared set makes each count once and keeps the
// recursion finite.
QObject *search(QObject *root, const QString &name, QSet<QObject *> &seen)
{
    for (QObject *c : childrenOf(root)) {
        if (seen.contains(c))
            continue;
        seen.insert(c);
        // The name is compared before windows are skipped, so a nested window can be found by
        // name, while its contents are found only by a search that starts at it.
        if (c->objectName() == name)
            return c;
        // A window declared inside another is a window of its own: its
        // items are not the outer window's.
        if (qobject_cast<QWindow *>(c))
            continue;
        if (QObject *found = search(c, name, seen))
            return found;
    }
    return nullptr;
}

// An item counts as inside itself, and a null item is inside nothing; click() relies on both.
bool inside(const QQuickItem *item, const QQuickItem *ancestor)
{
    for (; item; item = item->parentItem())
        if (item == ancestor)
            return true;
    return false;
}

// The topmost item under the scene point that takes a left click, the way
// the window delivers a press: the last-painted child first.
QQuickItem *pressTarget(QQuickItem *item, const QPointF &scenePoint)
{
    if (!item->isVisible())
        return nullptr;
    const QPointF local = item->mapFromScene(scenePoint);
    // Only a clipping item cuts off its children. Without clip they may reach beyond its edges, so
    // the search goes on below it even when the point is outside the item.
    if (item->clip() && !item->contains(local))
        return nullptr;
    QList<QQuickItem *> children = item->childItems();
    // The stable sort keeps siblings of equal z in their order. Children A, B, C with z 0, 1, 0
    // sort to A, C, B and are tried from the back: B, C, A.
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (QQuickItem *hit = pressTarget(*it, scenePoint))
            return hit;
    if ((item->acceptedMouseButtons() & Qt::LeftButton) && item->contains(local))
        return item;
    return nullptr;
}

} // namespace

void say(const std::string &text)
{
    std::printf("  window: %s\n", text.c_str());
    // Flushed at once so that the line is not lost in the buffer if the test crashes next.
    std::fflush(stdout);
}

bool spinUntil(const std::function<bool()> &done, int seconds)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with 0
    // seconds. It is called again on every turn and must bear repetition. The 1000LL makes the
    // product 64 bits wide.
    while (!done()) {
        if (clock.elapsed() > seconds * 1000LL)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

QObject *child(QObject *root, const QString &name)
{
    if (!root)
        return nullptr;
    QSet<QObject *> seen;
    return search(root, name, seen);
}

QObject *objectProperty(QObject *object, const char *name)
{
    return object ? object->property(name).value<QObject *>() : nullptr;
}

bool visible(QObject *object)
{
    // An item can call itself visible while its window is not shown, so both are asked. Other
    // objects, such as windows, are judged by their "visible" property, and a missing property
    // counts as not visible.
    if (auto *item = qobject_cast<QQuickItem *>(object))
        return item->isVisible() && item->window() && item->window()->isVisible();
    return object && object->property("visible").toBool();
}

QStringList shownTexts(QQuickItem *item)
{
    QStringList texts;
    if (!item)
        return texts;
    for (QQuickItem *child : item->childItems()) {
        if (!child->isVisible())
            continue;
        // A prefix is compared because a type declared in QML gets a suffix on its class name. It
        // also matches classes such as QQuickTextInput, so the contents of input fields are listed
        // too.
        if (QString::fromLatin1(child->metaObject()->className()).startsWith(QLatin1String("QQuickText")))
            texts << child->property("text").toString();
        texts << shownTexts(child);
    }
    return texts;
}

// Returns the first exact match in depth-first order, below the item but never the item itself. A
// hidden child rules out everything under it.
QQuickItem *shownText(QQuickItem *item, const QString &text)
{
    if (!item)
        return nullptr;
    for (QQuickItem *child : item->childItems()) {
        if (!child->isVisible())
            continue;
        if (QString::fromLatin1(child->metaObject()->className()).startsWith(QLatin1String("QQuickText")) &&
            child->property("text").toString() == text)
            return child;
        if (QQuickItem *found = shownText(child, text))
            return found;
    }
    return nullptr;
}

// Unlike the text searches this counts the starting item as well. A hidden one gives 0 together
// with its whole subtree.
int shownNamed(QQuickItem *item, const QString &name)
{
    if (!item || !item->isVisible())
        return 0;
    int count = item->objectName() == name ? 1 : 0;
    for (QQuickItem *child : item->childItems())
        count += shownNamed(child, name);
    return count;
}

bool clickText(QQuickItem *root, const QString &text, int seconds)
{
    QQuickItem *item = nullptr;
    // The pointer comes from the last poll and is used straight away, before further events could
    // destroy the item. click() then demands that the press lands on the text item or on something
    // inside it.
    if (!spinUntil([&] { return (item = shownText(root, text)) != nullptr; }, seconds)) {
        say("no \"" + text.toStdString() + "\" is shown");
        return false;
    }
    return click(item);
}

QQuickWindow *windowOf(QObject *object)
{
    if (auto *quick = qobject_cast<QQuickWindow *>(object))
        return quick;
    if (auto *item = qobject_cast<QQuickItem *>(object))
        return item->window();
    return nullptr;
}

bool click(QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    const std::string name = object ? object->objectName().toStdString() : std::string("(none)");
    if (!item) {
        say("cannot click " + name + ": not an item");
        return false;
    }
    QQuickWindow *window = item->window();
    if (!window || !window->isVisible()) {
        say("cannot click " + name + ": its window is not shown");
        return false;
    }
    if (!item->isVisible()) {
        say("cannot click " + name + ": hidden");
        return false;
    }
    if (!item->isEnabled()) {
        say("cannot click " + name + ": disabled");
        return false;
    }
    // The centre is taken in scene coordinates, the ones the window gets its mouse events in: an
    // unscaled 100 by 40 item at (20, 10) is pressed at (70, 30).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QQuickItem *target = pressTarget(window->contentItem(), centre);
    // The target is looked up from the root of the window, so an overlay or popup above the item
    // is found instead of it and the click is refused. A null target fails here too.
    if (!inside(target, item)) {
        say("cannot click " + name + ": covered by " +
            (target ? target->metaObject()->className() + std::string(" ") + target->objectName().toStdString()
                    : std::string("nothing that takes a click")));
        return false;
    }
    // The press goes to the window and not to the item, so Qt's own delivery picks the receiver.
    // The events are processed afterwards so that queued consequences can run before the caller
    // looks at the result.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QCoreApplication::processEvents();
    return true;
}

bool clickChild(QObject *root, const QString &name)
{
    QObject *found = child(root, name);
    if (!found) {
        say("no " + name.toStdString() + " to click");
        return false;
    }
    return click(found);
}

bool type(QObject *field, const QString &text)
{
    if (!field || !visible(field) || !field->property("enabled").toBool())
        return false;
    if (auto *item = qobject_cast<QQuickItem *>(field))
        item->forceActiveFocus();
    // Replaces the whole text without key events. It is read back because the field may alter it:
    // with a maximumLength of 4, "12345" becomes "1234" and the call returns false.
    return field->setProperty("text", text) && field->property("text").toString() == text;
}

bool clickRow(QObject *listView, int row)
{
    if (!listView)
        return false;
    // ListView.Contain
    QMetaObject::invokeMethod(listView, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 4));
    // A ListView has delegates only for rows in or near its visible part, so the row is scrolled
    // into view and the events are processed before its item is asked for.
    QCoreApplication::processEvents();
    QQuickItem *delegate = nullptr;
    if (!QMetaObject::invokeMethod(listView, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, delegate), Q_ARG(int, row)) ||
        !delegate) {
        say("no row " + std::to_string(row) + " in " + listView->objectName().toStdString());
        return false;
    }
    return click(delegate);
}

bool clickTrayIcon(QObject *tray)
{
    auto *icon = tray ? tray->findChild<QSystemTrayIcon *>() : nullptr;
    if (!icon)
        return false;
    // The platform reports a click on the icon as this activation.
    emit icon->activated(QSystemTrayIcon::Trigger);
    return true;
}

void onNextFileDialog(const std::function<void(QFileDialog &)> &answer)
{
    // Has to be called before the step that opens the dialog, since a modal exec() does not return
    // to the caller but does keep timers running. The timer lives until a dialog shows up, and
    // each call answers one.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before the answer runs, because an answer that processes events would otherwise
        // be started again for the same dialog. deleteLater() leaves the timer and this lambda
        // alive until control is back in the event loop.
        poll->stop();
        poll->deleteLater();
        answer(*dialog);
    });
    poll->start(20);
}

void answerFileDialog(const QString &path)
{
    onNextFileDialog([path](QFileDialog &dialog) {
        // An empty path means cancel. Both outcomes are queued, so the dialog closes after this
        // callback has returned and not in the middle of it.
        if (path.isEmpty()) {
            say("file dialog cancelled");
            QMetaObject::invokeMethod(&dialog, "reject", Qt::QueuedConnection);
            return;
        }
        // Typed into the name field: a dialog still reading its first folder
        // may put its own choice over a selectFile() one.
        if (auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        else
            dialog.selectFile(path);
        say("file chosen: " + path.toStdString());
        QMetaObject::invokeMethod(&dialog, "accept", Qt::QueuedConnection);
    });
}

bool grab(QObject *window, const QString &folder, const QString &name, int seconds)
{
    const std::string file = name.toStdString() + ".png";
    QQuickWindow *quick = windowOf(window);
    if (!quick) {
        say("no window to grab for " + file);
        return false;
    }
    // The frame may be reported on the render thread, and after this call
    // has returned: the flag is shared and atomic.
    const auto drawn = std::make_shared<std::atomic<bool>>(false);
    const QMetaObject::Connection frames =
        QObject::connect(quick, &QQuickWindow::frameSwapped, [drawn] { *drawn = true; });
    // The flag starts false and a repaint is requested only once the signal is connected, so a
    // window that is already idle still produces a frame to wait for.
    quick->update();
    const bool ready = spinUntil([&] { return quick->isExposed() && *drawn; }, seconds);
    // Disconnected before the result is looked at, so neither way out leaves the handler on the
    // window.
    QObject::disconnect(frames);
    if (!ready) {
        say("no frame drawn for " + file);
        return false;
    }
    QDir().mkpath(folder);
    const QImage image = quick->grabWindow();
    // A folder that could not be made shows up here as a failed save, and a grab that gave no
    // picture as a null image; both return false.
    const bool saved = !image.isNull() && image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    say((saved ? "saved " : "could not save ") + file);
    return saved;
}

} // namespace vrt::test::window
