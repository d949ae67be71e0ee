#pragma once
// QtTest's QTRY_* macros look at their condition every 50 ms and each look sleeps the whole
// step, so every wait for a worker's result costs up to 50 ms more than the work. The app
// tests wait thousands of times; looking every 2 ms keeps the same timeouts and the same
// event processing while the suite waits only for the work itself.
#include <QTest>

#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout)                                    \
  const int qt_test_step = timeout < 14 ? timeout / 7 + 1 : 2;      \
  const int qt_test_timeoutValue = timeout;                         \
  { QTRY_LOOP_IMPL(expr, qt_test_timeoutValue, qt_test_step) }      \
  QTRY_TIMEOUT_DEBUG_IMPL(expr, qt_test_timeoutValue, qt_test_step)
