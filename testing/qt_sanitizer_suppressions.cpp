// Linked into every Qt test program, and into the GUI programs that the
// tests start in a sanitizer build (cmake/vrt_qt.cmake).
//
// LeakSanitizer (ASan builds): Qt's offscreen platform keeps its screen,
// cursor and their connections past the application's end, and Qt Quick
// keeps the textures it made itself (their images and pixmaps, allocated in
// its own frames and in QImageData/createPlatformPixmap). At exit, libdbus
// still holds the read buffer it grew in _dbus_read for the bus connection
// that Qt's D-Bus thread reads (allocated on that thread, in libdbus's own
// frames below QtDBus's). Qt's and libdbus's frames carry no frame
// pointers, so the allocation stacks stop in them; the suppressions name
// those frames, never ours.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
           "leak:QObject::QObject\n"
           "leak:QObjectPrivate::addConnection\n"
           "leak:QImageData::create\n"
           "leak:QPlatformIntegration::createPlatformPixmap\n"
           "leak:libQt5Quick.so\n"
           "leak:libdbus-1.so\n";
}

// ThreadSanitizer: Debian's Qt is not built with it, so it cannot see Qt's
// own synchronisation (atomic reference counts, its event queue's and
// QQmlThread's locks) and reports every hand-over that passes through Qt as
// a race. Reports with a Qt (or GLib, or Mesa software renderer) frame in
// either stack are dropped; races between our own frames are still reported.
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions() {
    return "race:libQt5Core.so\n"
           "race:libQt5Gui.so\n"
           "race:libQt5Qml.so\n"
           "race:libQt5Quick.so\n"
           "race:libQt5DBus.so\n"
           "race:libQt5XcbQpa.so\n"
           "race:libglib-2.0.so\n"
           "race:swrast_dri.so\n";
}
