// The table models of the QML component kit beside plain Qt.
#include "models/hl_table_proxy_model.h"
#include "models/hl_table_sort_filter_proxy_model.h"

#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Compares the kit's proxy models with plain Qt in two ways. The first pair filters and sorts one
// shared model of 100,000 rows, making a new proxy in each pass. The second pair inserts rows into
// a small model, with and without the kit's selection proxy attached, so the difference is the
// cost of keeping the selection. Models are built outside the measured time.
constexpr int kNameRole = Qt::UserRole + 1;
constexpr int kCityRole = Qt::UserRole + 2;
// Matches any name that has a 7 somewhere in it.
const QString kPattern = QStringLiteral("*7*");

std::unique_ptr<QStandardItemModel> makeRows(int rows) {
    auto model = std::make_unique<QStandardItemModel>();
    // The kit's proxy finds roles by these names, while the Qt proxy below uses the role numbers.
    model->setItemRoleNames({{Qt::DisplayRole, "display"}, {kNameRole, "name"}, {kCityRole, "city"}});
    // Names in a scrambled order, so that the sort has work to do.
    for (int i = 0; i < rows; ++i) {
        auto *item = new QStandardItem;
        // With 100,000 rows, row 1 is n7919 and row 13 is n2947 (102947 - 100000). 7919 shares no
        // factor with 1,000 or 100,000, so each name occurs once. The product would overflow int
        // above about 271,000 rows.
        item->setData(QStringLiteral("n%1").arg((i * 7919) % rows), kNameRole);
        item->setData(i % 2 ? QStringLiteral("Omsk") : QStringLiteral("Tula"), kCityRole);
        // The model takes ownership of the item.
        model->appendRow(item);
    }
    return model;
}

const QStandardItemModel &hundredThousand() {
    // Built on the first call and reused by both benchmarks, so it must not be changed by either.
    static const auto model = makeRows(100000);
    return *model;
}

void BM_kit_filter_sort_100k(benchmark::State &state) {
    auto &source = const_cast<QStandardItemModel &>(hundredThousand());
    for (auto _ : state) {
        hlcomponents::HLTableSortFilterProxyModel proxy;
        proxy.setFilterSyntax(hlcomponents::HLTableSortFilterProxyModel::Wildcard);
        proxy.setFilterString(kPattern);
        proxy.addFilterRole("name");
        proxy.setSortRole("name");
        proxy.setSource(&source);
        // The QML engine normally makes this call once the properties are set; here no engine
        // creates the proxy, so it is made by hand.
        proxy.componentComplete();
        proxy.setSortOrder(Qt::AscendingOrder);
        benchmark::DoNotOptimize(proxy.rowCount());
    }
}
BENCHMARK(BM_kit_filter_sort_100k)->Unit(benchmark::kMillisecond);

void BM_ref_filter_sort_100k(benchmark::State &state) {
    auto &source = const_cast<QStandardItemModel &>(hundredThousand());
    for (auto _ : state) {
        QSortFilterProxyModel proxy;
        proxy.setFilterRegExp(QRegExp(kPattern, Qt::CaseSensitive, QRegExp::Wildcard));
        proxy.setFilterRole(kNameRole);
        proxy.setSortRole(kNameRole);
        proxy.setSourceModel(&source);
        proxy.sort(0, Qt::AscendingOrder);
        // QSortFilterProxyModel builds its mapping on demand, so the row count has to be asked for
        // inside the loop.
        benchmark::DoNotOptimize(proxy.rowCount());
    }
}
BENCHMARK(BM_ref_filter_sort_100k)->Unit(benchmark::kMillisecond);

// 10^4 single-row inserts at the top of 1,000 rows, with 100 rows selected.
void insertRows(benchmark::State &state, bool withProxy) {
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass grows the model from 1,000 to 11,000 rows, so the next one needs a new model.
        auto source = makeRows(1000);
        std::unique_ptr<hlcomponents::HLTableProxyModel> proxy;
        if (withProxy) {
            proxy = std::make_unique<hlcomponents::HLTableProxyModel>();
            proxy->componentComplete();
            proxy->setSource(source.get());
            // Selects rows 0, 10, 20 and so on up to 990.
            for (int row = 0; row < 1000; row += 10)
                proxy->setSelectionSource(row, true);
        }
        state.ResumeTiming();
        // An insert at row 0 moves every selected row down by one, which the proxy has to follow
        // each time.
        for (int i = 0; i < 10000; ++i)
            source->insertRow(0, new QStandardItem(QStringLiteral("new")));
        benchmark::DoNotOptimize(source->rowCount());
        state.PauseTiming();
        // The proxy goes before the source it is attached to, and the timer is paused so that
        // neither destruction counts.
        proxy.reset();
        source.reset();
        state.ResumeTiming();
    }
}

void BM_kit_selection_inserts_10k(benchmark::State &state) {
    insertRows(state, true);
}
BENCHMARK(BM_kit_selection_inserts_10k)->Unit(benchmark::kMillisecond);

void BM_ref_selection_inserts_10k(benchmark::State &state) {
    insertRows(state, false);
}
BENCHMARK(BM_ref_selection_inserts_10k)->Unit(benchmark::kMillisecond);

}  // namespace
