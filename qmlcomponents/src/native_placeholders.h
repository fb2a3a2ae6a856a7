#pragma once

#include <QObject>

// Native types of the module whose models are still to come. Each is
// registered under its final name and version so that documents importing
// the module resolve every name now.

namespace hlcomponents {

class PaginationProxyModel : public QObject {
    Q_OBJECT
public:
    explicit PaginationProxyModel(QObject *parent = nullptr) : QObject(parent) {}
};

}  // namespace hlcomponents
