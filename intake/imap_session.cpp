// One IMAP visit. The folder is examined (read-only), its UIDVALIDITY
// compared with the one remembered, and the messages from the next UID not
// yet looked at (and those kept for another try) are read one by one:
// BODYSTRUCTURE and the header first, then the chosen text part, both with
// BODY.PEEK and a partial range no larger than what the parser reads, so an
// attachment never travels and no flag changes. What was spooled counts as
// handled even when a later message fails; a message refused or not
// reached is tried again next visit.
//
// A new UIDVALIDITY makes every remembered UID meaningless. The folder is
// then listed with the messages' arrival times (INTERNALDATE, the server's
// own clock): a message that arrived after the newest one handled before
// is new; one that arrived in that same second is new unless its
// Message-ID is one of those handled then; all others count as handled. So
// nothing is sent twice and nothing that arrived since is missed.
#include "intake/imap_session.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/message_table.h"
#include "core/text.h"
#include "intake/composer.h"
#include "intake/first_visit.h"
#include "intake/imap_connection.h"
#include "intake/imap_state.h"
#include "intake/imap_structure.h"
#include "intake/message.h"
#include "intake/parser.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace intake {

namespace {

using imap::Connection;
using imap::Outcome;
using imap::Response;
using imap::Value;

// What the parser reads of a message, as over POP3.
constexpr size_t kMessageChars = 8191;
constexpr size_t kMaxMessageIdChars = 200;

// The connection that lives between visits (worker thread only).
std::unique_ptr<Connection> g_connection;

struct Listed {
  uint32_t uid;
  int64_t date;
};

std::string MessageIdOf(const std::string& header) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t lf = header.find('\n', pos);
    size_t end = lf == std::string::npos ? header.size() : lf;
    if (end - pos > 11 && core::StartsWithNoCase(header.c_str() + pos, "Message-ID:")) {
      std::string v = header.substr(pos + 11, end - pos - 11);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(v.begin());
      while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
      return v.substr(0, kMaxMessageIdChars);
    }
    pos = end + 1;
  }
  return "";
}

std::string UidSet(const std::vector<uint32_t>& uids) {
  std::string out;
  for (uint32_t u : uids) {
    if (!out.empty()) out += ',';
    out += std::to_string(u);
  }
  return out;
}

class Visit {
 public:
  Visit(core::Settings& s, Connection& c) : s_(s), c_(c) {}

  int downloaded() const { return downloaded_; }

  void Run() {
    std::string problem;
    const imap::Account& a = c_.account();
    state_ = imap::LoadFolderState(s_.config.DataDir, a.server, a.user, a.folder, &problem);
    if (!problem.empty()) {
      core::EventLogError(core::kSeverityWarning, 0,
                          "The IMAP folder state file %s; the folder is read as never seen",
                          problem.c_str());
    }
    const imap::FolderInfo& info = c_.folder();
    std::vector<uint32_t> todo;
    if (!state_.Known()) {
      // A folder never seen: the first-visit rule decides which of its
      // messages are forwarded (by the server's arrival times); the rest
      // count as handled.
      state_.uidvalidity = info.uidvalidity;
      state_.next_uid = 1;
      if (!ListFrom(1, &todo, true)) return;
    } else if (state_.uidvalidity != info.uidvalidity) {
      if (!ListAfterNewValidity(info.uidvalidity, &todo)) return;
    } else {
      todo = state_.retry;
      // The next UID the server will give says whether anything came,
      // without a listing; a connection kept from the last visit knows it
      // no more and lists.
      if (info.uidnext == 0 || info.uidnext > state_.next_uid || reused_) {
        if (!ListFrom(state_.next_uid, &todo)) return;
      }
    }
    listing_known_ = true;
    std::sort(todo.begin(), todo.end());
    todo.erase(std::unique(todo.begin(), todo.end()), todo.end());
    FetchAll(todo);
  }

  void set_reused(bool r) { reused_ = r; }

