/*
 * Runs a nested Qt event loop until a predicate holds or a coarse single-shot timer quits it. The
 * two file-scope pointers name the innermost running loop and its predicate, so that Poke can quit
 * it early. Nested calls save and restore the outer pair.
 */
#include "bench/Loop.h"

#include <QEventLoop>
#include <QTimer>

namespace bench {

namespace {

QEventLoop* running = nullptr;
const std::function<bool()>* condition = nullptr;

}  // namespace

bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::CoarseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(int(limit.count()));
    QEventLoop* outer = running;
    const std::function<bool()>* outerCondition = condition;
    running = &loop;
    condition = &done;
    loop.exec();
    running = outer;
    condition = outerCondition;
    // The loop may have ended on the timer rather than through Poke, so done() is tested again
    // instead of assumed.
    return done();
}

void Poke()
{
    if (running && condition && (*condition)())
        running->quit();
}

}  // namespace bench
