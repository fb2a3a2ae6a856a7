#pragma once

#include <QList>
#include <QVector>
#include <QtGlobal>

#include <algorithm>
#include <climits>

namespace hlcomponents {

// Rows of an application's model in the order they were selected, without
// duplicates, kept in step as rows come and go. Each row is stored less a
// common offset, so that rows inserted or removed before every selected row
// (a list that grows at its top) move them all by one addition instead of a
// pass over the selection.
class SelectedRows {
public:
    int size() const { return stored_.size(); }
    bool isEmpty() const { return stored_.isEmpty(); }
    bool contains(int row) const { return stored_.contains(row - offset_); }

    void append(int row) {
        stored_.append(row - offset_);
        lowest_ = std::min(lowest_, row);
    }

    // Removes the row; whether it was there.
    bool remove(int row) {
        const int at = stored_.indexOf(row - offset_);
        if (at < 0)
            return false;
        stored_.remove(at);
        if (row == lowest_)
            findLowest();
        return true;
    }

    void clear() {
        stored_.clear();
        offset_ = 0;
        lowest_ = INT_MAX;
    }

    // The selected rows among `first` to `last`, in ascending order.
    QVector<int> within(int first, int last) const {
        QVector<int> rows;
        if (lowest_ > last)
            return rows;
        for (const qint64 stored : stored_) {
            const qint64 row = stored + offset_;
            if (row >= first && row <= last)
                rows.append(static_cast<int>(row));
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Adds `delta` to every row at or after `first`.
    void shiftFrom(int first, int delta) {
        if (stored_.isEmpty())
            return;
        if (lowest_ >= first) {
            offset_ += delta;
            lowest_ += delta;
            return;
        }
        const qint64 from = qint64(first) - offset_;
        for (qint64 &stored : stored_) {
            if (stored >= from)
                stored += delta;
        }
        if (delta < 0)
            findLowest();
    }

    // Replaces each row r by f(r).
    template <typename F>
    void transform(F f) {
        for (qint64 &stored : stored_)
            stored = f(static_cast<int>(stored + offset_));
        offset_ = 0;
        findLowest();
    }

    // The rows, in selection order.
    QList<int> rows() const {
        QList<int> rows;
        rows.reserve(stored_.size());
        for (const qint64 stored : stored_)
            rows.append(static_cast<int>(stored + offset_));
        return rows;
    }

private:
    void findLowest() {
        lowest_ = INT_MAX;
        for (const qint64 stored : stored_)
            lowest_ = std::min<qint64>(lowest_, stored + offset_);
    }

    QVector<qint64> stored_;
    qint64 offset_ = 0;
    // The lowest selected row; INT_MAX for none.
    int lowest_ = INT_MAX;
};

}  // namespace hlcomponents
