// Result rows for the benchmark report.
//
// A benchmark prints its figures for people and, through benchRow(), also
// appends one JSON object per line to the file named by the environment
// variable MOX_BENCH_REPORT (nothing happens when it is unset). bench/report.py
// gathers the rows of every benchmark into one Markdown table and one chart.
//
// A row is one workload: the values measured on it (ours first, then the
// peers, all in the same unit), the ratio the workload is judged by, as the
// benchmark defines it, and the goal for that ratio:
//
//   "<= 1.0"      at most
//   ">= 0.90"     at least
//   "0.83..1.20"  within the range
//   ""            none: the ratio is reported only
//
// Rows whose unit is a time ("s", "ms") or a throughput ("MB/s")
// and that have at least one peer get a bar group in the chart.

#ifndef BENCHREPORT_H
#define BENCHREPORT_H

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <utility>

struct BenchRow
{
    BenchRow(QString area, QString workload, QString ratioName, double ratio, QString goal,
             QString unit, QList<QPair<QString, double>> values, QString note = QString())
        : area(std::move(area)), workload(std::move(workload)), ratioName(std::move(ratioName)),
          ratio(ratio), goal(std::move(goal)), unit(std::move(unit)), values(std::move(values)),
          note(std::move(note))
    {}

    QString area;                         // "tar", "zip", "7z", "compression", "extract"
    QString workload;                     // what was done, e.g. "tar.gz: list every entry"
    QString ratioName;                    // e.g. "MoxTar / bsdtar"
    double ratio;                         // as the benchmark defines it
    QString goal;                         // see above
    QString unit;                         // of the values
    QList<QPair<QString, double>> values; // ours first, then the peers
    QString note;                         // optional, shown in the table
};

inline bool benchGoalMet(double ratio, const QString &goal)
{
    const QString g = goal.trimmed();
    if (g.isEmpty())
        return true;
    if (g.startsWith(QLatin1String("<=")))
        return ratio <= g.mid(2).trimmed().toDouble();
    if (g.startsWith(QLatin1String(">=")))
        return ratio >= g.mid(2).trimmed().toDouble();
    const QStringList range = g.split(QLatin1String(".."));
    if (range.size() == 2)
        return ratio >= range[0].toDouble() && ratio <= range[1].toDouble();
    return false;
}

// Appends the row to $MOX_BENCH_REPORT; returns whether the goal was met.
inline bool benchRow(const BenchRow &row)
{
    const QByteArray path = qgetenv("MOX_BENCH_REPORT");
    if (!path.isEmpty()) {
        QJsonArray values;
        for (const auto &v : row.values)
            values.append(QJsonArray{v.first, v.second});
        const QJsonObject o{{QStringLiteral("area"), row.area},
                            {QStringLiteral("workload"), row.workload},
                            {QStringLiteral("ratio_name"), row.ratioName},
                            {QStringLiteral("ratio"), row.ratio},
                            {QStringLiteral("goal"), row.goal},
                            {QStringLiteral("unit"), row.unit},
                            {QStringLiteral("values"), values},
                            {QStringLiteral("note"), row.note}};
        QFile file(QString::fromLocal8Bit(path));
        // One write per row in append mode: rows of benchmarks that run at
        // the same time do not mix.
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
    }
    return benchGoalMet(row.ratio, row.goal);
}

#endif
