// Holds a stand-in (a QML object or a C++ fake that a window test gives the
// window in place of a real model, controller or tray) to the real type it
// stands for: every signal it declares must exist on the real type with the
// same argument types, every method (a QML function) must exist there with
// the same number of arguments, and every property must exist there with
// the same type (a QML "var" property takes any). Members the test itself
// uses to record or script the stand-in are named in `testOnly`. So the
// window's QML cannot call, on the stand-in, anything the real object lacks.
#pragma once

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <QSet>
#include <QStringList>

namespace guitest {

// What the stand-in has that the real type does not, one text per member;
// empty when they agree.
inline QStringList standInMismatches(const QMetaObject &standIn, const QMetaObject &real,
                                     const QStringList &testOnly = {})
{
    QStringList out;
    const QSet<QString> skip(testOnly.begin(), testOnly.end());
    const int ownMethods = QObject::staticMetaObject.methodCount();
    const int ownProperties = QObject::staticMetaObject.propertyCount();

    QSet<QString> standInProperties;
    for (int i = ownProperties; i < standIn.propertyCount(); ++i)
        standInProperties.insert(QString::fromLatin1(standIn.property(i).name()));

    for (int i = ownProperties; i < standIn.propertyCount(); ++i) {
        const QMetaProperty property = standIn.property(i);
        const QString name = QString::fromLatin1(property.name());
        if (skip.contains(name))
            continue;
        const int index = real.indexOfProperty(property.name());
        if (index < 0) {
            out << QStringLiteral("property %1: not on %2").arg(name, QString::fromLatin1(real.className()));
            continue;
        }
        const QMetaProperty other = real.property(index);
        if (property.userType() != QMetaType::QVariant && property.userType() != other.userType() &&
            !(property.isEnumType() || other.isEnumType()))
            out << QStringLiteral("property %1: %2 here, %3 on %4")
                       .arg(name, QString::fromLatin1(property.typeName()), QString::fromLatin1(other.typeName()),
                            QString::fromLatin1(real.className()));
    }

    for (int i = ownMethods; i < standIn.methodCount(); ++i) {
        const QMetaMethod method = standIn.method(i);
        const QString name = QString::fromLatin1(method.name());
        if (skip.contains(name))
            continue;
        if (method.methodType() == QMetaMethod::Signal) {
            // The change signals QML makes for its own properties stand for
            // the real type's notifications, whatever they are named.
            if (name.endsWith(QLatin1String("Changed")) && method.parameterCount() == 0 &&
                standInProperties.contains(name.chopped(7)))
                continue;
            // A QML "var" argument stands for any type.
            bool found = false;
            for (int j = QObject::staticMetaObject.methodCount(); j < real.methodCount() && !found; ++j) {
                const QMetaMethod other = real.method(j);
                if (other.methodType() != QMetaMethod::Signal || other.name() != method.name() ||
                    other.parameterCount() != method.parameterCount())
                    continue;
                found = true;
                for (int k = 0; k < method.parameterCount() && found; ++k)
                    found = method.parameterType(k) == QMetaType::QVariant ||
                            method.parameterType(k) == other.parameterType(k);
            }
            if (!found)
                out << QStringLiteral("signal %1: not on %2 with these arguments")
                           .arg(QString::fromLatin1(method.methodSignature()), QString::fromLatin1(real.className()));
            continue;
        }
        if (method.access() != QMetaMethod::Public)
            continue;
        bool found = false;
        for (int j = QObject::staticMetaObject.methodCount(); j < real.methodCount() && !found; ++j) {
            const QMetaMethod other = real.method(j);
            found = other.name() == method.name() && other.parameterCount() == method.parameterCount() &&
                    other.access() == QMetaMethod::Public;
        }
        if (!found)
            out << QStringLiteral("method %1 with %2 arguments: not callable on %3")
                       .arg(name)
                       .arg(method.parameterCount())
                       .arg(QString::fromLatin1(real.className()));
    }
    return out;
}

} // namespace guitest
