// The event log: a ring of 300 coloured lines in memory, the program's one
// channel for progress and error reports. Thread-safe; never fails; text too
// long for a line is cut.
#pragma once
#include <cstdint>

#include "platform/thread.h"

namespace core {

// The severities of EventLogError: a warning, or an error.
constexpr int kSeverityWarning = 0;
constexpr int kSeverityError = 1;

constexpr int kLogCapacity = 300;
constexpr int kLogLineChars = 250;

struct LogEntry {
  int32_t colour;
  char text[252];
};

struct EventLogStore {
  int capacity;
  LogEntry slots[kLogCapacity];
  int head;
  int tail;
  int top_offset;
  int visible_rows;
  int pending_scroll;
  int pending_lines;
  LogEntry pending;
  void* window;
};

void EventLogInit();
void EventLogDone();
void EventLogLine(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void EventLogWrite(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void EventLogError(int severity, uint32_t code, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
void EventLogClear();
void EventLogAttachWindow(void* window);

// The store and its lock, for the log window (always with the lock held).
EventLogStore& EventLogData();
plat::Lock& EventLogLock();

// Called (outside the lock) with every line as it is appended; the command
// line runner prints them, tests collect them. nullptr removes it.
using EventLogListener = void (*)(int colour, const char* text, void* context);
void EventLogSetListener(EventLogListener listener, void* context);

// Called (outside the lock) after a clear while a log window is attached, so
// that the user interface repaints it; nothing happens until one is set.
using EventLogRepaint = void (*)(void* window);
void EventLogSetRepaint(EventLogRepaint repaint);

// The palette colour of an index (0x00BBGGRR, as COLORREF).
uint32_t EventLogColour(int index);

}  // namespace core
