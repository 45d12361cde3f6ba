// Entry-count scaling: the same work on 10,000 and on 100,000 items, timed
// per item. The time per item must not grow with the count (within 20%).

#ifndef BENCHSCALING_H
#define BENCHSCALING_H

#include "benchreport.h"

#include <QString>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>

// Nanoseconds per item of one run.
struct ScaleTimes
{
    double writeNs;
    double readNs;
};

// How one benchmark names its scaling run, in its table and in its rows.
struct ScalingCase
{
    QString area;          // of the rows, e.g. "tar"
    QString fileName;      // of the work file, e.g. "scale.tar"
    QString title;         // of the printed table, e.g. "plain tar, time per entry"
    QString item;          // "entry"
    QString items;         // "entries"
    QString writeLabel;    // printed row
    QString readLabel;     // printed row
    QString writeWorkload; // report row
    QString readWorkload;  // report row
    int labelWidth;        // of the printed label column
    int runs;              // the best of this many counts
};

// Writes and reads back count items in the file at path.
using ScaleRun = std::function<ScaleTimes(const QString &path, int count)>;

// The best of `runs` runs, each figure on its own, against the noise of a
// shared machine.
inline ScaleTimes bestScaleTimes(const ScaleRun &run, const QString &path, int count, int runs)
{
    ScaleTimes best = run(path, count);
    for (int i = 1; i < runs; ++i) {
        const ScaleTimes t = run(path, count);
        best.writeNs = std::min(best.writeNs, t.writeNs);
        best.readNs = std::min(best.readNs, t.readNs);
    }
    return best;
}

inline void printScaleLine(QTextStream &out, const ScalingCase &c, const QString &label,
                           double smallNs, double largeNs)
{
    out << (QStringLiteral("  ") + label).leftJustified(c.labelWidth)
        << QStringLiteral("%1 us         %2 us          %3\n")
               .arg(smallNs / 1000, 8, 'f', 2)
               .arg(largeNs / 1000, 8, 'f', 2)
               .arg(largeNs / smallNs, 5, 'f', 2);
}

inline void reportScaleRow(const ScalingCase &c, const QString &workload, double smallNs,
                           double largeNs)
{
    const double s = smallNs / 1000;
    const double l = largeNs / 1000;
    benchRow(
        {c.area,
         workload,
         QStringLiteral("100,000 / 10,000 ") + c.items,
         l / s,
         QStringLiteral("<= 1.20"),
         QStringLiteral("us/") + c.item,
         {{QStringLiteral("10,000 ") + c.items, s}, {QStringLiteral("100,000 ") + c.items, l}}});
}

// Only growth fails: a time per item that falls with the count (the fixed
// costs spread over more items) is no fault.
inline bool withinScaleGoal(double ratio)
{
    return ratio <= 1.2;
}

// Runs, prints and reports the scaling case; returns 0 when the time per
// item grows by at most 20%, 1 otherwise.
inline int runScaling(QTextStream &out, const ScalingCase &c, const ScaleRun &run)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(c.fileName);
    run(path, 1000); // warm up
    const ScaleTimes small = bestScaleTimes(run, path, 10000, c.runs);
    const ScaleTimes large = bestScaleTimes(run, path, 100000, c.runs);
    out << c.title.leftJustified(c.labelWidth)
        << QStringLiteral("10,000 %1   100,000 %1   ratio\n").arg(c.items);
    printScaleLine(out, c, c.writeLabel, small.writeNs, large.writeNs);
    printScaleLine(out, c, c.readLabel, small.readNs, large.readNs);
    reportScaleRow(c, c.writeWorkload, small.writeNs, large.writeNs);
    reportScaleRow(c, c.readWorkload, small.readNs, large.readNs);
    const bool linear = withinScaleGoal(large.writeNs / small.writeNs) &&
                        withinScaleGoal(large.readNs / small.readNs);
    out << (linear ? "  linear: yes (at most 20% more per item)\n"
                   : "  linear: NO (more than 20% more per item)\n");
    out.flush();
    return linear ? 0 : 1;
}

#endif
