// Linked into every Qt test program (cmake/vrt_qt.cmake). Sanitizer builds:
// Qt's offscreen platform keeps its screen, cursor and their connections past
// the application's end. Qt's own frames carry no frame pointers, so the
// allocation stacks stop in Qt; the suppressions name those frames.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
           "leak:QObject::QObject\n"
           "leak:QObjectPrivate::addConnection\n";
}
