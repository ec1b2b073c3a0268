// Bounded waiting for tests that run servers, proxies and the program on one event loop.
//
// waitFor spins a local event loop (no sleeping, no blocking socket calls) until the condition
// holds or the time is up, so every object on this thread keeps working while the test waits.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <functional>

// Returns whether `done` held before `ms` milliseconds passed. The condition is looked at before
// the first event and then every few milliseconds; a failed wait is a test failure, never a
// measurement, so the bound only has to be generous.
inline bool waitFor(const std::function<bool()>& done, int ms = 5000) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    limit.start(ms);
    loop.exec();
    return done();
}
