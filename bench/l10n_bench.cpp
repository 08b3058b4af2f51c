// The text table: reading it from the compiled-in resource (once per process, on the first
// lookup in another language than English) and the lookups every label makes afterwards.

#include "app/core/Localization.h"

#include <QFile>

#include <benchmark/benchmark.h>

namespace {

using namespace kov;

QByteArray tableBytes()
{
    L10n::rows(); // registers the resource
    QFile file(QStringLiteral(":/core/texts.json"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void BM_DecodeTable(benchmark::State& state)
{
    const QByteArray bytes = tableBytes();
    for (auto _ : state) {
        std::vector<L10nRow> rows = L10n::decodeRows(bytes);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(L10n::decodeRows(bytes).size());
}
BENCHMARK(BM_DecodeTable)->Unit(benchmark::kMicrosecond);

void BM_Lookup(benchmark::State& state)
{
    const QString key = state.range(0) ? QStringLiteral("Brightness/volume keys control monitors")
                                       : QStringLiteral("No such text in the table");
    L10n::textIn(QStringLiteral("hu"), key); // the table is built before timing
    const QString language = QStringLiteral("hu");
    for (auto _ : state)
        benchmark::DoNotOptimize(L10n::textIn(language, key));
}
BENCHMARK(BM_Lookup)->Arg(1)->Arg(0)->ArgNames({"found"});

} // namespace

BENCHMARK_MAIN();
