// The table of user-visible texts of the main program, taken by fixed index.
// Entries never change at run time; an index without a use gives "", and an
// index outside the table gives "" rather than reading past it.
#include "core/message_table.h"

namespace core {

namespace {

// Turns a sparse list of numbered texts into a dense array built at compile time, so that a lookup
// is one range check and one array read. The list feeds the constructor of Table, which fills
// kTable; Msg reads from that array, and MsgCount calls Msg and puts a number into its own copy of
// the text. No set-up call has to come first, and concurrent callers share only constant data.
struct Entry {
  // Must lie in 0 to kMessageCount - 1, because it is used directly as the array position.
  int index;
  const char* text;
};

// Entries that carry the same words are kept apart on purpose: a translation
// may word them differently.
constexpr Entry kEntries[] = {
    {0, "en"},
    {2, "Tellurio!"},
    {3, "Cancel"},
    {4, "&Add..."},
    {5, "&Edit..."},
    {6, "Re&move"},
    {7, "Config"},
    {8, "1. E-Mail Account :"},
    {9, "&Mail Server :"},
    {10, "Conn&ection Type..."},
    {11, "&Username :"},
    {12, "Pass&word :"},
    {13, "&Check for new email every"},
    {14, "minutes"},
    {15, "Check &Now"},
    {16, "2. Forward To :"},
    {17, "P&roperties..."},
    {18, "Mob&ile number :"},
    {19, "SMTP &Settings..."},
    {20, "(e.g. 449812306541)"},
    {21, "(e.g. 0261730452)"},
    {22, "Mobile o&perator :"},
    {23, "Modem &Settings..."},
    {24, "SMS cente&r number :"},
    {25, "Emai&l address :"},
    {29, "3. Forward What (default format) :"},
    {30, "Fr&om"},
    {31, "Su&bject"},
    {32, "Bo&dy"},
    {33, "D&ate/Time"},
    {34, "Eac&h e-mail split into :"},
    {35, "SMS messages"},
    {36, "Message &Filter..."},
    {38, "http://www.quillon.example/tellurio/"},
    {40, "Minimi&ze on startup"},
    {41, "Ma&ximum size of SMS message :"},
    {42, "characters"},
    {43, "Modem Settings"},
    {44, "Port Settings"},
    {45, "Attached to &Port :"},
    {46, "&Baud rate :"},
    {47, "&Data bits :"},
    {48, "P&arity :"},
    {49, "&Stop bits :"},
    {50, "Flow &control :"},
    {51, "SMTP Settings"},
    {52, "Settings"},
    {53, "SMTP &Server :"},
    {54, "Put SMS message into :"},
    {55, "Bo&dy"},
    {56, "Su&bject"},
    {57, "Connection Settings"},
    {58, "Connection"},
    {59, "&Connect to the mail server using a local area network"},
    {60, "Connect to the mail server using a &modem"},
    {61, "&Dial-Up networking connection :"},
    {62, "&Edit..."},
    {63, "Message Filter"},
    {64, "By default"},
    {65, "Filter Settings"},
    {66, "&Forward all messages"},
    {67, "Do &not forward any message"},
    {68, "List of E&xceptions :"},
    {69, "Filter Entry"},
    {70, "Message Properties"},
    {71, "If message &header :"},
    {72, "&contains :"},
    {73, "Then :"},
    {74, "Do &not forward"},
    {75, "&Forward"},
    {76, "Message Format"},
    {77, "Forward message using d&efault format"},
    {78, "Forward message using specific for&mat"},
    {79, "Fr&om"},
    {80, "Su&bject"},
    {81, "Bo&dy"},
    {82, "D&ate/Time"},
    {83, "Split email &into :"},
    {84, "SMS messages"},
    {87, "Settings"},
    {88, "Logs"},
    {89, "Check &now"},
    {90, "E&xit"},
    {91, "Copy &All"},
    {92, "Copy &Screen"},
    {93, "&Clear Logs"},
    {94, "Operator - properties"},
    {95, "Properties"},
    {96, "Operator mail &domain :"},
    {97, "Failed to initialize GUI."},
    {98, "Failed to create app window."},
    {99, "Failed to load configuration."},
    {100, "Failed to initialize Windows Sockets DLL"},
    {105, "Message header content"},
    {106, "Action"},
    {109, "Subject: %s"},
    {110, "From: %s"},
    {111, "To: %s"},
    {112, "Forward (default format)"},
    {113, "Forward %c%c%c%c"},
    {114, "Forward %c%c%c%c (%d parts)"},
    {115, "Do not forward"},
    {117, "connecting to the Internet ..."},
    {118, "Tellurio!"},
    {121, "Failed to create thread"},
    {122, "Failed to open file"},
    {123, "checking for new mail ..."},
    {124, "Failed to connect to"},
    {125, "downloading message"},
    {126, "new messages: %d"},
    {127, "no new mail"},
    {128, "SMTP server is not set"},
    {129, "sending SMS to"},
    {130, "sending message"},
    {131, "messages sent: %d"},
    {132, "sending SMS through modem ..."},
    {137, "(Other)"},
};

// Positions without an entry, such as 1 or 138, keep the empty text. If two entries had the same
// index, the later one would win without any error.
struct Table {
  const char* texts[kMessageCount];
  constexpr Table() : texts() {
    // Has to run before the entries are placed: it replaces the null pointers left by texts(), and
    // run afterwards it would blank every text.
    for (int i = 0; i < kMessageCount; ++i) texts[i] = "";
    for (const Entry& e : kEntries) texts[e.index] = e.text;
  }
};

// Being constexpr, this also checks the list: an entry index outside the array stops the build
// instead of writing out of bounds.
constexpr Table kTable;

}  // namespace

// The pointer refers to a string literal, so it stays valid for the whole run and must not be
// freed.
const char* Msg(int index) {
  if (index < 0 || index >= kMessageCount) return "";
  return kTable.texts[index];
}

// Only the first "%d" is replaced and other format marks stay as they are. Entry 126 with 3 gives
// "new messages: 3"; a text without the mark, or an empty one, comes back unchanged.
std::string MsgCount(int index, long number) {
  std::string text = Msg(index);
  const size_t at = text.find("%d");
  // The 2 is the length of "%d"; the number may be longer, since the string grows to fit.
  if (at != std::string::npos) text.replace(at, 2, std::to_string(number));
  return text;
}

}  // namespace core