  void SaveProgress() {
    if (!listing_known_) return;
    state_.next_uid = std::max(state_.next_uid, next_after_);
    state_.retry.assign(unseen_.begin(), unseen_.end());
    if (state_.retry.size() > imap::kMaxRetries) {
      core::EventLogError(core::kSeverityWarning, 0,
                          "%lu messages could not be read; the oldest are not tried again",
                          static_cast<unsigned long>(state_.retry.size()));
      state_.retry.erase(state_.retry.begin(),
                         state_.retry.end() - static_cast<long>(imap::kMaxRetries));
    }
    if (!imap::SaveFolderState(s_.config.DataDir, state_)) {
      core::EventLogError(core::kSeverityError, plat::LastError(),
                          "Failed to write the IMAP folder state file %s", imap::kStateFileName);
    }
  }

 private:
  // UID and arrival time of every message from uid on.
  bool ListFrom(uint32_t from, std::vector<uint32_t>* todo, bool first_visit = false) {
    std::vector<Listed> listed;
    if (!List(std::to_string(from) + ":*", &listed)) return false;
    const int64_t now = plat::Now();
    int passed = 0, forwarded = 0;
    for (const Listed& m : listed) {
      // "n:*" also names the last message when n is past it.
      if (m.uid < from) continue;
      next_after_ = std::max(next_after_, m.uid + 1);
      if (first_visit && !FirstVisitForwards(s_.config, m.date, now)) {
        // Passed over: handled as far as a later change of UIDVALIDITY
        // goes, too.
        ++passed;
        if (m.date > state_.newest_date) {
          state_.newest_date = m.date;
          state_.newest_ids.clear();
        }
        continue;
      }
      ++forwarded;
      todo->push_back(m.uid);
    }
    if (first_visit && s_.config.FirstVisitRecent != 0) {
      ReportFirstVisit(s_.config, passed, forwarded);
    }
    return true;
  }

  bool List(const std::string& set, std::vector<Listed>* out) {
    auto each = [out](const Response& r) {
      if (r.word != "FETCH") return;
      const Value* uid = imap::FetchItem(r, "UID");
      const Value* date = imap::FetchItem(r, "INTERNALDATE");
      Listed m{0, 0};
      if (uid == nullptr || !uid->Number(&m.uid) || m.uid == 0) return;
      if (date != nullptr) imap::ParseInternalDate(date->text, &m.date);
      out->push_back(m);
    };
    return c_.Command("UID FETCH " + set + " (UID INTERNALDATE)", "Failed to list the folder", each,
                      core::kReplyBytesMax,
                      static_cast<uint32_t>(core::kListingEntriesMax)) == Outcome::kOk;
  }

  bool ListAfterNewValidity(uint32_t validity, std::vector<uint32_t>* todo) {
    std::vector<Listed> listed;
    if (!List("1:*", &listed)) return false;
    std::vector<uint32_t> same_second;
    size_t fresh = 0;
    for (const Listed& m : listed) {
      next_after_ = std::max(next_after_, m.uid + 1);
      if (state_.newest_date == 0 || m.date > state_.newest_date) {
        todo->push_back(m.uid);
        ++fresh;
      } else if (m.date == state_.newest_date) {
        same_second.push_back(m.uid);
      }
    }
    if (!same_second.empty()) {
      std::set<std::string> handled(state_.newest_ids.begin(), state_.newest_ids.end());
      std::vector<std::pair<uint32_t, std::string>> ids;
      auto each = [&ids](const Response& r) {
        const Value* uid = imap::FetchItem(r, "UID");
        const Value* head = imap::FetchItem(r, "BODY[HEADER.FIELDS (MESSAGE-ID)]");
        uint32_t u = 0;
        if (r.word == "FETCH" && uid != nullptr && uid->Number(&u)) {
          ids.emplace_back(u, head != nullptr ? MessageIdOf(head->text) : "");
        }
      };
      if (c_.Command(
              "UID FETCH " + UidSet(same_second) + " (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])",
              "Failed to list the folder", each) != Outcome::kOk) {
        return false;
      }
      for (const auto& [uid, id] : ids) {
        if (id.empty() || handled.count(id) == 0) {
          todo->push_back(uid);
          ++fresh;
        }
      }
    }
    core::EventLogError(core::kSeverityWarning, 0,
                        "The folder's UIDVALIDITY changed from %lu to %lu; %lu of its %lu "
                        "messages arrived after the last one handled and are read as new",
                        static_cast<unsigned long>(state_.uidvalidity),
                        static_cast<unsigned long>(validity), static_cast<unsigned long>(fresh),
                        static_cast<unsigned long>(listed.size()));
    state_.uidvalidity = validity;
    state_.next_uid = 1;
    state_.retry.clear();
    return true;
  }

