// Every image that the GUI library, the programs and the component kit name
// exists in a resource and loads: the names are read from the sources
// themselves (string literals "qrc:/..." and ":/..."), and the names that the
// client window builds from a state are expanded from the states' table
// below. A literal that begins an image name and is not in that table fails,
// so a new built name cannot slip past unchecked.
#include "PopUp.h"
#include "kit_resources.h"

#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTextStream>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace {

const QStringList kImageSuffixes = {QStringLiteral(".svg"), QStringLiteral(".png"), QStringLiteral(".ico"),
                                    QStringLiteral(".jpg"), QStringLiteral(".gif")};

bool isImageName(const QString &name)
{
    for (const QString &suffix : kImageSuffixes)
        if (name.endsWith(suffix))
            return true;
    return false;
}

// A name that starts an image path but is completed at run time.
bool isImagePrefix(const QString &name)
{
    return !isImageName(name)
        && (name.contains(QStringLiteral(":/images/")) || name.contains(QStringLiteral(":/icons/")));
}

// The names built at run time, by the literal that starts them: the client
// window's tray icon by link quality ("high", "medium", "low": the controller's
// statusConnect) with and without the warning mark, and the four frames of
// the connecting animation.
std::map<QString, QStringList> builtNames()
{
    QStringList quality;
    for (const char *q : {"high", "medium", "low"})
        for (const char *warn : {"", "_warn"})
            quality << QStringLiteral(":/images/vqr_con_%1%2_16.ico").arg(QLatin1String(q), QLatin1String(warn));
    QStringList steps;
    for (int step = 1; step <= 4; ++step)
        steps << QStringLiteral(":/images/step%1.ico").arg(step);
    return {{QStringLiteral(":/images/vqr_con_"), quality}, {QStringLiteral(":/images/step"), steps}};
}

struct Named {
    std::set<QString> images;  // full names
    std::map<QString, QString> prefixes;  // prefix -> where it was seen
    std::map<QString, QString> where;
};

// The string literals of the sources under the three folders (tests, fuzz
// targets and tools left out: they name images that need not exist).
Named walkSources()
{
    Named named;
    const QRegularExpression literal(QStringLiteral("\"((?:qrc)?:/[^\"\\s]+)\""));
    for (const char *folder : {"gui", "programs", "qmlcomponents"}) {
        QDirIterator it(QStringLiteral(VRT_SOURCE_DIR "/") + QLatin1String(folder),
                        {QStringLiteral("*.qml"), QStringLiteral("*.js"), QStringLiteral("*.cpp"),
                         QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QStringLiteral("/tests/")) || path.contains(QStringLiteral("/fuzz/"))
                || path.contains(QStringLiteral("/tools/")))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QTextStream in(&file);
            int lineNo = 0;
            while (!in.atEnd()) {
                const QString line = in.readLine();
                ++lineNo;
                const QString trimmed = line.trimmed();
                if (trimmed.startsWith(QStringLiteral("//")) || trimmed.startsWith(QLatin1Char('*')))
                    continue;
                auto matches = literal.globalMatch(line);
                while (matches.hasNext()) {
                    QString name = matches.next().captured(1);
                    const QString at = path.mid(int(sizeof(VRT_SOURCE_DIR))) + QLatin1Char(':')
                        + QString::number(lineNo);
                    if (name.startsWith(QStringLiteral("qrc:")))
                        name = name.mid(3);
                    if (isImageName(name)) {
                        named.images.insert(name);
                        named.where.emplace(name, at);
                    } else if (isImagePrefix(name)) {
                        named.prefixes.emplace(name, at);
                    }
                }
            }
        }
    }
    return named;
}

QString whereOf(const Named &named, const QString &name)
{
    const auto it = named.where.find(name);
    return it == named.where.end() ? QStringLiteral("built from a state") : it->second;
}

