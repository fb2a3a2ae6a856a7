/*
 * Compares two QVariant values for the sorting proxies. The stored type of the left value alone
 * picks the comparison, and the right value is converted to that type first: an int 9 on the left
 * against the text "10" compares as 9 < 10.
 */
#include "variant_order.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace hlcomponents {

bool typedValueLess(const QVariant &left, const QVariant &right, Qt::CaseSensitivity cs, bool localeAware) {
    switch (left.userType()) {
    case QMetaType::Int:
        return left.toInt() < right.toInt();
    case QMetaType::UInt:
        return left.toUInt() < right.toUInt();
    case QMetaType::LongLong:
        return left.toLongLong() < right.toLongLong();
    case QMetaType::ULongLong:
        return left.toULongLong() < right.toULongLong();
    case QMetaType::Float:
        return left.toFloat() < right.toFloat();
    case QMetaType::Double:
        return left.toDouble() < right.toDouble();
    case QMetaType::QChar:
        return left.toChar() < right.toChar();
    case QMetaType::QDate:
        return left.toDate() < right.toDate();
    case QMetaType::QTime:
        return left.toTime() < right.toTime();
    case QMetaType::QDateTime:
        return left.toDateTime() < right.toDateTime();
    default:
        // The locale's collation takes precedence, so `cs` has no effect on this path; it counts
        // only in the plain comparison below.
        if (localeAware)
            return QString::localeAwareCompare(left.toString(), right.toString()) < 0;
        return QString::compare(left.toString(), right.toString(), cs) < 0;
    }
}

} // namespace hlcomponents
