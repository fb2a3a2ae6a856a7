#pragma once

#include <QAbstractListModel>
#include <QList>

#include <functional>

namespace hlcomponents {

// The years of the calendar's year picker, one block of `intervalSize`
// consecutive years at a time. Blocks are aligned on the current year less
// `referenceOffset`.
class HLCalendarYearModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int selectedYear READ selectedYear WRITE setSelectedYear NOTIFY selectedDateChanged)
    Q_PROPERTY(int intervalSize READ intervalSize WRITE setIntervalSize NOTIFY intervalSizeChanged)
    Q_PROPERTY(int referenceOffset READ referenceOffset WRITE setReferenceOffset NOTIFY referenceOffsetChanged)

public:
    enum Roles { YearRole = Qt::UserRole + 1 };

    // The current year from the clock.
    explicit HLCalendarYearModel(QObject *parent = nullptr);
    // The current year from `currentYear`, asked at each use.
    explicit HLCalendarYearModel(std::function<int()> currentYear, QObject *parent = nullptr);

    int selectedYear() const { return selectedYear_; }
    void setSelectedYear(int year);
    int intervalSize() const { return intervalSize_; }
    // Only the low 8 bits are kept; a size whose low 8 bits are 0 is ignored.
    void setIntervalSize(int size);
    int referenceOffset() const { return referenceOffset_; }
    // Only the low 8 bits are kept.
    void setReferenceOffset(int offset);

    Q_INVOKABLE void previousYearInterval();
    Q_INVOKABLE void nextYearInterval();
    Q_INVOKABLE void displayInterval(int containedYear);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void selectedDateChanged();
    void intervalSizeChanged();
    void referenceOffsetChanged();

private:
    void displayBlockOf(qint64 year);
    void fillInterval(int first);

    std::function<int()> currentYear_;
    QList<int> years_;
    int selectedYear_;
    quint8 intervalSize_ = 12;
    quint8 referenceOffset_ = 7;
};

}  // namespace hlcomponents
