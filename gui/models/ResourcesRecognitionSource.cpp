#include "models/ResourcesRecognitionSource.h"

#include <QPointer>

namespace {
// Guarded: a controller destroyed before the models leaves them no source
// rather than a dangling one.
QPointer<ResourcesRecognitionSource> &registered()
{
    static QPointer<ResourcesRecognitionSource> source;
    return source;
}
} // namespace

ResourcesRecognitionSource *ResourcesRecognitionSource::instance()
{
    return registered().data();
}

void ResourcesRecognitionSource::setInstance(ResourcesRecognitionSource *source)
{
    registered() = source;
}