  void FetchAll(const std::vector<uint32_t>& todo) {
    size_t i = 0;
    int refused = 0;
    for (; i < todo.size(); ++i) {
      Fetched f = FetchOne(todo[i]);
      if (f.refused) ++refused;
      if (!f.seen) unseen_.insert(todo[i]);
      if (!f.go_on) {
        ++i;
        break;
      }
    }
    for (; i < todo.size(); ++i) unseen_.insert(todo[i]);
    if (refused > 1) {
      core::EventLogError(core::kSeverityError, 0, "Failed to retrieve %d messages", refused);
    }
  }

  struct Fetched {
    bool seen;
    bool go_on;
    bool refused;
  };

  Fetched FetchOne(uint32_t uid) {
    const std::string u = std::to_string(uid);
    bool found = false;
    std::string header, date_text;
    Value structure;
    bool have_structure = false;
    auto first = [&](const Response& r) {
      const Value* got = imap::FetchItem(r, "UID");
      uint32_t n = 0;
      if (r.word != "FETCH" || got == nullptr || !got->Number(&n) || n != uid) return;
      found = true;
      if (const Value* h = imap::FetchItem(r, "BODY[HEADER]")) header = h->text;
      if (const Value* d = imap::FetchItem(r, "INTERNALDATE")) date_text = d->text;
      if (const Value* b = imap::FetchItem(r, "BODYSTRUCTURE")) {
        structure = *b;
        have_structure = true;
      }
    };
    Outcome o =
        c_.Command("UID FETCH " + u + " (UID INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER]<0." +
                       std::to_string(kMessageChars) + ">)",
                   "Failed to retrieve message", first);
    if (o == Outcome::kLost) return {false, false, false};
    if (o == Outcome::kNo) return {false, true, true};
    // Gone from the folder since it was listed: nothing left to forward.
    if (!found) return {true, true, false};

    ++downloaded_;
    core::EventLogLine("%s %d", core::Msg(core::kMsgDownloading), downloaded_);

    imap::TextPart part;
    bool chosen = have_structure && imap::FindTextPart(structure, &part);
    if (!chosen) {
      // No text part the structure names (or a structure that makes no
      // sense): the text as it comes, which the parser walks itself.
      part = imap::TextPart{};
      part.section = "TEXT";
      part.single = true;
    }
    std::string text = part.single ? header : imap::HeaderForPart(header, part);
    if (text.size() > kMessageChars) text.resize(kMessageChars);
    size_t room = kMessageChars - text.size();
    if (room > 0) {
      std::string body;
      const std::string section = "BODY[" + part.section + "]";
      auto second = [&](const Response& r) {
        const Value* got = imap::FetchItem(r, "UID");
        uint32_t n = 0;
        if (r.word != "FETCH" || got == nullptr || !got->Number(&n) || n != uid) return;
        if (const Value* b = imap::FetchItem(r, section)) body = b->text;
      };
      o = c_.Command("UID FETCH " + u + " (UID BODY.PEEK[" + part.section + "]<0." +
                         std::to_string(room) + ">)",
                     "Failed to retrieve message", second);
      if (o == Outcome::kLost) return {false, false, false};
      if (o == Outcome::kNo) return {false, true, true};
      if (body.size() > room) body.resize(room);
      text += body;
    }

    int64_t date = 0;
    if (imap::ParseInternalDate(date_text, &date)) {
      if (date > state_.newest_date) {
        state_.newest_date = date;
        state_.newest_ids.clear();
      }
      if (date == state_.newest_date && state_.newest_ids.size() < imap::kMaxNewestIds) {
        state_.newest_ids.push_back(MessageIdOf(header));
      }
    }

    std::vector<char> buffer(text.begin(), text.end());
    // A zero byte inside would end the text early, as it does over POP3.
    buffer.push_back('\0');
    ParsedMessage message;
    std::memset(&message, 0, sizeof message);
    ParseMessage(buffer.data(), message, 0);
    bool seen = !FilterMessage(s_, message) || ComposeSms(s_, message);
    return {seen, true, false};
  }

