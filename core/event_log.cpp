// The event log: one ring of coloured lines shared by the worker and the user
// interface, with the view arithmetic the log window scrolls by.
// Every operation holds the one lock for its whole run; nothing here fails:
// text too long for a line is cut at the stated limits.
#include "core/event_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/text.h"

namespace core {

namespace {

constexpr int kWriteBuffer = 1024;  // formatted input of EventLogWrite
constexpr int kPendingChars = 248;  // longest pending line EventLogWrite builds
constexpr int kWriteFlushAt = 230;  // a pending line this long is appended
constexpr int kErrorMessageChars = 699;

constexpr int kRed = 9;
constexpr int kDarkRed = 1;

EventLogStore& Store() {
  // Statically set up so that a line appended before EventLogInit (or in a
  // test that never calls it) still lands in a valid ring.
  static EventLogStore store = [] {
    EventLogStore s{};
    s.capacity = kLogCapacity;
    return s;
  }();
  return store;
}

struct Hooks {
  bool initialised = false;
  EventLogListener listener = nullptr;
  void* listener_context = nullptr;
  EventLogRepaint repaint = nullptr;
};

Hooks& TheHooks() {
  static Hooks hooks;
  return hooks;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The colour a "#" code selects by the character after it.
int CodeColour(char c) {
  switch (c) {
    case '1':
      return 2;  // dark green
    case '2':
      return 12;  // blue
    case '3':
      return 1;  // dark red
    case '4':
      return 5;  // purple
    default:
      return kRed;
  }
}

// Lines appended during one operation, handed to the listener once the lock
// is released. Only gathered while a listener is set.
struct Appended {
  bool wanted = false;
  EventLogListener listener = nullptr;
  void* context = nullptr;
  std::vector<std::pair<int, std::string>> lines;
};

// The common append step; the lock is held.
void AppendLocked(int colour, const char* text, Appended* out) {
  EventLogStore& s = Store();
  const int cap = s.capacity > 0 ? s.capacity : kLogCapacity;
  s.pending_lines++;
  LogEntry& slot = s.slots[s.tail];
  slot.colour = colour;
  CopyText(slot.text, sizeof slot.text, text);
  // Whatever a line carries from outside (a modem's echo arrives a byte at
  // a time, so only the whole line shows a control sequence) reaches the
  // window, the console and the listener without the controls a terminal
  // would obey.
  BlankControls(slot.text);
  if (out->wanted) out->lines.emplace_back(colour, slot.text);

  s.tail = (s.tail + 1) % cap;
  bool dropped = false;
  if (s.tail == s.head) {
    s.head = (s.head + 1) % cap;
    dropped = true;
  }
  s.slots[s.tail].colour = 0;
  s.slots[s.tail].text[0] = '\0';

  const int top = (s.head + s.top_offset) % cap;
  bool in_view = false;
  bool on_bottom = false;
  if (s.visible_rows > 0) {
    const int span = s.visible_rows - 1;
    const int distance = ((s.tail - top) % cap + cap) % cap;
    in_view = span >= cap - 1 || distance <= span;
    on_bottom = s.tail == (top + span) % cap;
  }
  if (in_view && on_bottom) {
    // The window showed the end of the log: follow it.
    s.pending_scroll++;
    s.top_offset++;
    const int max_offset = cap - s.visible_rows;
    if (s.top_offset > max_offset) s.top_offset = max_offset < 0 ? 0 : max_offset;
  } else if (dropped && top == s.head) {
    s.pending_scroll++;
  }
  if (!in_view && dropped && s.top_offset > 0) {
    // Keep a scrolled-back view on the same lines as the ring moves on.
    s.top_offset--;
  }
}

// Takes the listener while the lock is held, so that the lines gathered are
// handed to the one that was set when they were appended.
void BeginAppend(Appended* a) {
  a->listener = TheHooks().listener;
  a->context = TheHooks().listener_context;
  a->wanted = a->listener != nullptr;
}

void Notify(const Appended& a) {
  if (a.listener == nullptr) return;
  for (const auto& line : a.lines) a.listener(line.first, line.second.c_str(), a.context);
}

// EventLogLine with a va_list; also the last step of EventLogError.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 0)))
#endif
void LineV(const char* format, va_list args) {
  Appended appended;
  {
    plat::LockGuard guard(EventLogLock());
    BeginAppend(&appended);
    EventLogStore& s = Store();
    char line[sizeof(LogEntry::text)];
    CopyText(line, sizeof line, s.pending.text);
    size_t start = std::strlen(line);
    if (start > static_cast<size_t>(kLogLineChars)) start = kLogLineChars;
    line[start] = '\0';
    // The whole line stays within 250 characters; longer output is cut.
    FormatTextV(line + start, static_cast<size_t>(kLogLineChars) - start + 1, format, args);
    char* added = line + start;
    for (char* p = added; *p != '\0'; ++p) {
      if (IsSpace(*p)) *p = ' ';
    }
    int colour = 0;
    if (added[0] == '#') {
      if (added[1] == '\0') {
        colour = kRed;
        std::memmove(added, added + 1, std::strlen(added + 1) + 1);
      } else {
        colour = CodeColour(added[1]);
        std::memmove(added, added + 2, std::strlen(added + 2) + 1);
      }
    } else if (StartsWithNoCase(line, "Error,")) {
      colour = kRed;
    } else if (StartsWithNoCase(line, "Warning,")) {
      colour = kDarkRed;
    }
    AppendLocked(colour, line, &appended);
    s.pending.colour = 0;
    s.pending.text[0] = '\0';
  }
  Notify(appended);
}

}  // namespace

void EventLogInit() {
  plat::LockGuard guard(EventLogLock());
  Hooks& hooks = TheHooks();
  if (hooks.initialised) return;
  hooks.initialised = true;
  EventLogStore& s = Store();
  s.capacity = kLogCapacity;
  s.visible_rows = 0;
  s.head = s.tail = s.top_offset = s.pending_scroll = s.pending_lines = 0;
  for (LogEntry& e : s.slots) {
    e.colour = 0;
    e.text[0] = '\0';
  }
}

void EventLogDone() {
  // The lock itself stays: a worker that is not waited for may still write a
  // last line, and a destroyed lock would then be used after its end. The
  // window goes away now, so it is forgotten.
  plat::LockGuard guard(EventLogLock());
  Store().window = nullptr;
}

void EventLogLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LineV(format, args);
  va_end(args);
}

void EventLogWrite(const char* format, ...) {
  char work[kWriteBuffer];
  Appended appended;
  {
    plat::LockGuard guard(EventLogLock());
    BeginAppend(&appended);
    va_list args;
    va_start(args, format);
    FormatTextV(work, sizeof work, format, args);
    va_end(args);

    EventLogStore& s = Store();
    size_t n = std::strlen(s.pending.text);
    const char* p = work;
    while (*p != '\0') {
      const char* nl = std::strchr(p, '\n');
      const size_t full = nl != nullptr ? static_cast<size_t>(nl - p) + 1 : std::strlen(p);
      const bool ends_line = nl != nullptr;
      // Body of the piece without its "\n".
      const char* body = p;
      size_t body_len = ends_line ? full - 1 : full;

      if (body_len > 0 && body[0] == '#') {
        if (body_len == 1) {
          // A "#" with nothing after it (or only the line end).
          if (s.pending.colour == 0) s.pending.colour = kRed;
          body += 1;
          body_len -= 1;
        } else {
          if (s.pending.colour == 0) s.pending.colour = CodeColour(body[1]);
          body += 2;
          body_len -= 2;
        }
      } else if (body_len >= 6 && StartsWithNoCase(body, "Error,")) {
        s.pending.colour = kRed;
      } else if (StartsWithNoCase(s.pending.text, "Warning,")) {
        // The text gathered before this piece decides "Warning,": a modem
        // reply echoed one character at a time turns dark red after its comma.
        s.pending.colour = kDarkRed;
      }

      if (ends_line) {
        while (body_len > 0 && IsSpace(body[body_len - 1])) body_len--;
      }
      size_t have = std::strlen(s.pending.text);
      size_t room = static_cast<size_t>(kPendingChars) > have ? kPendingChars - have : 0;
      size_t copy = body_len < room ? body_len : room;
      std::memcpy(s.pending.text + have, body, copy);
      s.pending.text[have + copy] = '\0';
      n += full;
      if (ends_line || n >= static_cast<size_t>(kWriteFlushAt)) {
        AppendLocked(s.pending.colour, s.pending.text, &appended);
        s.pending.colour = 0;
        s.pending.text[0] = '\0';
        n = 0;
      }
      p += full;
    }
  }
  Notify(appended);
}

void EventLogError(int severity, uint32_t code, const char* format, ...) {
  // A buffer of this call's own: reports from both threads may run at once.
  char message[kErrorMessageChars + 1];
  va_list args;
  va_start(args, format);
  FormatTextV(message, sizeof message, format, args);
  va_end(args);
  EventLogLine("%s, code %lu: %s", severity != kSeverityWarning ? "Error" : "Warning",
               static_cast<unsigned long>(code), message);
}

void EventLogClear() {
  void* window = nullptr;
  EventLogRepaint repaint = nullptr;
  {
    plat::LockGuard guard(EventLogLock());
    EventLogStore& s = Store();
    s.head = s.tail = s.top_offset = s.pending_scroll = s.pending_lines = 0;
    for (LogEntry& e : s.slots) {
      e.colour = 0;
      e.text[0] = '\0';
    }
    s.capacity = kLogCapacity;
    window = s.window;
    repaint = TheHooks().repaint;
  }
  // Repainting happens outside the lock: painting takes the lock itself.
  if (window != nullptr && repaint != nullptr) repaint(window);
}

void EventLogAttachWindow(void* window) {
  plat::LockGuard guard(EventLogLock());
  Store().window = window;
}

EventLogStore& EventLogData() {
  return Store();
}

plat::Lock& EventLogLock() {
  static plat::Lock lock;
  return lock;
}

void EventLogSetListener(EventLogListener listener, void* context) {
  plat::LockGuard guard(EventLogLock());
  TheHooks().listener = listener;
  TheHooks().listener_context = context;
}

void EventLogSetRepaint(EventLogRepaint repaint) {
  plat::LockGuard guard(EventLogLock());
  TheHooks().repaint = repaint;
}

uint32_t EventLogColour(int index) {
  static const uint8_t kPalette[16][3] = {
      {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128}, {128, 0, 128},
      {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
      {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
  };
  if (index < 0 || index > 15) index = 0;
  const uint8_t* c = kPalette[index];
  return static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 |
         static_cast<uint32_t>(c[2]) << 16;
}

}  // namespace core