// Pixels that read as dark on a white ground: what is left of an icon for
// an eye that tells no colours apart.
std::vector<bool> darkPixels(const QString &name, int size)
{
    QImageReader reader(name);
    reader.setScaledSize(QSize(size, size));
    QImage drawn(size, size, QImage::Format_ARGB32);
    drawn.fill(Qt::white);
    const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const QRgb p = image.pixel(x, y);
            const int a = qAlpha(p);
            const int grey = (qGray(p) * a + 255 * (255 - a)) / 255;
            drawn.setPixel(x, y, qRgb(grey, grey, grey));
        }
    std::vector<bool> dark;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            dark.push_back(qRed(drawn.pixel(x, y)) < 128);
    return dark;
}

int differing(const std::vector<bool> &a, const std::vector<bool> &b)
{
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

} // namespace

TEST(NamedImages, EveryNamedImageExistsAndLoads)
{
    QQmlEngine engine;
    kit_resources::load(engine);
    const Named named = walkSources();
    // The walk itself reads the sources: names from each of its kinds are found.
    for (const char *known : {":/images/vqr.ico", ":/images/action-error-circle.svg", ":/images/logs-error.svg",
                              ":/images/vqr_discon_16.ico", ":/components2/icons/moon.svg"})
        EXPECT_TRUE(named.images.count(QString::fromLatin1(known))) << known << " was not found in the sources";

    const auto built = builtNames();
    std::set<QString> all = named.images;
    for (const auto &[prefix, at] : named.prefixes) {
        const auto it = built.find(prefix);
        if (it == built.end()) {
            ADD_FAILURE() << at.toStdString() << ": the image name \"" << prefix.toStdString()
                          << "...\" is completed at run time; add its states to builtNames()";
            continue;
        }
        for (const QString &name : it->second)
            all.insert(name);
    }

    for (const QString &name : all) {
        SCOPED_TRACE(whereOf(named, name).toStdString() + ": " + name.toStdString());
        ASSERT_TRUE(QFile::exists(name)) << "no such resource";
        QImageReader reader(name);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_GT(image.width(), 0);
        const QIcon icon(name);
        EXPECT_FALSE(icon.pixmap(QSize(32, 32)).isNull());
    }
}

// The tray's states differ in shape, not in colour alone: each pair of them
// differs in the dark and light pixels of a grey rendering.
TEST(NamedImages, TrayStatesDifferWithoutColour)
{
    QStringList states = {QStringLiteral(":/images/vqr_discon_16.ico"), QStringLiteral(":/images/vqr_con_16.ico")};
    for (const auto &[prefix, names] : builtNames())
        states << names;
    for (const QString &name : QStringList(states))
        if (name.startsWith(QStringLiteral(":/images/vqr_")) && !name.contains(QStringLiteral("_warn")))
            states << QString(name).replace(QStringLiteral("_16.ico"), QStringLiteral("_warn_16.ico"));
    states.removeDuplicates();

    const int size = 32;
    std::vector<std::vector<bool>> shapes;
    for (const QString &name : states)
        shapes.push_back(darkPixels(name, size));
    for (int i = 0; i < states.size(); ++i)
        for (int j = i + 1; j < states.size(); ++j)
            EXPECT_GE(differing(shapes[size_t(i)], shapes[size_t(j)]), size * size / 50)
                << states[i].toStdString() << " and " << states[j].toStdString() << " look alike in grey";
}

// The pop-up paints its notice icon in one grey: the kinds stay apart by
// their shapes.
TEST(NamedImages, NoticeKindsDifferInOneColour)
{
    std::vector<std::vector<bool>> masks;
    for (int type = 0; type <= 3; ++type) {
        QPixmap pixmap(PopUp::iconPath(type));
        ASSERT_FALSE(pixmap.isNull()) << PopUp::iconPath(type).toStdString();
        PopUp::repaintIcon(pixmap);
        const QImage image = pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        std::vector<bool> mask;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                mask.push_back(qAlpha(image.pixel(x, y)) > 128);
        masks.push_back(mask);
    }
    for (size_t i = 0; i < masks.size(); ++i)
        for (size_t j = i + 1; j < masks.size(); ++j)
            EXPECT_GE(differing(masks[i], masks[j]), 32 * 32 / 50) << "notice kinds " << i << " and " << j;
}