  core::Settings& s_;
  Connection& c_;
  imap::FolderState state_;
  bool reused_ = false;
  bool listing_known_ = false;
  uint32_t next_after_ = 1;
  std::set<uint32_t> unseen_;
  int downloaded_ = 0;
};

// A connection for account: the one kept from the last visit when it is
// for the same mailbox and still answers, else a new one.
Connection* Ready(const core::Config& config, const imap::Account& account, bool* reused) {
  *reused = false;
  if (g_connection != nullptr && g_connection->account() == account && g_connection->Usable()) {
    // Servers evaluate a command before they look for new mail, so a
    // NOOP first makes what arrived since the IDLE began visible.
    if (g_connection->EndIdle() &&
        g_connection->Command("NOOP", "Failed to read the folder") == Outcome::kOk) {
      *reused = true;
      return g_connection.get();
    }
  }
  ImapClose();
  auto c = std::make_unique<Connection>(account);
  if (!c->Open(config)) return nullptr;
  g_connection = std::move(c);
  return g_connection.get();
}

}  // namespace

bool FetchNewMailImap(core::Settings& s, const char* user, const char* password,
                      const char* server) {
  plat::TimeOfDay now = plat::CurrentClock().LocalTime();
  core::EventLogLine("%02hu:%02hu:%02hu: %s", now.hour, now.minute, now.second,
                     core::Msg(core::kMsgCheckingMail));
  int downloaded = 0;
  if (server != nullptr && server[0] != '\0') {
    imap::Account account = imap::AccountOf(s.config);
    account.server = server;
    account.user = user != nullptr ? user : "";
    account.password = password != nullptr ? password : "";
    bool reused = false;
    if (Connection* c = Ready(s.config, account, &reused)) {
      Visit visit(s, *c);
      visit.set_reused(reused);
      visit.Run();
      visit.SaveProgress();
      downloaded = visit.downloaded();
      if (!c->Usable() || !c->StartIdle()) ImapClose();
    } else {
      ImapClose();
    }
  } else {
    ImapClose();
  }
  if (downloaded > 0) {
    core::EventLogLine("%s", core::MsgCount(core::kMsgNewMessages, downloaded).c_str());
  } else {
    core::EventLogLine("%s", core::Msg(core::kMsgNoNewMail));
  }
  return downloaded > 0;
}

bool ImapIdling() {
  return g_connection != nullptr && g_connection->Idling();
}

bool ImapIdlingFor(const core::Config& c) {
  return ImapIdling() && c.MailProtocol == core::kProtocolImap &&
         imap::AccountOf(c) == g_connection->account();
}

IdleNews ImapIdleWait(uint32_t ms) {
  if (!ImapIdling()) return IdleNews::kNothing;
  bool news = g_connection->WaitIdle(ms);
  if (news) return IdleNews::kNewMail;
  if (!g_connection->Usable()) {
    g_connection.reset();
    return IdleNews::kLost;
  }
  return IdleNews::kNothing;
}

void ImapClose() {
  if (g_connection == nullptr) return;
  g_connection->Logout();
  g_connection.reset();
}

}  // namespace intake
