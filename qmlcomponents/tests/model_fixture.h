#pragma once

// Small QStandardItemModel fixtures for the kit's model tests.

#include <QAbstractItemModel>
#include <QStandardItemModel>

#include <memory>
#include <string>
#include <vector>

namespace hlcomponents::testing {

enum PersonRole { NameRole = Qt::UserRole + 1, CityRole, SectionRole };

struct Person {
    const char *name;
    const char *city;
    const char *section;
};

// One row: the name is also the display text.
inline QList<QStandardItem *> personRow(const Person &p) {
    auto *item = new QStandardItem(QString::fromUtf8(p.name));
    item->setData(QString::fromUtf8(p.name), NameRole);
    item->setData(QString::fromUtf8(p.city), CityRole);
    item->setData(QString::fromUtf8(p.section), SectionRole);
    return {item};
}

inline std::unique_ptr<QStandardItemModel> makePeople(const std::vector<Person> &people) {
    auto model = std::make_unique<QStandardItemModel>();
    model->setItemRoleNames(
        {{Qt::DisplayRole, "display"}, {NameRole, "name"}, {CityRole, "city"}, {SectionRole, "section"}});
    for (const Person &p : people)
        model->appendRow(personRow(p));
    return model;
}

// The display texts of a model's rows under `parent`, in order.
inline std::vector<std::string> namesOf(const QAbstractItemModel &model, const QModelIndex &parent = {}) {
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names.push_back(model.index(row, 0, parent).data().toString().toStdString());
    return names;
}

}  // namespace hlcomponents::testing
